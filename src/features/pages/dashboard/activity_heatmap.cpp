/*
 * Draws recent dictation activity as a calendar of squares, one column per week and one row per
 * weekday, with a legend of the colours. Free functions turn a width into a week count and the
 * insights into positioned cells; the widget paints those cells into a pixmap. Each paint builds a
 * key from the inputs and redraws the pixmap only when the key or the needed width changes, so the
 * other methods just store values, refresh the accessible name and ask for a repaint.
 */
#include "features/pages/dashboard/activity_heatmap.h"

#include "platform/fonts/ui_fonts.h"

#include <QEvent>
#include <QPainter>
#include <QPainterPath>

namespace tavisor {

namespace {

const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                               "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kWeekdays[] = {"S", "M", "T", "W", "T", "F", "S"};

}  // namespace

int heatmapWeeks(int width) {
  // A width of 600 gives (600 - 22) / 19 = 30 weeks; 53 weeks need 22 + 53 * 19 = 1029 pixels, and
  // wider widgets stay at 53.
  const int n = (width - kHeatmapLabelColumn) / kHeatmapPitch;
  // Integer division rounds towards zero; below the column that is still 8.
  return std::clamp(width < kHeatmapLabelColumn ? 0 : n, 8, 53);
}

std::optional<QDate> heatmapStartDay(const Insights& insights,
                                     const std::optional<QDateTime>& start) {
  if (start && start->isValid())
    return dayOf(*start);
  // With neither a valid start nor any activity the result is empty, and heatmapCells then hatches
  // each day up to today.
  const QSet<QDate> active = insights.activeDays();
  if (active.isEmpty())
    return std::nullopt;
  return *std::min_element(active.begin(), active.end());
}

QList<HeatmapCell> heatmapCells(const Insights& insights, const QDate& today,
                                const std::optional<QDate>& startDay, int weeks) {
  // Monday is 1 and Sunday 7: the week starts on the Sunday on or before today.
  const QDate sunday = today.addDays(-(today.dayOfWeek() % 7));
  // On a Wednesday dayOfWeek() is 3, so the last column starts three days back; with 8 weeks the
  // first column starts 49 days before that.
  const QDate first = sunday.addDays(-7 * (weeks - 1));
  QList<HeatmapCell> cells;
  cells.reserve(weeks * 7);
  for (int i = 0; i < weeks; ++i) {
    for (int j = 0; j < 7; ++j) {
      HeatmapCell cell;
      cell.day = first.addDays(7 * i + j);
      cell.rect = QRectF(kHeatmapPitch * i, kHeatmapPitch * j, kHeatmapSquare, kHeatmapSquare);
      // Future days occur only in the last column. They are tested first, so they are outlined
      // rather than hatched even when no start day is known.
      if (cell.day > today) {
        cell.kind = HeatmapCell::Kind::future;
      } else if (!startDay || cell.day < *startDay) {
        cell.kind = HeatmapCell::Kind::hatched;
      } else {
        cell.kind = HeatmapCell::Kind::filled;
        // A day without an entry counts as 0.0 minutes. The level stays 0 for the other kinds;
        // paintGrid uses it directly as an index into the palette's heat colours.
        cell.level = Insights::heatLevel(insights.minutesByDay.value(cell.day, 0.0));
      }
      if (cell.day.day() == 1)
        cell.monthLabel = QString::fromLatin1(kMonths[cell.day.month() - 1]);
      cells.append(cell);
    }
  }
  return cells;
}

ActivityHeatmap::ActivityHeatmap(QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  setFixedHeight(kHeatmapHeight);
  updateLabel();
}

void ActivityHeatmap::setInputs(const Insights& insights, const QDateTime& now,
                                const std::optional<QDateTime>& start) {
  insights_ = insights;
  now_ = now;
  start_ = start;
  updateLabel();
  update();
}

void ActivityHeatmap::updateLabel() {
  setAccessibleName(tr("Dictation activity over the last %n weeks", nullptr, weeks()) +
                    QStringLiteral(": ") +
                    tr("%n active days", nullptr, static_cast<int>(insights_.activeDays().size())));
}

void ActivityHeatmap::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateLabel();
}

void ActivityHeatmap::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A repaint is enough: paintEvent puts the palette and the font in the key, so a change there
  // redraws the pixmap.
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange)
    update();
}

