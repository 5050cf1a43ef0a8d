#pragma once

#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QRectF>

class QPainter;

namespace tavisor {

// The screens' glyphs are outline drawings on a 24-unit square, written as the inner
// elements of an SVG document: <path d="...">, <circle>, <rect> with rx, and <g> for a
// stroke width of its own. They are never filled; each is stroked in one colour with
// round caps and joins, 1.7 units wide unless its group says otherwise.
//
// Only that subset is read: other elements are left out, and path data that goes wrong
// ends its path there, as SVG renders a path up to its first error.
class OutlineDrawing {
 public:
  struct Stroke {
    QPainterPath path;
    qreal width = 0;
    bool operator==(const Stroke&) const = default;
  };

  static constexpr qreal kViewBox = 24;
  static constexpr qreal kStrokeWidth = 1.7;

  static OutlineDrawing parse(const char* elements);

  const QList<Stroke>& strokes() const { return strokes_; }
  bool operator==(const OutlineDrawing&) const = default;

 private:
  explicit OutlineDrawing(QList<Stroke> strokes) : strokes_(std::move(strokes)) {}

  QList<Stroke> strokes_;
};

// The outline of a single <path d="..."> data string, in viewbox units.
QPainterPath outlinePath(const char* data);

// Draws the drawing into the rectangle, its viewbox stretched to it. Each element is
// stroked on its own, so that where two cross a translucent colour shows darker, as in
// any SVG renderer.
void paintOutline(QPainter& painter, const QRectF& rect, const char* elements, const QColor& color);

}  // namespace tavisor
