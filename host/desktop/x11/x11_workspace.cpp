#include "desktop/x11/x11_desktop.h"

#include "desktop/widget_panel.h"
#include "desktop/x11/desktop_space.h"

#include <QApplication>
#include <QBitmap>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QEvent>
#include <QGuiApplication>
#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <xcb/xcb.h>

namespace tavisor {

namespace {

// Marks a top-level widget as a notification: window managers neither focus nor decorate it
// and keep it above normal windows. Set on Qt's own connection, in order with the window's
// creation.
void markAsNotification(QWidget* window) {
  xcb_connection_t* connection = x11::qtConnection();
  if (!connection)
    return;
  auto atom = [connection](const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(qstrlen(name)), name),
        nullptr);
    const xcb_atom_t value = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return value;
  };
  const auto id = static_cast<xcb_window_t>(window->winId());
  const xcb_atom_t types[] = {atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
                              atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 2, types);
  const xcb_atom_t states[] = {atom("_NET_WM_STATE_ABOVE"), atom("_NET_WM_STATE_SKIP_TASKBAR"),
                               atom("_NET_WM_STATE_SKIP_PAGER")};
  xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                      32, 3, states);
  xcb_flush(connection);
}

// The desktop-entry quoting of one argument of Exec.

}  // namespace

// --- Workspace ---

RunningApp X11Desktop::applicationOf(const x11::ClientWindow& window) const {
  RunningApp app;
  // A window that does not name its process stands for an application of its own.
  app.pid = window.pid.value_or(-static_cast<std::int64_t>(window.id));
  if (app.pid == QCoreApplication::applicationPid()) {
    app.bundleId = kOwnBundleId;
    app.localizedName = QGuiApplication::applicationDisplayName();
    app.activationPolicy = policy_;
    return app;
  }
  app.bundleId = x11::applicationId(window);
  app.localizedName = x11::applicationName(window);
  return app;
}

std::optional<RunningApp> X11Desktop::frontmostApplication() const {
  const x11::WindowId active = windows_.activeWindow();
  if (!active)
    return std::nullopt;
  const std::optional<x11::ClientWindow> window = windows_.describe(active);
  if (!window)
    return std::nullopt;
  return applicationOf(*window);
}

QList<RunningApp> X11Desktop::runningApplications() const {
  QList<RunningApp> apps;
  QSet<std::int64_t> seen;
  for (x11::WindowId id : windows_.managed()) {
    const std::optional<x11::ClientWindow> window = windows_.describe(id);
    if (!window || window->desktopElement)
      continue;
    const RunningApp app = applicationOf(*window);
    if (seen.contains(app.pid))
      continue;
    seen.insert(app.pid);
    apps.append(app);
  }
  const std::int64_t own = QCoreApplication::applicationPid();
  if (!seen.contains(own))
    apps.append({own, kOwnBundleId, QGuiApplication::applicationDisplayName(), policy_});
  return apps;
}

QList<WindowInfo> X11Desktop::onScreenWindows() const {
  const x11::DesktopSpace desktopSpace = space();
  const double ratio = qGuiApp->primaryScreen() ? qGuiApp->primaryScreen()->devicePixelRatio() : 1;
  QList<WindowInfo> list;
  for (x11::WindowId id : windows_.frontToBack()) {
    const std::optional<x11::ClientWindow> window = windows_.describe(id);
    if (!window || !window->viewable || window->hidden || window->desktopElement)
      continue;
    const RunningApp app = applicationOf(*window);
    WindowInfo info;
    info.number = static_cast<std::uint32_t>(window->id);
    info.ownerPid = app.pid;
    info.ownerName = app.localizedName;
    info.layer = window->layer;
    const QRectF logical(window->geometry.x() / ratio, window->geometry.y() / ratio,
                         window->geometry.width() / ratio, window->geometry.height() / ratio);
    info.bounds = desktopSpace.quartzRect(logical);
    list.append(info);
  }
  return list;
}

bool X11Desktop::openUrl(const QUrl& url) {
  static const QStringList kSchemes{QStringLiteral("http"), QStringLiteral("https"),
                                    QStringLiteral("mailto"), QStringLiteral("file")};
  // Links into another system's settings open nothing here.
  if (!url.isValid() || !kSchemes.contains(url.scheme()))
    return false;
  return QDesktopServices::openUrl(url);
}

// --- Screens and pointer ---

x11::DesktopSpace X11Desktop::space() const {
  QScreen* primary = qGuiApp->primaryScreen();
  return x11::DesktopSpace(primary ? primary->geometry() : QRect());
}

