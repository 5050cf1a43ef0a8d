#pragma once

#include "desktop/desktop_types.h"
#include "desktop/floating_panel.h"

#include <QImage>
#include <QList>
#include <QObject>
#include <QSizeF>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tavisor {

// The desktop facilities the host uses, in place of the macOS frameworks: the keyboard
// tap and posted events (Core Graphics), Accessibility trust, the general pasteboard, the
// workspace with its applications and on-screen windows, screens and pointer, the host's
// own activation policy and full-screen windows, and the floating panel.
//
// Host code is written against this interface only. Everything is called on the GUI thread
// and returns at once; nothing waits on another program.
class Desktop : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;
  ~Desktop() override;

  // --- Keyboard and mouse ---

  // Whether this desktop has a keyboard tap at all. False only where no tap can ever be made,
  // whatever the trust: the host then offers no shortcuts instead of asking for trust.
  virtual bool hasKeyboardTap() const { return true; }
  // A session tap at the head of the queue that may swallow the events of `eventMask`
  // (eventMaskBit of each type). None when the system refuses one.
  virtual std::unique_ptr<EventTap> createEventTap(std::uint64_t eventMask,
                                                   EventTapCallback callback) = 0;
  // Posts a keyboard event from the combined session state at the HID tap. False when the
  // event could not be created.
  virtual bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) = 0;
  // Types one character with the keyboard's current layout: the press and release of the key
  // that gives it, with the modifiers its level needs. `keyCode` and `flags` are that key on
  // the ANSI layout, which is what this default posts. False when the character cannot be
  // typed; nothing is posted then.
  virtual bool canTypeCharacter(QChar character) const;
  virtual bool typeCharacter(QChar character, std::uint16_t keyCode, std::uint64_t flags);
  // Posts a scroll-wheel event of `lines` (one wheel, line units) at `location` (Quartz)
  // straight to one process (CGEventPostToPid). False when the event could not be created.
  virtual bool postScrollEvent(std::int64_t pid, const QPointF& location, std::int32_t lines);

  // --- Accessibility ---

  // AXIsProcessTrusted: whether the host may watch and post input.
  virtual bool isProcessTrusted() const = 0;
  // AXIsProcessTrustedWithOptions with the prompt: the system asks the user when untrusted.
  virtual bool promptProcessTrust();
  // The focused element's AXSelectedText, asked with a messaging time-out of `limit`: none
  // when untrusted, when nothing is focused, when the focused element has no text
  // selection or when its application does not answer within the limit.
  virtual std::optional<QString> focusedSelectedText(std::chrono::milliseconds limit) const;

  // --- Privacy: microphone, screen capture, automation ---

  // AVCaptureDevice's authorisation status for audio.
  virtual MicrophoneAuthorization microphoneAuthorization() const;
  // Asks for audio capture; `done` is called later on the GUI thread with the answer.
  virtual void requestMicrophoneAccess(std::function<void(bool granted)> done);
  // CGPreflightScreenCaptureAccess and CGRequestScreenCaptureAccess.
  virtual bool screenCaptureAccess() const;
  virtual bool requestScreenCaptureAccess();
  // AEDeterminePermissionToAutomateTarget for any event of the application, without asking
  // the user; `done` is called later on the GUI thread with the OSStatus.
  virtual void determineAutomationPermission(const QString& bundleId,
                                             std::function<void(std::int32_t status)> done);

  // --- System ---

  // sysctl "hw.model"; empty when unreadable.
  virtual QByteArray hardwareModel() const;
  // The system the program runs on, as messages and the bug report name it. Defaults to macOS.
  virtual SystemInfo systemInfo() const;
  // The caption of the key that stands for fn ("fn" where the keyboard has a real one).
  virtual QString fnKeyLabel() const { return QStringLiteral("fn"); }
  // CFPreferences of the current user on any host: none for a missing key.
  virtual std::optional<QVariant> preferenceValue(const QString& domain, const QString& key) const;
  virtual void setPreferenceValue(const QString& domain, const QString& key, const QVariant& value);
  virtual bool synchronizePreferences(const QString& domain);
  // The bundle identifier of the bundle at a path; none when it cannot be opened or has none.
  virtual std::optional<QString> bundleIdentifier(const QString& path) const;
  // The named system sound (NSSound by name); none when there is no such sound.
  virtual std::unique_ptr<SystemSound> systemSound(const QString& name);

  // --- The main application's login item (SMAppService.mainApp) ---

  virtual LoginItemStatus loginItemStatus() const;
  // Register or unregister; the system error's localized description on failure.
  virtual std::optional<QString> registerLoginItem();
  virtual std::optional<QString> unregisterLoginItem();

  // --- General pasteboard ---

  virtual QList<PasteboardItem> pasteboardItems() const = 0;
  // The pasteboard's items, read without waiting on the program that owns them: `done` gets
  // them, or none when that program did not hand them over in time (then nothing should be
  // written back in their place). This default answers at once with pasteboardItems().
  virtual void readPasteboardItems(
      std::function<void(std::optional<QList<PasteboardItem>> items)> done);
  // Whether pasteboardRead tells when the paste's target read what this one wrote, as it
  // does where a paste is a request to the pasteboard's owner (X selections).
  virtual bool reportsPasteboardReads() const { return false; }
  virtual std::int64_t pasteboardChangeCount() const = 0;
  virtual void clearPasteboard() = 0;
  // False when the pasteboard refused the data.
  virtual bool writePasteboardString(const QString& text) = 0;
  virtual bool writePasteboardItems(const QList<PasteboardItem>& items) = 0;

  // --- Workspace ---

  virtual std::optional<RunningApp> frontmostApplication() const = 0;
  virtual QList<RunningApp> runningApplications() const = 0;
  // The on-screen windows, front to back, without desktop elements.
  virtual QList<WindowInfo> onScreenWindows() const = 0;
  // NSWorkspace openURL; false when nothing could open it.
  virtual bool openUrl(const QUrl& url) = 0;
  // One image of a window alone, without its shadow and the cursor, scaled to `pixels`
  // (ScreenCaptureKit's screenshot of a single-window filter); `done` is called later on
  // the GUI thread with the image, or with a null image and the error's description.
  virtual void captureWindowImage(
      std::uint32_t windowNumber, const QSize& pixels,
      std::function<void(const QImage& image, const QString& error)> done);

  // --- Screens and pointer ---

  // In the system's order; the first holds the menu bar and is the origin of Cocoa
  // coordinates.
  virtual QList<ScreenInfo> screens() const = 0;
  // The screen with the key window (NSScreen.mainScreen), which may be none.
  virtual std::optional<ScreenInfo> mainScreen() const = 0;
  // NSEvent.mouseLocation, in Cocoa coordinates.
  virtual QPointF mouseLocation() const = 0;

  // --- The host application ---

  virtual ActivationPolicy activationPolicy() const = 0;
  virtual void setActivationPolicy(ActivationPolicy policy) = 0;
  virtual void activateIgnoringOtherApps() = 0;
  virtual bool isFullScreen(const QWidget* window) const = 0;
  // Enters or leaves full screen; the end of leaving is told by fullScreenExited.
  virtual void toggleFullScreen(QWidget* window) = 0;

  // --- Floating panel ---

  virtual std::unique_ptr<FloatingPanel> createFloatingPanel(const QSizeF& contentSize) = 0;

 signals:
  // The program a paste keystroke went to took what this program wrote to the pasteboard;
  // reads by any other program (a clipboard-history tool) are not told.
  void pasteboardRead();
  // NSWorkspace notifications, delivered on the GUI thread.
  void activeSpaceChanged();
  void applicationActivated();
  // NSWindowDidExitFullScreenNotification of one window.
  void fullScreenExited(QWidget* window);
};

}  // namespace tavisor
