/*
 * Works out where the floating panel goes, from lists of screens and windows that the caller
 * passes in; nothing here keeps state. The front application's window is first turned into Cocoa
 * coordinates, that frame, the pointer or the main screen then decides the screen, and the panel's
 * frame is laid out in that screen's visible area. Cocoa's y grows upward, so top() of such a
 * QRectF is its lower edge and bottom() its upper one.
 */
#include "overlay/panel_placement.h"

#include "desktop/window_list.h"

#include <cmath>

namespace tavisor {

std::optional<QRectF> frontmostWindowFrame(const std::optional<RunningApp>& front,
                                           const QList<ScreenInfo>& screens,
                                           const QList<WindowInfo>& windows) {
  if (!front || screens.isEmpty())
    return std::nullopt;
  const std::optional<WindowInfo> window = largestNormalWindow(front->pid, windows);
  if (!window)
    return std::nullopt;
  // Quartz puts the origin at the top of the first screen, Cocoa at its bottom.
  const double flip = screens.first().frame.bottom();
  // Relies on largestNormalWindow choosing only windows whose bounds could be read.
  const QRectF& bounds = *window->bounds;
  // With a first screen 900 high at 0, a window at Quartz y 100, 300 high, gets y 900 - 400 = 500,
  // its lower edge.
  return QRectF(bounds.x(), flip - bounds.bottom(), bounds.width(), bounds.height());
}

ScreenChoice chooseScreen(const QList<ScreenInfo>& screens,
                          const std::optional<ScreenInfo>& mainScreen, const QPointF& pointer,
                          const std::optional<QRectF>& frontWindow) {
  ScreenChoice choice;
  // Tells that a window frame was given, even when it touches no screen and a later rule decides.
  choice.followedApp = frontWindow.has_value();
  auto pick = [&](int index) {
    choice.screen = screens.at(index);
    choice.index = index;
    return choice;
  };
  if (frontWindow) {
    for (int i = 0; i < screens.size(); ++i) {
      // The first match wins, not the largest overlap; merely sharing an edge does not count.
      if (screens.at(i).frame.intersects(*frontWindow))
        return pick(i);
    }
  }
  for (int i = 0; i < screens.size(); ++i) {
    // NSPointInRect: the lower and left edges belong to the rectangle, the others do not.
    const QRectF& frame = screens.at(i).frame;
    // With screens at 0 to 1440 and 1440 to 2880, x = 1440 belongs to the second alone.
    if (pointer.x() >= frame.left() && pointer.x() < frame.right() && pointer.y() >= frame.top() &&
        pointer.y() < frame.bottom())
      return pick(i);
  }
  if (mainScreen) {
    // A main screen that is not in the list is still used, with the index left at -1.
    choice.screen = mainScreen;
    for (int i = 0; i < screens.size(); ++i) {
      if (screens.at(i).id == mainScreen->id)
        choice.index = i;
    }
  }
  return choice;
}

QRectF panelFrame(const ScreenInfo& screen, const QSizeF& size, double bottomMargin) {
  const QRectF& visible = screen.visibleFrame;
  // A factor of zero or less would break the division in snap, so it counts as 1. At 2, 100.3
  // becomes 201 / 2 = 100.5.
  const double scale = screen.backingScaleFactor > 0 ? screen.backingScaleFactor : 1.0;
  auto snap = [scale](double points) { return std::round(points * scale) / scale; };
  const double x = visible.center().x() - size.width() / 2;
  const double y = visible.top() + bottomMargin;
  return QRectF(snap(x), snap(y), size.width(), size.height());
}

QCborMap placementMap(const ScreenChoice& choice, int screenCount, const QRectF& frame,
                      bool visible) {
  QCborMap map;
  map.insert(QStringLiteral("screen"), choice.index);
  map.insert(QStringLiteral("screens"), screenCount);
  map.insert(QStringLiteral("followed_app"), choice.followedApp);
  map.insert(QStringLiteral("x"), static_cast<qint64>(std::trunc(frame.x())));
  map.insert(QStringLiteral("y"), static_cast<qint64>(std::trunc(frame.y())));
  map.insert(QStringLiteral("visible"), visible);
  return map;
}

}  // namespace tavisor