QList<ScreenInfo> X11Desktop::screens() const {
  QList<QScreen*> screens = qGuiApp->screens();
  // The first screen is the primary one, as the system's order has it.
  if (QScreen* primary = qGuiApp->primaryScreen()) {
    screens.removeAll(primary);
    screens.prepend(primary);
  }
  const x11::DesktopSpace desktopSpace = space();
  QList<ScreenInfo> list;
  for (QScreen* screen : screens) {
    ScreenInfo info;
    info.id = static_cast<std::uint32_t>(qHash(screen->name())) | 1u;
    info.frame = desktopSpace.cocoaRect(screen->geometry());
    info.visibleFrame = desktopSpace.cocoaRect(screen->availableGeometry());
    info.backingScaleFactor = screen->devicePixelRatio();
    list.append(info);
  }
  return list;
}

std::optional<ScreenInfo> X11Desktop::mainScreen() const {
  const QList<ScreenInfo> all = screens();
  if (all.isEmpty())
    return std::nullopt;
  // One screen is the main one without asking where the focused window is.
  if (all.size() == 1)
    return all.first();
  // The screen of the window with the keyboard focus, else the first.
  if (const std::optional<x11::ClientWindow> active = windows_.describe(windows_.activeWindow())) {
    const double ratio = qGuiApp->primaryScreen()->devicePixelRatio();
    const QRectF logical(active->geometry.x() / ratio, active->geometry.y() / ratio,
                         active->geometry.width() / ratio, active->geometry.height() / ratio);
    const QPointF centre = space().cocoaRect(logical).center();
    for (const ScreenInfo& screen : all) {
      if (screen.frame.contains(centre))
        return screen;
    }
  }
  return all.first();
}

QPointF X11Desktop::mouseLocation() const {
  return space().cocoaPoint(QCursor::pos());
}

// --- The host application ---

void X11Desktop::activateIgnoringOtherApps() {
  for (QWidget* widget : QApplication::topLevelWidgets()) {
    if (widget->isVisible() && !(widget->windowFlags() & Qt::WindowDoesNotAcceptFocus)) {
      widget->raise();
      widget->activateWindow();
    }
  }
}

bool X11Desktop::isFullScreen(const QWidget* window) const {
  return window && window->isFullScreen();
}

void X11Desktop::toggleFullScreen(QWidget* window) {
  if (!window)
    return;
  if (!window->isFullScreen()) {
    window->showFullScreen();
    return;
  }
  window->showNormal();
  QTimer::singleShot(0, this, [this, window = QPointer<QWidget>(window)] {
    if (window)
      emit fullScreenExited(window);
  });
}

namespace {

// Without a compositing manager a translucent window's clear pixels show black: the panel
// then gets a shape of what its content draws (the pill's outline), taken again after it is
// shown, resized or repainted (at most every kShapeInterval). With a compositor it keeps no
// shape and is translucent.
class ContentShape : public QObject {
 public:
  static constexpr int kShapeInterval = 150;

  ContentShape(QWidget* window, std::function<bool()> composited)
      : QObject(window), window_(window), composited_(std::move(composited)) {
    timer_.setSingleShot(true);
    timer_.setInterval(0);
    connect(&timer_, &QTimer::timeout, this, [this] { reshape(); });
    window->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject*, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (!grabbing_ && (type == QEvent::Show || type == QEvent::Resize || type == QEvent::Paint) &&
        !timer_.isActive()) {
      timer_.setInterval(type == QEvent::Paint ? kShapeInterval : 0);
      timer_.start();
    }
    return false;
  }

 private:
  void reshape() {
    if (!window_->isVisible())
      return;
    if (composited_()) {
      if (!window_->mask().isEmpty())
        window_->clearMask();
      return;
    }
    // Drawn whole, past the shape it has now (a face grows from the listening width to a
    // message's), and in logical pixels, which the shape is given in whatever the screen's
    // device pixel ratio.
    QImage picture(window_->size(), QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(1);
    picture.fill(Qt::transparent);
    grabbing_ = true;
    window_->render(&picture, QPoint(), QRegion(),
                    QWidget::DrawWindowBackground | QWidget::DrawChildren | QWidget::IgnoreMask);
    grabbing_ = false;
    const QRegion shape(QBitmap::fromImage(picture.createAlphaMask()));
    // A content that draws nothing yet keeps the whole window, so that it can be drawn.
    if (!shape.isEmpty() && shape != window_->mask()) {
      window_->setMask(shape);
      // What the new shape uncovers was drawn but never shown: it is drawn again.
      window_->update();
    }
  }

  QWidget* window_;
  std::function<bool()> composited_;
  QTimer timer_;
  bool grabbing_ = false;
};

}  // namespace

std::unique_ptr<FloatingPanel> X11Desktop::createFloatingPanel(const QSizeF& contentSize) {
  auto panel = std::make_unique<WidgetPanel>(
      contentSize, [this](const QRectF& frame) { return space().xRectFromCocoa(frame).toRect(); });
  markAsNotification(panel->window());
  new ContentShape(panel->window(), [desktop = QPointer<X11Desktop>(this)] {
    return desktop && desktop->compositorRuns();
  });
  return panel;
}

}  // namespace tavisor
