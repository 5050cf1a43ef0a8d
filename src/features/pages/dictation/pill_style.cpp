/*
 * Supplies the text, icon and shadow drawing that the overlay's controls share. Text is measured,
 * wrapped and cut with the font that the style itself yields, so measured and drawn widths agree.
 * For shadows, a container's paint pass goes through its surfaces, and each shadow is rendered as
 * a blurred mask, tinted, cached and drawn at its offset. shadowRoom() tells a layout how much
 * space that drawing needs.
 */
#include "features/pages/dictation/pill_style.h"

#include "platform/fonts/ui_fonts.h"

#include <QCache>
#include <QFontMetricsF>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QTextLayout>
#include <QWidget>

#include <cmath>
#include <vector>

namespace tavisor::pill {

QColor withOpacity(QRgb rgb, qreal opacity) {
  QColor color = QColor::fromRgba(rgb);
  // The opacity replaces the alpha that came with `rgb` and does not multiply it; values outside
  // 0..1 are clamped.
  color.setAlphaF(float(std::clamp(opacity, 0.0, 1.0)));
  return color;
}

QFont TextStyle::font() const {
  return uiFont(size, weight, letterSpacing);
}

qreal textWidth(const TextStyle& style, const QString& text) {
  return QFontMetricsF(style.font()).horizontalAdvance(text);
}

// Without width or lines to fill, the result is an empty list, whereas empty text gives one empty
// string, so callers can tell the two apart by size.
QStringList wrapLines(const TextStyle& style, const QString& text, qreal width, int maxLines) {
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  QStringList lines;
  if (width <= 0 || maxLines <= 0)
    return lines;
  QTextLayout layout(text, font);
  QTextOption option;
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.beginLayout();
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    // The width decides how much text the line takes, so it must be set before textLength() is
    // read.
    line.setLineWidth(width);
    if (lines.size() == maxLines - 1) {
      // The last line allowed takes the rest of the text, cut where it does not fit.
      lines << metrics.elidedText(text.mid(line.textStart()).trimmed(), Qt::ElideRight, width);
      break;
    }
    lines << text.mid(line.textStart(), line.textLength()).trimmed();
  }
  layout.endLayout();
  if (lines.isEmpty())
    lines << QString();
  return lines;
}

void drawLine(QPainter& painter, const QRectF& box, const TextStyle& style, const QColor& color,
              const QString& text, Qt::Alignment horizontal) {
  const QFont font = style.font();
  const QFontMetricsF metrics(font);
  const QString shown = metrics.elidedText(text, Qt::ElideRight, box.width());
  // save() and restore() keep the caller's font and pen as they were.
  painter.save();
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(box, int(horizontal | Qt::AlignVCenter | Qt::TextSingleLine), shown);
  painter.restore();
}

QChar iconGlyph(Icon icon) {
  // Code points of the Material Icons face.
  switch (icon) {
    case Icon::close:
      return QChar(0xe5cd);
    case Icon::check:
      return QChar(0xe5ca);
    case Icon::checkCircle:
      return QChar(0xe86c);
    case Icon::error:
      return QChar(0xe000);
    case Icon::bolt:
      return QChar(0xea0b);
    case Icon::edit:
      return QChar(0xe3c9);
    case Icon::soundWave:
      return QChar(0xe1b8);
    case Icon::unfold:
      return QChar(0xe5d7);
    case Icon::mic:
      return QChar(0xe029);
    case Icon::globe:
      return QChar(0xe894);
  }
  // Reached only by a value outside the enum, which gets the error glyph. The switch has no
  // default label, so a compiler can warn when a new icon lacks a case.
  return QChar(0xe000);
}

void drawIcon(QPainter& painter, const QRectF& box, Icon icon, qreal size, const QColor& color) {
  // A size of 12 in a box at x 7, 12 wide and 18 high gives a square from (7, 3) to (19, 15).
  const QRectF square(box.center().x() - size / 2, box.center().y() - size / 2, size, size);
  painter.save();
  painter.setFont(iconFont(size));
  painter.setPen(color);
  painter.drawText(square, Qt::AlignCenter, QString(iconGlyph(icon)));
  painter.restore();
}

