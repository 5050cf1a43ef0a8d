/*
 * Opens an Xlib connection, turns it down unless the needed extensions answer, and wraps atom
 * lookups and property reads on it. Server errors go to one process-wide handler that adds them to
 * a count per display, and refused() compares that count before and after its requests. Property
 * reads, refused() and first-time atom lookups finish with afterRequests(), because waiting for a
 * reply can move events from the socket into Xlib's queue.
 */
#include "desktop/x11/x11_connection.h"

#include <QGuiApplication>
#include <QSet>

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>

namespace tavisor::x11 {

namespace {

// Errors are counted per connection instead of ending the process, which is what Xlib does
// by default. A window may be gone by the time its properties are read; that is no fault.
QHash<Display*, int>& errorCounts() {
  static QHash<Display*, int> counts;
  return counts;
}

int countError(Display* display, XErrorEvent*) {
  auto& counts = errorCounts();
  // Only displays registered by open() are counted; an error on another connection, such as Qt's,
  // is dropped without adding an entry. Xlib ignores the return value.
  if (counts.contains(display))
    ++counts[display];
  return 0;
}

}  // namespace

xcb_connection_t* qtConnection() {
  auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  return x11 ? x11->connection() : nullptr;
}

std::unique_ptr<Connection> Connection::open(const QByteArray& displayName, QString* why) {
  auto fail = [why](const QString& reason) {
    if (why)
      *why = reason;
    return nullptr;
  };
  countErrors();
  Display* display = XOpenDisplay(displayName.isEmpty() ? nullptr : displayName.constData());
  if (!display)
    return fail(QStringLiteral("cannot open the display"));
  // From here the connection owns the display, so each failed check below closes it again through
  // the destructor.
  std::unique_ptr<Connection> connection(new Connection);
  connection->display_ = display;
  // The count has to exist before the first request whose error should be counted, since
  // countError skips unknown displays.
  errorCounts().insert(display, 0);
  connection->root_ = DefaultRootWindow(display);

  int event = 0;
  int error = 0;
  if (!XQueryExtension(display, "XInputExtension", &connection->xinputOpcode_, &event, &error))
    return fail(QStringLiteral("the display has no XInput"));
  int major = 2;
  int minor = 2;
  // The call takes the version the client wants and overwrites it with the server's: an answer of
  // 2.0 leaves minor at 0 and is turned down.
  if (XIQueryVersion(display, &major, &minor) != Success || major < 2 || (major == 2 && minor < 2))
    return fail(QStringLiteral("the display's XInput is older than 2.2"));
  int testMajor = 0;
  int testMinor = 0;
  if (!XTestQueryExtension(display, &event, &error, &testMajor, &testMinor))
    return fail(QStringLiteral("the display has no XTest"));
  if (!XFixesQueryExtension(display, &connection->xfixesEventBase_, &error))
    return fail(QStringLiteral("the display has no XFixes"));
  int fixesMajor = 5;
  int fixesMinor = 0;
  // XFixes expects the client to announce its version before it sends other XFixes requests.
  XFixesQueryVersion(display, &fixesMajor, &fixesMinor);
  return connection;
}

void Connection::countErrors() {
  XSetErrorHandler(countError);
}

Connection::~Connection() {
  if (display_) {
    errorCounts().remove(display_);
    XCloseDisplay(display_);
  }
}

int Connection::fileDescriptor() const {
  return ConnectionNumber(display_);
}

AtomId Connection::atom(const char* name) const {
  const QByteArray key(name);
  if (auto found = atoms_.constFind(key); found != atoms_.constEnd())
    return *found;
  // False makes the server create a missing name, so the id stays valid for the server's lifetime
  // and can be cached.
  const Atom atom = XInternAtom(display_, name, False);
  atoms_.insert(key, atom);
  afterRequests();
  return atom;
}

namespace {

struct Property {
  int format = 0;
  unsigned long items = 0;
  unsigned char* data = nullptr;
  ~Property() {
    if (data)
      XFree(data);
  }
};

bool readProperty(Display* display, WindowId window, AtomId property, Property& out) {
  if (!window || !property)
    return false;
  Atom type = 0;
  unsigned long after = 0;
  // Up to 4 MB of a property: far more than any list or name the desktop reads.
  const int status =
      XGetWindowProperty(display, window, property, 0, 1 << 20, False, AnyPropertyType, &type,
                         &out.format, &out.items, &after, &out.data);
  // A missing property still returns Success, but with type None.
  return status == Success && type != None && out.data;
}

}  // namespace

QList<unsigned long> Connection::numbers(WindowId window, AtomId property) const {
  Property value;
  const bool read = readProperty(display_, window, property, value);
  afterRequests();
  if (!read || value.format != 32)
    return {};
  // Xlib hands 32-bit items out as longs.
  const auto* items = reinterpret_cast<const unsigned long*>(value.data);
  // The list copies the items before value frees Xlib's buffer. The step is a long: where that has
  // 8 bytes, three items span 24.
  return QList<unsigned long>(items, items + value.items);
}

QByteArray Connection::bytes(WindowId window, AtomId property) const {
  Property value;
  const bool read = readProperty(display_, window, property, value);
  afterRequests();
  if (!read || value.format != 8)
    return {};
  return QByteArray(reinterpret_cast<const char*>(value.data), static_cast<int>(value.items));
}

bool Connection::refused(const std::function<void()>& requests) const {
  // Collects the errors of earlier requests first, so they are not blamed on these: with 3 counted
  // before and 4 after, one was refused.
  XSync(display_, False);
  int& count = errorCounts()[display_];
  const int before = count;
  requests();
  XSync(display_, False);
  afterRequests();
  return errorCounts().value(display_) != before;
}

int Connection::errorCount() const {
  return errorCounts().value(display_);
}

void Connection::flush() const {
  XFlush(display_);
}

void Connection::afterRequests() const {
  // XQLength looks only at what is already queued and reads nothing from the socket.
  if (hook_ && XQLength(display_) > 0)
    hook_();
}

}  // namespace tavisor::x11
