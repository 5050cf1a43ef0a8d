#pragma once

// Renders of the overlay's controls for the tests: each is drawn on a transparent image at
// a device-pixel ratio, saved as a PNG in the build tree for a person to look at, and read
// back in logical points.

#include <QColor>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QPainterPath>
#include <QRectF>
#include <QWidget>
#include <QtTest>

#include <cmath>
#include <functional>

namespace tavisor::testing {

// The column "dpr" of a data table: every render is checked at ratios 1 and 2.
inline void addRatioRows() {
  QTest::addColumn<qreal>("dpr");
  QTest::newRow("ratio 1") << 1.0;
  QTest::newRow("ratio 2") << 2.0;
}

inline QImage renderWidget(QWidget* widget, qreal dpr) {
  widget->ensurePolished();
  QImage image((QSizeF(widget->size()) * dpr).toSize(), QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(dpr);
  image.fill(Qt::transparent);
  widget->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Saves the render under renders/ beside the test program; returns the path.
inline QString saveRender(const QImage& image, const QString& name) {
  const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/renders");
  QDir().mkpath(dir);
  const QString path =
      dir + QLatin1Char('/') + name + QStringLiteral("@%1x.png").arg(image.devicePixelRatio());
  image.save(path);
  return path;
}

// The colour at a point given in logical coordinates, not premultiplied.
inline QColor pixelAt(const QImage& image, QPointF logical) {
  const qreal dpr = image.devicePixelRatio();
  const QPoint p(int(std::floor(logical.x() * dpr)), int(std::floor(logical.y() * dpr)));
  if (!image.rect().contains(p))
    return QColor(0, 0, 0, 0);
  return QColor::fromRgba(qUnpremultiply(image.pixel(p)));
}

inline bool near(const QColor& a, const QColor& b, int tolerance = 12) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// How many device pixels inside `logical` satisfy `match`.
inline int countPixels(const QImage& image, const QRectF& logical,
                       const std::function<bool(const QColor&)>& match) {
  const qreal dpr = image.devicePixelRatio();
  const QRect area =
      QRectF(logical.topLeft() * dpr, logical.size() * dpr).toAlignedRect() & image.rect();
  int count = 0;
  for (int y = area.top(); y <= area.bottom(); ++y) {
    for (int x = area.left(); x <= area.right(); ++x) {
      if (match(QColor::fromRgba(qUnpremultiply(image.pixel(x, y)))))
        ++count;
    }
  }
  return count;
}

// Device pixels that carry paint although their centre lies more than `slack` points
// outside `shape`.
inline int pixelsOutside(const QImage& image, const QPainterPath& shape, qreal slack = 1.0) {
  const qreal dpr = image.devicePixelRatio();
  QPainterPathStroker stroker;
  stroker.setWidth(2 * slack);
  const QPainterPath grown = shape.united(stroker.createStroke(shape));
  int count = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      if (qAlpha(image.pixel(x, y)) == 0)
        continue;
      if (!grown.contains(QPointF((x + 0.5) / dpr, (y + 0.5) / dpr)))
        ++count;
    }
  }
  return count;
}

inline bool isWhite(const QColor& c) {
  return c.alpha() > 240 && c.red() > 240 && c.green() > 240 && c.blue() > 240;
}

}  // namespace tavisor::testing
