#include "desktop/x11/x11_desktop.h"

#include "desktop/x11/x11_connection.h"
#include "desktop/x11/x11_displays.h"
#include "desktop/x11/x11_selection.h"
#include "log/host_log.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <optional>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/extensions/Xfixes.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("desktop");

}  // namespace

std::unique_ptr<X11Desktop> X11Desktop::create(QString* why, QObject* parent,
                                               x11::Displays* displays) {
  if (QGuiApplication::platformName() != QLatin1String("xcb")) {
    if (why)
      *why = QStringLiteral("the program does not run on X11");
    return nullptr;
  }
  std::optional<x11::Displays> opened;
  if (!displays)
    displays = &opened.emplace(x11::Displays::open());
  std::unique_ptr<x11::Connection> connection = displays->takeDesktop();
  if (!connection) {
    if (why)
      *why = displays->why();
    return nullptr;
  }
  // Displays opened ahead of Qt's lost Xlib's error handler to it.
  x11::Connection::countErrors();
  return std::unique_ptr<X11Desktop>(
      new X11Desktop(std::move(connection), displays->takeClipboard(), parent));
}

X11Desktop::X11Desktop(std::unique_ptr<x11::Connection> connection, _XDisplay* clipboardDisplay,
                       QObject* parent)
    : Desktop(parent), connection_(std::move(connection)), windows_(*connection_) {
  Display* display = connection_->display();
  const QByteArray fnName = qgetenv(kFnKeyVariable);
  fnKeysym_ = fnName.isEmpty() ? NoSymbol : XStringToKeysym(fnName.constData());
  if (fnKeysym_ == NoSymbol) {
    if (!fnName.isEmpty())
      hostWarn(kTag, QStringLiteral("%1 names no key; the fn key is %2")
                         .arg(QLatin1String(kFnKeyVariable), QLatin1String(kDefaultFnKey)));
    fnKeysym_ = XStringToKeysym(kDefaultFnKey);
  }
  XDisplayKeycodes(display, &minKeyCode_, &maxKeyCode_);
  readKeyboardMap();

  // The workspace: the active window and the current workspace are root properties.
  XSelectInput(display, connection_->root(), PropertyChangeMask);
  int xkbOpcode = 0;
  int xkbError = 0;
  int xkbMajor = XkbMajorVersion;
  int xkbMinor = XkbMinorVersion;
  if (!XkbQueryExtension(display, &xkbOpcode, &xkbEventBase_, &xkbError, &xkbMajor, &xkbMinor))
    xkbEventBase_ = 0;
  XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                  XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
  connection_->flush();

  notifier_ = new QSocketNotifier(connection_->fileDescriptor(), QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, &X11Desktop::readEvents);
  // Every request reads what the server sent before its reply into Xlib's queue, where the
  // socket no longer shows it: a key pressed during a window-list query would wait for the
  // next key. What a request left queued is handled on the next turn, and anything else
  // before the loop sleeps.
  connection_->setRequestHook([this] {
    if (drainQueued_)
      return;
    drainQueued_ = true;
    QTimer::singleShot(0, this, [this] {
      drainQueued_ = false;
      readEvents();
    });
  });
  if (auto* dispatcher = QAbstractEventDispatcher::instance(thread()))
    connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, [this] {
      if (XQLength(connection_->display()) > 0)
        readEvents();
    });

  // Every client's resource ids share the bits above the server's resource mask.
  clientMask_ = 0x1FFFFF;
  if (xcb_connection_t* qt = x11::qtConnection())
    if (const xcb_setup_t* setup = xcb_get_setup(qt))
      clientMask_ = setup->resource_id_mask;
  clipboard_ = x11::Clipboard::open(this, clipboardDisplay);
  if (clipboard_)
    connect(clipboard_.get(), &x11::Clipboard::dataRead, this, [this](unsigned long requestor) {
      if (isPasteTarget(requestor))
        emit pasteboardRead();
    });
  else
    hostWarn(kTag, QStringLiteral("the clipboard's connection could not be opened"));
  // What runs at the quit may still put a text on the clipboard: the hand-over waits for the
  // end, when this desktop goes.
  if (QCoreApplication* app = QCoreApplication::instance())
    connect(app, &QCoreApplication::aboutToQuit, this, [this] { handOverAtEnd_ = true; });
}

X11Desktop::~X11Desktop() {
  if (handOverAtEnd_)
    handOverClipboard();
  for (Tap* tap : taps_)
    tap->desktop = nullptr;
  if (keymap_)
    XkbFreeKeyboard(static_cast<XkbDescPtr>(keymap_), 0, True);
}

// --- Events ---

void X11Desktop::readEvents() {
  Display* display = connection_->display();
  // Xlib may have queued events while answering a request; those are read here too.
  while (XPending(display) > 0) {
    XEvent event;
    XNextEvent(display, &event);
    handle(event);
  }
}

void X11Desktop::handle(XEvent& event) {
  Display* display = connection_->display();
  if (event.type == GenericEvent && event.xcookie.extension == connection_->xinputOpcode()) {
    if (XGetEventData(display, &event.xcookie)) {
      const auto* raw = static_cast<const XIRawEvent*>(event.xcookie.data);
      const int type = event.xcookie.evtype;
      const auto detail = static_cast<std::uint32_t>(raw->detail);
      // The slave devices' own events, which come whatever grab is active; the master's
      // copies of them would count each key twice.
      const bool fromSlave = raw->deviceid == raw->sourceid;
      XFreeEventData(display, &event.xcookie);
      if (fromSlave)
        handleRawEvent(type, detail);
    }
    return;
  }
  if (event.type == PropertyNotify) {
    if (event.xproperty.atom == connection_->atom("_NET_ACTIVE_WINDOW"))
      emit applicationActivated();
    else if (event.xproperty.atom == connection_->atom("_NET_CURRENT_DESKTOP"))
      emit activeSpaceChanged();
    return;
  }
  if (event.type == MappingNotify) {
    XRefreshKeyboardMapping(&event.xmapping);
    readKeyboardMap();
    return;
  }
  if (xkbEventBase_ && event.type == xkbEventBase_)
    readKeyboardMap();
  // Key presses of our own grabs arrive here too; the raw events have told them already.
}

}  // namespace tavisor
