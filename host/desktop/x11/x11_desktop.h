#pragma once

#include "desktop/desktop.h"
#include "desktop/x11/client_windows.h"
#include "desktop/x11/x11_connection.h"
#include "desktop/x11/x11_keys.h"

#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>

#include <memory>
#include <optional>

class QSocketNotifier;
union _XEvent;

struct _XDisplay;

namespace tavisor {

namespace x11 {
class Clipboard;
class Displays;
class DesktopSpace;
struct SelectionEntry;
}  // namespace x11

// This machine's X11 desktop behind the desktop layer.
//
// Keys are watched with XInput 2 raw events on the root window, which every client gets
// whatever grabs others hold, and modifier state is kept from the keys themselves, with the
// keyboard map read from XKB. Raw events cannot be held back, so the key presses a tap's
// owner swallows are grabbed on the root beforehand, once for every combination of Caps Lock
// and Num Lock. PC keyboards never report fn: one configurable key (TAVISOR_FN_KEY, a keysym
// name, Right Control by default) gives the fn bit and nothing else.
//
// Input is posted with XTest, every key looked up in the live keymap; Command shortcuts are
// Control ones (Ctrl+Shift+V for a paste into a terminal, Shift+Insert with the primary
// selection for xterm). The pasteboard is the CLIPBOARD selection, read and served by the
// desktop itself (x11::Clipboard), its change count kept from XFixes selection notices. The
// workspace comes from EWMH, the program's own windows count as the application "io.pemro.tavisor".
// Accessibility, microphone, screen capture and automation are not guarded on this desktop: all
// answer granted.
class X11Desktop : public Desktop {
  Q_OBJECT

 public:
  static inline const QString kOwnBundleId = QStringLiteral("io.pemro.tavisor");
  // The fn key's environment variable and its default keysym.
  static constexpr const char* kFnKeyVariable = "TAVISOR_FN_KEY";
  static constexpr const char* kDefaultFnKey = "Control_R";

  // None, with the reason, unless Qt runs on X11 (the "xcb" platform) and the display
  // answers XInput 2.2, XTest and XFixes. Call after the QApplication exists; `displays`, when
  // given, were opened ahead of it (x11::Displays::openAhead) and are taken over.
  static std::unique_ptr<X11Desktop> create(QString* why = nullptr, QObject* parent = nullptr,
                                            x11::Displays* displays = nullptr);
  ~X11Desktop() override;

  std::unique_ptr<EventTap> createEventTap(std::uint64_t eventMask,
                                           EventTapCallback callback) override;
  bool canTypeCharacter(QChar character) const override;
  bool typeCharacter(QChar character, std::uint16_t keyCode, std::uint64_t flags) override;
  bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) override;
  bool postScrollEvent(std::int64_t pid, const QPointF& location, std::int32_t lines) override;
  bool isProcessTrusted() const override { return true; }
  MicrophoneAuthorization microphoneAuthorization() const override {
    return MicrophoneAuthorization::authorized;
  }
  void requestMicrophoneAccess(std::function<void(bool granted)> done) override;
  bool screenCaptureAccess() const override { return true; }
  bool requestScreenCaptureAccess() override { return true; }
  void determineAutomationPermission(const QString& bundleId,
                                     std::function<void(std::int32_t status)> done) override;
  QByteArray hardwareModel() const override;
  SystemInfo systemInfo() const override;
  QString fnKeyLabel() const override;
  std::unique_ptr<SystemSound> systemSound(const QString& name) override;
  LoginItemStatus loginItemStatus() const override;
  std::optional<QString> registerLoginItem() override;
  std::optional<QString> unregisterLoginItem() override;

  QList<PasteboardItem> pasteboardItems() const override;
  void readPasteboardItems(
      std::function<void(std::optional<QList<PasteboardItem>> items)> done) override;
  bool reportsPasteboardReads() const override { return clipboard_ != nullptr; }
  std::int64_t pasteboardChangeCount() const override;
  void clearPasteboard() override;
  bool writePasteboardString(const QString& text) override;
  bool writePasteboardItems(const QList<PasteboardItem>& items) override;

  std::optional<RunningApp> frontmostApplication() const override;
  QList<RunningApp> runningApplications() const override;
  QList<WindowInfo> onScreenWindows() const override;
  bool openUrl(const QUrl& url) override;
  void captureWindowImage(
      std::uint32_t windowNumber, const QSize& pixels,
      std::function<void(const QImage& image, const QString& error)> done) override;

  QList<ScreenInfo> screens() const override;
  std::optional<ScreenInfo> mainScreen() const override;
  QPointF mouseLocation() const override;

  ActivationPolicy activationPolicy() const override { return policy_; }
  void setActivationPolicy(ActivationPolicy policy) override { policy_ = policy; }
  void activateIgnoringOtherApps() override;
  bool isFullScreen(const QWidget* window) const override;
  void toggleFullScreen(QWidget* window) override;
  std::unique_ptr<FloatingPanel> createFloatingPanel(const QSizeF& contentSize) override;

  // What this program owns of the clipboard stays the user's when it quits: a clipboard
  // manager takes it, or a small process of our own keeps serving it. What the program put
  // there through Qt's clipboard is taken over first. Done by itself once the program quits,
  // after everything that runs at the quit (which may still put a text there).
  void handOverClipboard();

