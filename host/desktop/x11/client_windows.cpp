#include "desktop/x11/client_windows.h"

#include <QSet>

#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace tavisor::x11 {

QString applicationId(const ClientWindow& window) {
  if (!window.desktopFileId.isEmpty())
    return window.desktopFileId;
  if (!window.wmClass.isEmpty())
    return window.wmClass;
  return window.wmInstance;
}

QString applicationName(const ClientWindow& window) {
  return window.wmClass.isEmpty() ? window.wmInstance : window.wmClass;
}

bool isTerminal(const ClientWindow& window) {
  static const QSet<QString> kTerminals{
      QStringLiteral("xterm"),
      QStringLiteral("uxterm"),
      QStringLiteral("rxvt"),
      QStringLiteral("urxvt"),
      QStringLiteral("st"),
      QStringLiteral("st-256color"),
      QStringLiteral("alacritty"),
      QStringLiteral("kitty"),
      QStringLiteral("konsole"),
      QStringLiteral("yakuake"),
      QStringLiteral("gnome-terminal"),
      QStringLiteral("gnome-terminal-server"),
      QStringLiteral("mate-terminal"),
      QStringLiteral("xfce4-terminal"),
      QStringLiteral("lxterminal"),
      QStringLiteral("qterminal"),
      QStringLiteral("terminator"),
      QStringLiteral("tilix"),
      QStringLiteral("guake"),
      QStringLiteral("terminology"),
      QStringLiteral("sakura"),
      QStringLiteral("wezterm"),
      QStringLiteral("foot"),
      QStringLiteral("org.gnome.console"),
      QStringLiteral("org.gnome.terminal"),
      QStringLiteral("org.kde.konsole"),
      QStringLiteral("org.wezfurlong.wezterm"),
      QStringLiteral("com.mitchellh.ghostty"),
  };
  for (const QString& name : {window.desktopFileId, window.wmClass, window.wmInstance}) {
    if (!name.isEmpty() && kTerminals.contains(name.toLower()))
      return true;
  }
  return false;
}

PasteKeys pasteKeysFor(const ClientWindow& window) {
  static const QSet<QString> kPrimaryOnly{QStringLiteral("xterm"), QStringLiteral("uxterm"),
                                          QStringLiteral("rxvt"), QStringLiteral("urxvt")};
  if (kPrimaryOnly.contains(window.wmInstance.toLower()) ||
      kPrimaryOnly.contains(window.wmClass.toLower()))
    return PasteKeys::shiftInsert;
  return isTerminal(window) ? PasteKeys::controlShiftV : PasteKeys::controlV;
}

namespace {

QList<WindowId> windowList(const Connection& connection, const char* property) {
  const QList<unsigned long> items =
      connection.numbers(connection.root(), connection.atom(property));
  return QList<WindowId>(items.begin(), items.end());
}

QString desktopFileId(const QByteArray& raw) {
  QString id = QString::fromUtf8(raw);
  // The property may carry a trailing NUL.
  while (id.endsWith(QChar(0)))
    id.chop(1);
  if (id.endsWith(QLatin1String(".desktop")))
    id.chop(8);
  return id;
}

}  // namespace

WindowId ClientWindows::activeWindow() const {
  const QList<unsigned long> active =
      connection_.numbers(connection_.root(), connection_.atom("_NET_ACTIVE_WINDOW"));
  return active.isEmpty() ? 0 : active.first();
}

QList<WindowId> ClientWindows::frontToBack() const {
  QList<WindowId> windows = windowList(connection_, "_NET_CLIENT_LIST_STACKING");
  if (windows.isEmpty())
    return managed();
  std::reverse(windows.begin(), windows.end());
  return windows;
}

QList<WindowId> ClientWindows::managed() const {
  return windowList(connection_, "_NET_CLIENT_LIST");
}

void ClientWindows::readNames(ClientWindow& window) const {
  XClassHint hint{};
  if (XGetClassHint(connection_.display(), window.id, &hint)) {
    window.wmInstance = QString::fromLocal8Bit(hint.res_name);
    window.wmClass = QString::fromLocal8Bit(hint.res_class);
    XFree(hint.res_name);
    XFree(hint.res_class);
  }
  window.desktopFileId =
      desktopFileId(connection_.bytes(window.id, connection_.atom("_GTK_APPLICATION_ID")));
  if (window.desktopFileId.isEmpty())
    window.desktopFileId =
        desktopFileId(connection_.bytes(window.id, connection_.atom("_KDE_NET_WM_DESKTOP_FILE")));
}

std::optional<ClientWindow> ClientWindows::names(WindowId id) const {
  if (!id)
    return std::nullopt;
  ClientWindow window;
  window.id = id;
  // Each read waits for its reply, which a window that is gone answers with an error.
  const int errors = connection_.errorCount();
  readNames(window);
  connection_.afterRequests();
  if (connection_.errorCount() != errors)
    return std::nullopt;
  return window;
}

std::optional<ClientWindow> ClientWindows::describe(WindowId id) const {
  Display* display = connection_.display();
  XWindowAttributes attributes{};
  bool gone = connection_.refused([&] {
    if (!XGetWindowAttributes(display, id, &attributes))
      attributes.map_state = IsUnmapped;
  });
  if (gone)
    return std::nullopt;

  ClientWindow window;
  window.id = id;
  window.viewable = attributes.map_state == IsViewable;
  int x = 0;
  int y = 0;
  Window child = 0;
  XTranslateCoordinates(display, id, connection_.root(), 0, 0, &x, &y, &child);
  window.geometry = QRect(x, y, attributes.width, attributes.height);

  if (const QList<unsigned long> pid = connection_.numbers(id, connection_.atom("_NET_WM_PID"));
      !pid.isEmpty() && pid.first() > 0)
    window.pid = static_cast<std::int64_t>(pid.first());

  readNames(window);

  const QList<unsigned long> types =
      connection_.numbers(id, connection_.atom("_NET_WM_WINDOW_TYPE"));
  for (unsigned long type : types) {
    if (type == connection_.atom("_NET_WM_WINDOW_TYPE_DESKTOP") ||
        type == connection_.atom("_NET_WM_WINDOW_TYPE_DOCK"))
      window.desktopElement = true;
    if (type == connection_.atom("_NET_WM_WINDOW_TYPE_UTILITY") ||
        type == connection_.atom("_NET_WM_WINDOW_TYPE_NOTIFICATION") ||
        type == connection_.atom("_NET_WM_WINDOW_TYPE_TOOLBAR"))
      window.layer = 3;
  }
  const QList<unsigned long> states = connection_.numbers(id, connection_.atom("_NET_WM_STATE"));
  for (unsigned long state : states) {
    if (state == connection_.atom("_NET_WM_STATE_HIDDEN"))
      window.hidden = true;
    if (state == connection_.atom("_NET_WM_STATE_ABOVE"))
      window.layer = 3;
  }
  // A window on another workspace than the current one is not on screen.
  const QList<unsigned long> desktop = connection_.numbers(id, connection_.atom("_NET_WM_DESKTOP"));
  const QList<unsigned long> current =
      connection_.numbers(connection_.root(), connection_.atom("_NET_CURRENT_DESKTOP"));
  if (!desktop.isEmpty() && !current.isEmpty() && desktop.first() != 0xFFFFFFFFul &&
      desktop.first() != current.first())
    window.hidden = true;
  connection_.afterRequests();
  return window;
}

}  // namespace tavisor::x11
