#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

struct _XDisplay;
struct xcb_connection_t;

namespace tavisor::x11 {

using WindowId = unsigned long;
using AtomId = unsigned long;

// The desktop's own connection to the X server, apart from Qt's: it watches the keyboard,
// grabs keys, posts input and reads window properties. An error the server sends back never
// ends the program; the requests that care ask for it with refused().
// Qt's own connection to the display; null when Qt does not run on X11.
xcb_connection_t* qtConnection();

class Connection {
 public:
  // None, with the reason, when the display cannot be opened or lacks XInput 2.2, XTest or
  // XFixes. Any thread may open one; it is used on one thread at a time.
  static std::unique_ptr<Connection> open(const QByteArray& displayName, QString* why);
  // Makes the errors of our connections counted again. Qt sets an error handler of its own
  // when it opens its display: a connection opened before Qt's calls this afterwards, on the
  // GUI thread.
  static void countErrors();
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  _XDisplay* display() const { return display_; }
  WindowId root() const { return root_; }
  int fileDescriptor() const;
  int xinputOpcode() const { return xinputOpcode_; }
  int xfixesEventBase() const { return xfixesEventBase_; }

  AtomId atom(const char* name) const;

  // A property's items: 32-bit items as numbers, 8-bit items as bytes. Empty when the window
  // or the property is gone or has another format.
  QList<unsigned long> numbers(WindowId window, AtomId property) const;
  QByteArray bytes(WindowId window, AtomId property) const;

  // Runs `requests` and waits for the server's answers: true when it refused any of them.
  bool refused(const std::function<void()>& requests) const;
  // The errors the server has sent so far that Xlib has read: a request that waits for its
  // reply has had its own counted when it returns.
  int errorCount() const;

  // Sends what is buffered.
  void flush() const;

  // A request's reply may come after events the server sent first; Xlib keeps them in its
  // queue, where the socket no longer shows them. Called after requests, this hands the
  // queue to `hook` when anything waits there.
  void afterRequests() const;
  void setRequestHook(std::function<void()> hook) { hook_ = std::move(hook); }

 private:
  Connection() = default;

  _XDisplay* display_ = nullptr;
  WindowId root_ = 0;
  int xinputOpcode_ = 0;
  int xfixesEventBase_ = 0;
  mutable QHash<QByteArray, AtomId> atoms_;
  std::function<void()> hook_;
};

}  // namespace tavisor::x11
