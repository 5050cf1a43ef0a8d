#include "desktop/x11/x11_displays.h"

#include <X11/Xlib.h>

#include <utility>

namespace tavisor::x11 {

Displays::~Displays() {
  if (clipboard_)
    XCloseDisplay(clipboard_);
}

Displays::Displays(Displays&& other) noexcept
    : desktop_(std::move(other.desktop_)),
      why_(std::move(other.why_)),
      clipboard_(std::exchange(other.clipboard_, nullptr)) {}

Displays Displays::open() {
  Displays displays;
  displays.desktop_ = Connection::open({}, &displays.why_);
  if (displays.desktop_)
    displays.clipboard_ = XOpenDisplay(nullptr);
  return displays;
}

std::future<Displays> Displays::openAhead() {
  XInitThreads();
  return std::async(std::launch::async, &Displays::open);
}

_XDisplay* Displays::takeClipboard() {
  return std::exchange(clipboard_, nullptr);
}

}  // namespace tavisor::x11
