#pragma once

#include <QObject>

#include <memory>

namespace tavisor {

class Desktop;

// The desktop of the system the program runs on: the X11 desktop when the program runs on
// X11 and the display has what it needs; otherwise, and under Wayland, the null desktop,
// which says once why. Call after the QApplication exists.
std::unique_ptr<Desktop> createSystemDesktop(QObject* parent = nullptr);

}  // namespace tavisor