namespace {

// Three box blurs in a row come close to a Gaussian of `sigma` (in pixels).
void blurAlpha(std::vector<float>& alpha, int width, int height, double sigma) {
  // Three boxes of width 2r + 1 have a joint variance of ((2r + 1)² - 1) / 4; setting that to
  // sigma² and solving for r gives this formula. A sigma of 5 gives 4.52, rounded to 5.
  const int radius =
      std::max(0, int(std::lround((std::sqrt(4.0 * sigma * sigma + 1.0) - 1.0) / 2.0)));
  if (radius == 0)
    return;
  // Scratch space for one row or column: the running sum still needs the old samples, so results
  // are copied back only once the line is done.
  std::vector<float> line(std::size_t(std::max(width, height)));
  const float scale = 1.0f / float(2 * radius + 1);
  auto pass = [&](int count, int length, auto at) {
    for (int c = 0; c < count; ++c) {
      float sum = 0;
      // Samples beyond the ends count as zero, so alpha fades out there; the scale stays that of
      // the full window.
      for (int i = -radius; i <= radius; ++i)
        sum += (i >= 0 && i < length) ? at(c, i) : 0.0f;
      for (int i = 0; i < length; ++i) {
        line[std::size_t(i)] = sum * scale;
        // Sliding the window makes the cost independent of the radius. With radius 2 at i = 3 the
        // window is 1..5; the step to 4 adds sample 6 and drops sample 1.
        const int in = i + radius + 1;
        const int out = i - radius;
        if (in < length)
          sum += at(c, in);
        if (out >= 0)
          sum -= at(c, out);
      }
      for (int i = 0; i < length; ++i)
        at(c, i) = line[std::size_t(i)];
    }
  };
  for (int round = 0; round < 3; ++round) {
    // Rows first, then columns: a box blur is separable, so two one-dimensional passes equal the
    // square one.
    pass(height, width, [&](int y, int x) -> float& { return alpha[std::size_t(y * width + x)]; });
    pass(width, height, [&](int x, int y) -> float& { return alpha[std::size_t(y * width + x)]; });
  }
}

QImage shadowImage(const QSizeF& size, const SurfaceShadow& shadow, qreal dpr, qreal margin) {
  // The key must hold everything that changes the pixels. The margin is left out because
  // paintShadow() derives it from the blur, and offsetY because it only moves the finished image.
  const QString key = QStringLiteral("%1x%2 r%3 b%4 d%5 c%6")
                          .arg(size.width())
                          .arg(size.height())
                          .arg(shadow.radius)
                          .arg(shadow.blur)
                          .arg(dpr)
                          .arg(shadow.color.rgba(), 0, 16);
  static QCache<QString, QImage> cache(32);
  if (QImage* cached = cache.object(key))
    return *cached;

  const int width = int(std::ceil((size.width() + 2 * margin) * dpr));
  const int height = int(std::ceil((size.height() + 2 * margin) * dpr));
  QImage mask(width, height, QImage::Format_Alpha8);
  mask.fill(0);
  {
    // The inner scope ends the painter before the mask's pixels are read.
    QPainter p(&mask);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(dpr, dpr);
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::black);
    p.drawRoundedRect(QRectF(QPointF(margin, margin), size), shadow.radius, shadow.radius);
  }
  std::vector<float> alpha(std::size_t(width) * std::size_t(height));
  for (int y = 0; y < height; ++y) {
    const uchar* row = mask.constScanLine(y);
    for (int x = 0; x < width; ++x)
      alpha[std::size_t(y * width + x)] = row[x] / 255.0f;
  }
  // A box shadow's blur radius is about 1.73 of its Gaussian's sigma.
  blurAlpha(alpha, width, height, (shadow.blur * 0.57735 + 0.5) * dpr);

  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  const QColor c = shadow.color;
  for (int y = 0; y < height; ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < width; ++x) {
      const float a = alpha[std::size_t(y * width + x)] * float(c.alphaF());
      // The image format stores premultiplied colour, so each channel must be scaled by the
      // blurred alpha.
      row[x] = qPremultiply(qRgba(c.red(), c.green(), c.blue(), int(std::lround(a * 255.0f))));
    }
  }
  // Makes the image draw at its logical size; set before the insert so that the cached copy
  // carries it too.
  image.setDevicePixelRatio(dpr);
  // The cache owns this copy and may delete it, so the local image is what gets returned.
  cache.insert(key, new QImage(image));
  return image;
}

}  // namespace

// A blur of 16 with an offset of 4 reaches 20: 20 at the sides, 16 above and 24 below. A fully
// transparent shadow takes no room.
QMargins shadowRoom(const SurfaceShadow& shadow) {
  if (shadow.color.alpha() == 0)
    return {};
  // A quarter more than the blur radius: there the shadow's alpha is below 1 %.
  const qreal reach = shadow.blur * 1.25;
  const int side = int(std::ceil(reach));
  return QMargins(side, int(std::ceil(std::max<qreal>(0, reach - shadow.offsetY))), side,
                  int(std::ceil(reach + std::max<qreal>(0, shadow.offsetY))));
}

void paintShadow(QPainter& painter, const QRectF& rect, const SurfaceShadow& shadow) {
  if (rect.isEmpty() || shadow.color.alpha() == 0)
    return;
  const qreal dpr = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  // Wider than the reach in shadowRoom(), so the blur has faded before the image ends.
  const qreal margin = std::ceil(shadow.blur * 1.5 + 1);
  const QImage image = shadowImage(rect.size(), shadow, dpr, margin);
  // Subtracting the margin puts the shape inside the image back over `rect`, and offsetY then
  // shifts it vertically.
  painter.drawImage(QPointF(rect.left() - margin, rect.top() + shadow.offsetY - margin), image);
}

void paintSurfaceShadows(QPainter& painter, const QWidget* container) {
  // The search is recursive, so nested surfaces count too, and mapTo() brings their position into
  // the container's coordinates. The painter must already use those coordinates.
  for (const QWidget* child : container->findChildren<QWidget*>()) {
    const auto* surface = dynamic_cast<const ShadowedSurface*>(child);
    // isVisibleTo() asks whether the child would show if the container did, so this also works
    // while the container itself is hidden.
    if (!surface || !child->isVisibleTo(container))
      continue;
    const QRect rect(child->mapTo(container, QPoint(0, 0)), child->size());
    paintShadow(painter, rect, surface->surfaceShadow());
  }
}

}  // namespace tavisor::pill
