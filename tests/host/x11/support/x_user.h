#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QString>
#include <QThread>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

// The person at the X display, as a client of its own: a keyboard that presses keys through
// XTest, a program that may grab keys, and one that reads the clipboard as any other
// program would. Its events are sent at once.
class XUser {
 public:
  XUser() : display_(XOpenDisplay(nullptr)) {
    if (display_)
      window_ = XCreateSimpleWindow(display_, DefaultRootWindow(display_), 0, 0, 1, 1, 0, 0, 0);
  }
  ~XUser() {
    if (display_)
      XCloseDisplay(display_);
  }
  XUser(const XUser&) = delete;
  XUser& operator=(const XUser&) = delete;

  bool isOpen() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  void press(KeySym keysym) { key(keysym, true); }
  void release(KeySym keysym) { key(keysym, false); }
  void tap(KeySym keysym) {
    press(keysym);
    release(keysym);
  }
  // Presses the modifiers, taps the key, releases the modifiers.
  void chord(std::initializer_list<KeySym> modifiers, KeySym keysym) {
    for (KeySym modifier : modifiers)
      press(modifier);
    tap(keysym);
    for (auto it = std::rbegin(modifiers); it != std::rend(modifiers); ++it)
      release(*it);
  }

  // A passive grab of this client on the root window, as another program's shortcut.
  void grab(KeySym keysym, unsigned int modifiers) {
    XGrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers, DefaultRootWindow(display_),
             False, GrabModeAsync, GrabModeAsync);
    XSync(display_, False);
  }
  // Whether this client could take a grab of the key, that is, no other client holds it.
  bool canGrab(KeySym keysym, unsigned int modifiers) {
    static bool refused = false;
    refused = false;
    XSync(display_, False);
    auto* previous = XSetErrorHandler([](Display*, XErrorEvent*) {
      refused = true;
      return 0;
    });
    grab(keysym, modifiers);
    XSetErrorHandler(previous);
    if (!refused)
      ungrab(keysym, modifiers);
    return !refused;
  }
  void ungrab(KeySym keysym, unsigned int modifiers) {
    XUngrabKey(display_, XKeysymToKeycode(display_, keysym), modifiers,
               DefaultRootWindow(display_));
    XSync(display_, False);
  }

  // Asks the window manager to give a window the focus, as a task bar does.
  void activate(Window window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display_, "_NET_ACTIVE_WINDOW", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = 2;
    event.xclient.data.l[1] = CurrentTime;
    XSendEvent(display_, DefaultRootWindow(display_), False,
               SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XSync(display_, False);
  }

  // The CLIPBOARD converted to `target`, as a program that pastes asks for it; empty when
  // there is no owner or it does not answer. The owner may be this process: its events are
  // processed meanwhile.
  QByteArray clipboard(const char* target = "UTF8_STRING") {
    const Atom selection = XInternAtom(display_, "CLIPBOARD", False);
    const Atom property = XInternAtom(display_, "TEST_PASTE", False);
    XConvertSelection(display_, selection, XInternAtom(display_, target, False), property, window_,
                      CurrentTime);
    XFlush(display_);
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 5000) {
      QCoreApplication::processEvents();
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        if (event.type != SelectionNotify)
          continue;
        if (event.xselection.property == None)
          return {};
        Atom type = 0;
        int format = 0;
        unsigned long items = 0;
        unsigned long after = 0;
        unsigned char* data = nullptr;
        XGetWindowProperty(display_, window_, property, 0, 1 << 20, True, AnyPropertyType, &type,
                           &format, &items, &after, &data);
        QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<int>(items));
        if (data)
          XFree(data);
        return bytes;
      }
      QThread::msleep(5);
    }
    return {};
  }

 private:
  void key(KeySym keysym, bool down) {
    XTestFakeKeyEvent(display_, XKeysymToKeycode(display_, keysym), down ? True : False,
                      CurrentTime);
    XSync(display_, False);
  }

  Display* display_;
  Window window_ = 0;
};
