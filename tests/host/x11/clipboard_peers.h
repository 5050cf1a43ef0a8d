#pragma once

// Other programs of the clipboard tests, as small X clients in the test's own process: each
// has its own connection and window and is served by the test's event loop, as a program
// of another maker would be by its own.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QTimer>
#include <QtTest>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>

#include <functional>
#include <memory>
#include <optional>

namespace peers {

// One X client: its connection, a window, and its events handled on the test's loop.
class Client {
 public:
  Client() : display_(XOpenDisplay(nullptr)) {
    if (!display_)
      return;
    window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
    XSelectInput(display_, window_, PropertyChangeMask);
    pump_.setInterval(2);
    QObject::connect(&pump_, &QTimer::timeout, [this] { drain(); });
    pump_.start();
  }
  virtual ~Client() {
    pump_.stop();
    if (display_)
      XCloseDisplay(display_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Display* display() const { return display_; }
  Window window() const { return window_; }
  // Runs `work` after `ms` unless this client has gone by then.
  void later(int ms, std::function<void()> work) {
    QTimer::singleShot(ms, &life_, std::move(work));
  }
  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

 protected:
  virtual void handle(XEvent& event) = 0;

  // A property of this client's window (or another of its windows), deleted once read.
  QByteArray take(Atom property, Atom* type = nullptr, Window window = 0) {
    Atom actual = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    QByteArray bytes;
    if (XGetWindowProperty(display_, window ? window : window_, property, 0, 1 << 24, True,
                           AnyPropertyType, &actual, &format, &items, &after, &data) == Success &&
        data) {
      const qsizetype unit = format == 32 ? qsizetype(sizeof(long)) : format == 16 ? 2 : 1;
      bytes = QByteArray(reinterpret_cast<const char*>(data), qsizetype(items) * unit);
      XFree(data);
    }
    if (type)
      *type = actual;
    XFlush(display_);
    return bytes;
  }

 private:
  void drain() {
    while (display_ && XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      handle(event);
    }
  }

  Display* display_;
  Window window_ = 0;
  QTimer pump_;
  QObject life_;
};

// A clipboard-history tool: on every new owner of the clipboard it reads the text from its
// own window, as xfce4-clipman, CopyQ or parcellite do.
class HistoryTool : public Client {
 public:
  HistoryTool() {
    int event = 0;
    int error = 0;
    if (XFixesQueryExtension(display(), &event, &error)) {
      fixesEvent_ = event;
      XFixesSelectSelectionInput(display(), DefaultRootWindow(display()), atom("CLIPBOARD"),
                                 XFixesSetSelectionOwnerNotifyMask);
    }
    XSync(display(), False);
  }
  // What it read, one entry per change of owner.
  QList<QByteArray> reads;

 protected:
  void handle(XEvent& event) override {
    if (fixesEvent_ && event.type == fixesEvent_ + XFixesSelectionNotify) {
      const auto& notice = reinterpret_cast<const XFixesSelectionNotifyEvent&>(event);
      if (notice.owner != None)
        XConvertSelection(display(), atom("CLIPBOARD"), atom("UTF8_STRING"), atom("HISTORY"),
                          window(), CurrentTime);
      XFlush(display());
    } else if (event.type == SelectionNotify && event.xselection.property != None) {
      reads.append(take(event.xselection.property));
    }
  }

 private:
  int fixesEvent_ = 0;
};

// A focused window of a program that pastes `delay` after Ctrl+V reaches it; its WM_CLASS
// may name another program.
class SlowPaster : public Client {
 public:
  explicit SlowPaster(int delayMs, const char* instance = "slowpaster",
                      const char* wmClass = "SlowPaster")
      : delayMs_(delayMs) {
    paper_ = XCreateSimpleWindow(display(), DefaultRootWindow(display()), 300, 300, 300, 200, 0, 0,
                                 WhitePixel(display(), DefaultScreen(display())));
    XClassHint hint{const_cast<char*>(instance), const_cast<char*>(wmClass)};
    XSetClassHint(display(), paper_, &hint);
    XSelectInput(display(), paper_, KeyPressMask | FocusChangeMask | PropertyChangeMask);
    XMapWindow(display(), paper_);
    XSync(display(), False);
  }
  Window paper() const { return paper_; }
  // Asks the window manager for the focus, as a click would.
  void activate() {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = paper_;
    event.xclient.message_type = atom("_NET_ACTIVE_WINDOW");
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    XSendEvent(display(), DefaultRootWindow(display()), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display(), False);
  }
  bool focused = false;
  std::optional<QByteArray> pasted;

 protected:
  void handle(XEvent& event) override {
    if (event.type == FocusIn)
      focused = true;
    if (event.type == KeyPress && (event.xkey.state & ControlMask) &&
        XLookupKeysym(&event.xkey, 0) == XK_v) {
      later(delayMs_, [this] {
        XConvertSelection(display(), atom("CLIPBOARD"), atom("UTF8_STRING"), atom("PASTED"), paper_,
                          CurrentTime);
        XFlush(display());
      });
    }
    if (event.type == SelectionNotify && event.xselection.requestor == paper_)
      pasted =
          event.xselection.property == None ? QByteArray() : take(atom("PASTED"), nullptr, paper_);
  }

 private:
  int delayMs_;
  Window paper_ = 0;
};

// An owner of the clipboard that serves each of its targets its own way: at once, after a
// while, or never.
class Owner : public Client {
 public:
  struct Target {
    QByteArray data;
    // None: never answered.
    std::optional<int> delayMs = 0;
  };
  explicit Owner(QList<std::pair<QByteArray, Target>> targets) : targets_(std::move(targets)) {
    XSetSelectionOwner(display(), atom("CLIPBOARD"), window(), CurrentTime);
    XSync(display(), False);
  }
  bool owns() const { return XGetSelectionOwner(display(), atom("CLIPBOARD")) == window(); }
  // The targets asked for, in order.
  QList<QByteArray> asked;

 protected:
  void handle(XEvent& event) override {
    if (event.type != SelectionRequest)
      return;
    const XSelectionRequestEvent request = event.xselectionrequest;
    if (char* name = XGetAtomName(display(), request.target)) {
      asked.append(name);
      XFree(name);
    }
    if (request.target == atom("TARGETS")) {
      QList<Atom> atoms{atom("TARGETS")};
      for (const auto& [name, target] : targets_)
        atoms.append(atom(name.constData()));
      XChangeProperty(display(), request.requestor, request.property, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.constData()), int(atoms.size()));
      reply(request, true);
      return;
    }
    for (const auto& [name, target] : targets_) {
      if (atom(name.constData()) != request.target)
        continue;
      if (!target.delayMs)
        return;
      const QByteArray data = target.data;
      later(*target.delayMs, [this, request, data] {
        XChangeProperty(display(), request.requestor, request.property, request.target, 8,
                        PropModeReplace, reinterpret_cast<const unsigned char*>(data.constData()),
                        int(data.size()));
        reply(request, true);
      });
      return;
    }
    reply(request, false);
  }

 private:
  void reply(const XSelectionRequestEvent& request, bool given) {
    XEvent notify{};
    notify.xselection.type = SelectionNotify;
    notify.xselection.requestor = request.requestor;
    notify.xselection.selection = request.selection;
    notify.xselection.target = request.target;
    notify.xselection.property = given ? request.property : None;
    notify.xselection.time = request.time;
    XSendEvent(display(), request.requestor, False, NoEventMask, &notify);
    XFlush(display());
  }

  QList<std::pair<QByteArray, Target>> targets_;
};

// A program that asks for several targets of the clipboard at once, each into a property of
// its own, and takes large ones in INCR chunks side by side, as a clipboard manager saving
// rich contents does.
class ManyAtOnce : public Client {
 public:
  void ask(const QList<QByteArray>& targets) {
    for (const QByteArray& target : targets) {
      QByteArray name = "GOT_" + target;
      const Atom property = atom(name.replace('/', '_').constData());
      pending_.insert(property, target);
      XConvertSelection(display(), atom("CLIPBOARD"), atom(target.constData()), property, window(),
                        CurrentTime);
    }
    XFlush(display());
  }
  // Each target's data once its transfer ended.
  QHash<QByteArray, QByteArray> received;

 protected:
  void handle(XEvent& event) override {
    if (event.type == SelectionNotify && event.xselection.property != None) {
      const Atom property = event.xselection.property;
      Atom type = None;
      const QByteArray value = take(property, &type);
      if (type == atom("INCR"))
        incoming_.insert(property, {});
      else
        received.insert(pending_.value(property), value);
      return;
    }
    if (event.type == PropertyNotify && event.xproperty.state == PropertyNewValue &&
        incoming_.contains(event.xproperty.atom)) {
      const Atom property = event.xproperty.atom;
      const QByteArray chunk = take(property);
      if (chunk.isEmpty())
        received.insert(pending_.value(property), incoming_.take(property));
      else
        incoming_[property].append(chunk);
    }
  }

 private:
  QHash<Atom, QByteArray> pending_;
  QHash<Atom, QByteArray> incoming_;
};

}  // namespace peers
