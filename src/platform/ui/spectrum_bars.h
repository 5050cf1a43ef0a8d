#pragma once

#include <QColor>
#include <QList>
#include <QRectF>
#include <QWidget>

namespace tavisor {

// The live spectrum as a row of rounded bars, one per level, drawn from the left edge.
// A silent band still draws a short bar (6 % of the height); a level that is not a number
// draws as 0 and one outside 0..1 is clamped.
class SpectrumBars : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kFloor = 0.06;

  explicit SpectrumBars(QWidget* parent = nullptr, QColor color = Qt::white, qreal barWidth = 3,
                        qreal gap = 3);

  // Each returns whether anything changed; only a change repaints.
  bool setLevels(const QList<double>& levels);
  bool setColor(const QColor& color);
  bool setBarWidth(qreal width);
  bool setGap(qreal gap);

  const QList<double>& levels() const { return levels_; }

  // n × bar width + (n − 1) × gap; the height is the parent's to give.
  QSize sizeHint() const override;

  // The level as drawn: 0 for NaN, clamped to 0..1, at least the floor.
  static double shownLevel(double level);
  // Where each bar goes in a box of `height`.
  static QList<QRectF> barRects(const QList<double>& levels, qreal barWidth, qreal gap,
                                qreal height);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QList<double> levels_;
  QColor color_;
  qreal barWidth_;
  qreal gap_;
};

}  // namespace tavisor
