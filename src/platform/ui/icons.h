#pragma once

#include <QColor>
#include <QPixmap>
#include <QRectF>

class QPainter;

namespace tavisor {

// The glyphs the screens draw, outlined in one stroke style.
enum class Icon {
  home,
  history,
  dictionary,
  account,
  settings,
  help,
  arrowDown,
  insights,
  keyboard,
  tuning,
  microphone,
  laptop,
  bolt,
};

// The icon's outline drawing (platform/ui/outline_drawing.h).
const char* iconOutline(Icon icon);

// Draws the icon into the rectangle (a square 24-unit viewbox scaled to it).
void paintIcon(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color);

// The icon at size logical pixels for a device pixel ratio.
QPixmap iconPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio = 1.0);

}  // namespace tavisor
