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
  DesktopPrelude();
  ~DesktopPrelude();

 private:
  friend std::unique_ptr<Desktop> createSystemDesktop(QObject*, DesktopPrelude*);
  struct Opened;
  std::unique_ptr<Opened> opened_;
};

// The desktop of the system the program runs on: the X11 desktop when the program runs on
// X11 and the display has what it needs; otherwise, and under Wayland, the null desktop,
// which says once why. Call after the QApplication exists; what a `prelude` opened is taken
// over.
std::unique_ptr<Desktop> createSystemDesktop(QObject* parent = nullptr,
                                             DesktopPrelude* prelude = nullptr);

}  // namespace tavisor