  // The desktop's event-sound setting (XSETTINGS "Net/EnableEventSounds"); on without one.
  bool eventSoundsEnabled() const;

  // The XDG autostart entry that stands for the login item.
  static QString autostartEntryPath();
  // The entry's text for a program at that path.
  static QString autostartEntry(const QString& program);
  // The application a window's description stands for.
  RunningApp applicationOf(const x11::ClientWindow& window) const;

  struct Tap;

 private:
  // The clipboard runs on `clipboardDisplay` when one is given, else on one it opens.
  X11Desktop(std::unique_ptr<x11::Connection> connection, _XDisplay* clipboardDisplay,
             QObject* parent);

  struct Grab {
    std::uint32_t keyCode = 0;
    unsigned int modifiers = 0;
    friend bool operator==(const Grab&, const Grab&) = default;
    friend size_t qHash(const Grab& grab, size_t seed = 0) {
      return ::qHash(grab.keyCode, seed) ^ ::qHash(grab.modifiers, seed + 1);
    }
  };

  void readEvents();
  void handle(_XEvent& event);
  void handleRawEvent(int type, std::uint32_t detail);
  void deliver(const InputEvent& event);
  void readKeyboardMap();
  void seedKeyboard();
  bool claimKeys(Tap* tap, const QList<KeyClaim>& keys);
  void removeTap(Tap* tap);
  QSet<Grab> grabsFor(const QList<KeyClaim>& keys) const;
  unsigned int modifierMaskOf(unsigned long keysym) const;
  void pressKey(std::uint32_t keyCode, bool down) const;
  // The key and the modifier mask that give a keysym in the live keymap: the current group
  // first, fewest modifiers first; other groups only with `anyGroup`.
  struct Stroke {
    std::uint32_t keyCode = 0;
    unsigned int modifiers = 0;
    bool otherGroup = false;
  };
  std::optional<Stroke> findStroke(unsigned long keysym, bool anyGroup) const;
  // Keys that set each modifier of the mask; empty when one has none.
  QList<std::uint32_t> modifierKeysFor(unsigned int modifiers) const;
  void pressStroke(const QList<std::uint32_t>& modifierKeys, std::uint32_t keyCode,
                   bool down) const;
  void shareClipboardAsPrimary();
  // After a paste through PRIMARY, what the user had selected is the selection again.
  void givePrimaryBack();
  // Whether a paste into the front window goes through PRIMARY with Shift+Insert: the
  // terminals that paste only PRIMARY, and every window where the layout has no V at all.
  bool pastesThroughPrimary() const;
  bool layoutHasV() const;
  // Whether a window that asked for the clipboard is the paste's target: the window the
  // paste keystroke went to, or another window of the same client.
  bool isPasteTarget(x11::WindowId requestor) const;
  x11::DesktopSpace space() const;
  // A compositing manager owns _NET_WM_CM_S of the screen.
  bool compositorRuns() const;
  // The window's contents in device pixels; null when they cannot be read.
  QImage windowImage(std::uint32_t windowNumber) const;

  std::unique_ptr<x11::Connection> connection_;
  x11::ClientWindows windows_;
  QSocketNotifier* notifier_ = nullptr;
  bool drainQueued_ = false;
  QList<Tap*> taps_;
  QHash<Tap*, QList<KeyClaim>> claims_;
  QSet<Grab> grabbed_;

  unsigned long fnKeysym_ = 0;
  x11::ModifierKeys modifiers_;
  QSet<std::uint32_t> keysDown_;
  int minKeyCode_ = 8;
  int maxKeyCode_ = 255;
  int xkbEventBase_ = 0;
  // The XKB keymap (XkbDescPtr) with its key types, read again on every change.
  void* keymap_ = nullptr;

  // The CLIPBOARD and PRIMARY selections, on a connection of their own.
  std::unique_ptr<x11::Clipboard> clipboard_;
  // The window the last paste keystroke went to, while our text is on the clipboard; reads
  // by anyone else (clipboard-history tools) are not the paste.
  x11::WindowId pasteTarget_ = 0;
  // The bits of a resource id that name the client which made it.
  unsigned long clientMask_ = 0;
  bool handOverAtEnd_ = false;
  // PRIMARY as it was before a paste through it took it; none when its owner did not say.
  std::optional<QList<x11::SelectionEntry>> primaryBefore_;
  bool primaryShared_ = false;
  // The keys the paste keystroke under way went down with, which its release lets go of.
  struct PasteStroke {
    QList<std::uint32_t> modifierKeys;
    std::uint32_t keyCode = 0;
  };
  std::optional<PasteStroke> pasteStroke_;

  ActivationPolicy policy_ = ActivationPolicy::regular;
};

// A tap of this desktop; it stops being heard when destroyed.
struct X11Desktop::Tap : EventTap {
  Tap(X11Desktop* desktop, std::uint64_t mask, EventTapCallback callback)
      : desktop(desktop), mask(mask), callback(std::move(callback)) {}
  ~Tap() override {
    if (desktop)
      desktop->removeTap(this);
  }
  void setEnabled(bool on) override { enabled = on; }
  bool isEnabled() const override { return enabled; }
  bool claimKeys(const QList<KeyClaim>& keys) override {
    return desktop && desktop->claimKeys(this, keys);
  }

  QPointer<X11Desktop> desktop;
  std::uint64_t mask;
  EventTapCallback callback;
  bool enabled = true;
};

}  // namespace tavisor
