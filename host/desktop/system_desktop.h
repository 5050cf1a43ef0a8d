#pragma once

#include <QObject>

#include <memory>

namespace tavisor {

class Desktop;

// What the system desktop opens of the window system before the QApplication exists, on a
// thread of its own: its connections to the display, which then overlap Qt's own.
class DesktopPrelude {
 public:
  // Starts it where the desktop will be X11's; call first thing in main, before anything
  // else speaks to the display.
  static std::unique_ptr<DesktopPrelude> start();
  ~DesktopPrelude();

  struct Opened;
  explicit DesktopPrelude(std::unique_ptr<Opened> opened);
  Opened* opened() const { return opened_.get(); }

 private:
  std::unique_ptr<Opened> opened_;
};

// The desktop of the system the program runs on: the X11 desktop when the program runs on
// X11 and the display has what it needs; otherwise, and under Wayland, the null desktop,
// which says once why. Call after the QApplication exists; a `prelude` is taken over.
std::unique_ptr<Desktop> createSystemDesktop(QObject* parent = nullptr,
                                             std::unique_ptr<DesktopPrelude> prelude = nullptr);

}  // namespace tavisor