QPixmap ActivityHeatmap::paintGrid(const Key& key) const {
  // Eight weeks need 152 pixels even if the widget is narrower; on a wider one the spare pixels
  // give the last month label more room.
  const int areaWidth = std::max(kHeatmapPitch * key.weeks, width() - kHeatmapLabelColumn);
  // Allocated in device pixels; with the ratio set on the pixmap, the drawing below can use the
  // logical coordinates of the cells.
  QPixmap pixmap(QSize(areaWidth, kHeatmapHeight) * key.ratio);
  pixmap.setDevicePixelRatio(key.ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = key.palette;
  const QFont monthFont = uiFont(10.5);
  const double labelTop = std::min<double>(kHeatmapHeight - 14, 138);
  QColor hatch = p.chip;
  hatch.setAlphaF(hatch.alphaF() * 0.9);
  for (const HeatmapCell& cell : heatmapCells(key.insights, key.today, key.start, key.weeks)) {
    const QRectF& r = cell.rect;
    switch (cell.kind) {
      case HeatmapCell::Kind::future:
        painter.setPen(QPen(p.chip, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(r.adjusted(0.5, 0.5, -0.5, -0.5), 3.5, 3.5);
        break;
      case HeatmapCell::Kind::hatched: {
        painter.save();
        QPainterPath clip;
        clip.addRoundedRect(r, 3.5, 3.5);
        painter.setClipPath(clip);
        painter.setPen(QPen(hatch, 1.2));
        // The diagonals start one square's width left of the cell so that the top left corner is
        // covered too. The clip trims them to the rounded square, and restore() lifts it before
        // the next cell.
        for (double a = -kHeatmapSquare; a < kHeatmapSquare; a += 4)
          painter.drawLine(QPointF(r.left() + a, r.bottom()),
                           QPointF(r.left() + a + kHeatmapSquare, r.top()));
        painter.restore();
        break;
      }
      case HeatmapCell::Kind::filled:
        painter.setPen(Qt::NoPen);
        painter.setBrush(p.heat[cell.level]);
        painter.drawRoundedRect(r, 3.5, 3.5);
        break;
    }
    if (!cell.monthLabel.isEmpty()) {
      painter.setFont(monthFont);
      painter.setPen(p.muted);
      painter.drawText(QRectF(r.left(), labelTop, 40, 14), Qt::AlignLeft | Qt::AlignTop,
                       cell.monthLabel);
    }
  }
  return pixmap;
}

void ActivityHeatmap::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setFont(uiFont(10));
  painter.setPen(p.muted);
  for (int j = 0; j < 7; ++j)
    painter.drawText(QRectF(0, kHeatmapPitch * j, kHeatmapLabelColumn, kHeatmapPitch),
                     Qt::AlignLeft | Qt::AlignVCenter, QString::fromLatin1(kWeekdays[j]));

  const QDateTime now = now_.isValid() ? now_ : QDateTime::currentDateTime();
  Key key{insights_, dayOf(now),         heatmapStartDay(insights_, start_), weeks(), p,
          font(),    devicePixelRatioF()};
  // The key holds the day, not the time, so a later moment of the same day with equal insights
  // reuses the pixmap. The width test catches widening within one week count: from 600 to 605
  // pixels it stays 30 weeks, but the area grows from 578 to 583.
  if (!cachedKey_ || !(*cachedKey_ == key) ||
      cached_.width() / cached_.devicePixelRatio() < width() - kHeatmapLabelColumn) {
    cached_ = paintGrid(key);
    cachedKey_ = std::move(key);
  }
  painter.drawPixmap(QPointF(kHeatmapLabelColumn, 0), cached_);
}

// ---------------------------------------------------------------------------------------

HeatmapLegend::HeatmapLegend(QWidget* parent) : QWidget(parent) {
  setFont(uiFont(13));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize HeatmapLegend::sizeHint() const {
  const QFontMetricsF fm(font());
  // The terms mirror the steps of x in paintEvent: 8 after "Less", four squares of 14 with a gap
  // of 5, then 3 more so that "More" also stands 8 away. Change both together.
  const double w = fm.horizontalAdvance(QStringLiteral("Less")) + 8 + 4 * (14 + 5) + 3 +
                   fm.horizontalAdvance(QStringLiteral("More"));
  return QSize(static_cast<int>(std::ceil(w)) + 1,
               std::max(14, static_cast<int>(std::ceil(fm.height()))));
}

void HeatmapLegend::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setFont(font());
  painter.setPen(p.muted);
  const QFontMetricsF fm(font());
  double x = 0;
  const QString less = QStringLiteral("Less");
  painter.drawText(QRectF(x, 0, fm.horizontalAdvance(less) + 1, height()), Qt::AlignVCenter, less);
  x += fm.horizontalAdvance(less) + 8;
  painter.setPen(Qt::NoPen);
  for (std::size_t i = 1; i < p.heat.size(); ++i) {
    painter.setBrush(p.heat[i]);
    painter.drawRoundedRect(QRectF(x, (height() - 14) / 2.0, 14, 14), 3, 3);
    x += 14 + 5;
  }
  x += 3;
  painter.setPen(p.muted);
  painter.drawText(QRectF(x, 0, width() - x, height()), Qt::AlignVCenter, QStringLiteral("More"));
}

}  // namespace tavisor
