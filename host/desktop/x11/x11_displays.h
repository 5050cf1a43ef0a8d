#pragma once

#include "desktop/x11/x11_connection.h"

#include <QString>

#include <future>
#include <memory>

struct _XDisplay;

namespace tavisor::x11 {

// The X11 desktop's own connections to the display: the desktop's, and the clipboard's
// apart from it. Opening one takes several round trips to the server; opened on a thread of
// their own while the QApplication opens Qt's, the start waits for neither.
class Displays {
 public:
  Displays() = default;
  ~Displays();
  Displays(Displays&& other) noexcept;
  Displays& operator=(Displays&&) = delete;
  Displays(const Displays&) = delete;
  Displays& operator=(const Displays&) = delete;

  // Opens both, as the desktop would. Call on any thread.
  static Displays open();
  // Opens them on a thread of their own; the first Xlib call of the process, so that
  // Xlib's locks are set up before Qt's connection is made on the GUI thread.
  static std::future<Displays> openAhead();

  // The desktop's connection; none when the display cannot serve the desktop (`why`).
  std::unique_ptr<Connection> takeDesktop() { return std::move(desktop_); }
  const QString& why() const { return why_; }
  // The clipboard's display, now the caller's to close; null when it could not be opened.
  _XDisplay* takeClipboard();

 private:
  std::unique_ptr<Connection> desktop_;
  QString why_;
  _XDisplay* clipboard_ = nullptr;
};

}  // namespace tavisor::x11
