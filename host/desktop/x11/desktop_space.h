#pragma once

#include <QPointF>
#include <QRect>
#include <QRectF>

namespace tavisor::x11 {

// Converts between the X screen's logical coordinates (Qt's: origin at the top left of the
// root window, y down) and the desktop layer's: Quartz (origin at the top left of the first
// screen, y down) and Cocoa (origin at the bottom left of the first screen, y up).
class DesktopSpace {
 public:
  // `firstScreen`: the primary screen's geometry in X logical coordinates.
  explicit DesktopSpace(const QRect& firstScreen) : first_(firstScreen) {}

  QPointF quartzPoint(const QPointF& x) const { return x - QPointF(first_.topLeft()); }
  QPointF xPointFromQuartz(const QPointF& quartz) const {
    return quartz + QPointF(first_.topLeft());
  }
  QRectF quartzRect(const QRectF& x) const { return x.translated(-QPointF(first_.topLeft())); }

  QPointF cocoaPoint(const QPointF& x) const {
    return QPointF(x.x() - first_.x(), first_.y() + first_.height() - x.y());
  }
  QRectF cocoaRect(const QRectF& x) const {
    return QRectF(x.x() - first_.x(), first_.y() + first_.height() - x.y() - x.height(), x.width(),
                  x.height());
  }
  QRectF xRectFromCocoa(const QRectF& cocoa) const {
    return QRectF(cocoa.x() + first_.x(), first_.y() + first_.height() - cocoa.y() - cocoa.height(),
                  cocoa.width(), cocoa.height());
  }

 private:
  QRect first_;
};

}  // namespace tavisor::x11
