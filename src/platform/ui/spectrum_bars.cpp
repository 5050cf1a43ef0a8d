/*
 * Draws a list of levels as a row of rounded bars centred on the middle of the widget's height.
 * Levels are brought into the drawable range before they are stored, so the change test compares
 * what would be seen. Setters that alter the row's width also tell the layout, while a new colour
 * or new values for the same number of bars only repaint.
 */
#include "platform/ui/spectrum_bars.h"

#include <QPainter>

#include <cmath>

namespace tavisor {

SpectrumBars::SpectrumBars(QWidget* parent, QColor color, qreal barWidth, qreal gap)
    : QWidget(parent), color_(color), barWidth_(barWidth), gap_(gap) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
}

double SpectrumBars::shownLevel(double level) {
  // NaN has to go first: its comparisons are all false, so both clamp and max would hand it on and
  // it would end up in the bar geometry.
  if (std::isnan(level))
    level = 0.0;
  return std::max(std::clamp(level, 0.0, 1.0), kFloor);
}

bool SpectrumBars::setLevels(const QList<double>& levels) {
  // Compared as drawn, so a NaN that stays a NaN is no change.
  QList<double> shown;
  shown.reserve(levels.size());
  for (double level : levels)
    shown << shownLevel(level);
  if (shown == levels_)
    return false;
  const bool resized = shown.size() != levels_.size();
  levels_ = std::move(shown);
  if (resized)
    updateGeometry();
  update();
  return true;
}

bool SpectrumBars::setColor(const QColor& color) {
  if (color == color_)
    return false;
  color_ = color;
  update();
  return true;
}

bool SpectrumBars::setBarWidth(qreal width) {
  if (width == barWidth_)
    return false;
  barWidth_ = width;
  updateGeometry();
  update();
  return true;
}

bool SpectrumBars::setGap(qreal gap) {
  if (gap == gap_)
    return false;
  gap_ = gap;
  updateGeometry();
  update();
  return true;
}

QSize SpectrumBars::sizeHint() const {
  const qsizetype n = levels_.size();
  // Without the test for zero bars the formula would give minus one gap.
  const qreal width = n == 0 ? 0 : n * barWidth_ + (n - 1) * gap_;
  return QSize(int(std::ceil(width)), 0);
}

QList<QRectF> SpectrumBars::barRects(const QList<double>& levels, qreal barWidth, qreal gap,
                                     qreal height) {
  QList<QRectF> rects;
  rects.reserve(levels.size());
  for (qsizetype i = 0; i < levels.size(); ++i) {
    const qreal h = shownLevel(levels[i]) * height;
    // With width 3, gap 3 and height 100, the second bar at level 0.5 has x = 6, y = 25 and is 50
    // high.
    rects << QRectF(i * (barWidth + gap), (height - h) / 2, barWidth, h);
  }
  return rects;
}

void SpectrumBars::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(color_);
  const qreal radius = barWidth_ / 2;
  for (const QRectF& bar : barRects(levels_, barWidth_, gap_, height())) {
    // A bar lower than it is wide needs a smaller radius: at height 20 a silent bar is 1.2 high,
    // so r is 0.6 instead of 1.5.
    const qreal r = std::min(radius, bar.height() / 2);
    painter.drawRoundedRect(bar, r, r);
  }
}

}  // namespace tavisor
