/*
 * Turns a report into a list of scores and paints them as wedges around a centre, and formats a
 * score as text for the widgets that show one. setReport() only stores the values and asks for a
 * repaint; angles, radii and colours are worked out anew in paintEvent(), so a change of size or
 * palette leaves nothing stale.
 */
#include "features/pages/personalization/personalization_chart.h"

#include "platform/ui/tavisor_palette.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavisor {

namespace {

// Radians left free between neighbouring wedges.
constexpr double kGap = 0.02;

// Pads with zeros up to five, so a missing or short category list still draws at least five
// wedges.
QList<double> scoresOf(const std::optional<PersonalizationReport>& report) {
  QList<double> scores;
  if (report) {
    for (const PersonalizationCategory& category : report->categories)
      scores << category.score;
  }
  while (scores.size() < 5)
    scores << 0.0;
  return scores;
}

// The wedge from the centre, its angles as the screen reads them (clockwise, radians).
QPainterPath wedge(QPointF centre, double radius, double start, double sweep) {
  const QRectF box(centre.x() - radius, centre.y() - radius, 2 * radius, 2 * radius);
  constexpr double degrees = 180.0 / std::numbers::pi;
  // The path begins at the centre, so arcTo() first draws a straight edge out to the arc and
  // closeSubpath() draws the one back.
  QPainterPath path(centre);
  // QPainterPath counts angles anticlockwise.
  path.arcTo(box, -start * degrees, -sweep * degrees);
  path.closeSubpath();
  return path;
}

}  // namespace

QString formatPercent(double score) {
  if (!std::isfinite(score))
    return QStringLiteral("—");
  // The decimals are chosen before rounding: 9.97 is scaled to 99.7, rounds to 100 and becomes
  // "10.0", which the trim below turns into "10%".
  const int decimals = std::abs(score) < 10 ? 1 : 0;
  const double scale = decimals == 1 ? 10.0 : 1.0;
  // Halves go up; the small allowance keeps 74.5 a half after the scaling.
  const double rounded = std::floor(score * scale + 0.5 + 1e-9) / scale;
  QString text = QString::number(rounded, 'f', decimals);
  if (text.endsWith(QLatin1String(".0")))
    text.chop(2);
  if (text == QLatin1String("-0"))
    text = QStringLiteral("0");
  return text + QLatin1Char('%');
}

PersonalizationChart::PersonalizationChart(const std::optional<PersonalizationReport>& report,
                                           QWidget* parent)
    : QWidget(parent), values_(scoresOf(report)) {
  setObjectName(QStringLiteral("personalizationChart"));
  setAccessibleName(QStringLiteral("Personalization by app"));
}

void PersonalizationChart::setReport(const std::optional<PersonalizationReport>& report) {
  QList<double> next = scoresOf(report);
  // A value that is not a number never equals itself, so it always repaints.
  if (next == values_)
    return;
  values_ = std::move(next);
  update();
}

std::optional<double> PersonalizationChart::wedgeRadius(double score, double full) {
  if (!std::isfinite(score))
    return std::nullopt;
  const double v = std::clamp(score / 100.0, 0.0, 1.0);
  // Area grows with the square of the radius, hence the root: a score of 25 with full radius 75
  // gives 37.5, a quarter of the full wedge's area.
  const double r = std::sqrt(v) * full;
  if (r <= 0)
    return std::nullopt;
  return std::max(r, 5.0);
}

void PersonalizationChart::paintEvent(QPaintEvent*) {
  if (values_.isEmpty())
    return;
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  const QPointF centre = QRectF(rect()).center();
  const double full = std::min(width(), height()) / 2.0;
  const auto n = static_cast<double>(values_.size());
  const double step = 2 * std::numbers::pi / n;
  QColor track = p.line;
  track.setAlphaF(0.55);
  for (qsizetype i = 0; i < values_.size(); ++i) {
    // Angles count from three o'clock, so a quarter turn back puts the first wedge at twelve. Half
    // the gap goes to each side of a wedge; five wedges are 72 degrees apart.
    const double start = static_cast<double>(i) * step - std::numbers::pi / 2 + kGap / 2;
    const double sweep = step - kGap;
    painter.setBrush(track);
    painter.drawPath(wedge(centre, full, start, sweep));
    if (const std::optional<double> r = wedgeRadius(values_[i], full)) {
      painter.setBrush(p.accent);
      painter.drawPath(wedge(centre, *r, start, sweep));
    }
  }
  painter.setBrush(p.accent);
  painter.drawEllipse(centre, 7.0, 7.0);
}

void PersonalizationChart::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The colours are read from the palette while painting, so a repaint is enough.
  if (event->type() == QEvent::PaletteChange)
    update();
}

}  // namespace tavisor
