#pragma once

#include "desktop/desktop_types.h"
#include "desktop/floating_panel.h"

#include <QList>
#include <QObject>
#include <QSizeF>
#include <QUrl>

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

  // A session tap at the head of the queue that may swallow the events of `eventMask`
  // (eventMaskBit of each type). None when the system refuses one.
  virtual std::unique_ptr<EventTap> createEventTap(std::uint64_t eventMask,
                                                   EventTapCallback callback) = 0;
  // Posts a keyboard event from the combined session state at the HID tap. False when the
  // event could not be created.
  virtual bool postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) = 0;

  // --- Accessibility ---

  // AXIsProcessTrusted: whether the host may watch and post input.
  virtual bool isProcessTrusted() const = 0;

  // --- General pasteboard ---

  virtual QList<PasteboardItem> pasteboardItems() const = 0;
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
  // NSWorkspace notifications, delivered on the GUI thread.
  void activeSpaceChanged();
  void applicationActivated();
  // NSWindowDidExitFullScreenNotification of one window.
  void fullScreenExited(QWidget* window);
};

}  // namespace tavisor
