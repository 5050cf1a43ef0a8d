#pragma once

#include "features/state/dashboard/insights.h"
#include "platform/ui/tavisor_palette.h"

#include <QPixmap>
#include <QWidget>

#include <optional>

namespace tavisor {

inline constexpr int kHeatmapHeight = 155;
inline constexpr int kHeatmapLabelColumn = 22;
inline constexpr int kHeatmapPitch = 19;
inline constexpr int kHeatmapSquare = 15;

// How many weeks fit in a width: 8 to 53.
int heatmapWeeks(int width);

// One day's square in the painting area (right of the weekday letters).
struct HeatmapCell {
  enum class Kind { future, hatched, filled };
  QDate day;
  QRectF rect;
  Kind kind = Kind::filled;
  int level = 0;
  QString monthLabel;  // the month's short name on its first day, else empty

  bool operator==(const HeatmapCell&) const = default;
};

// The first day drawn as activity: the account's creation day, or while that is unknown the
// earliest day with activity (so activity never hides behind a missing creation time).
std::optional<QDate> heatmapStartDay(const Insights& insights,
                                     const std::optional<QDateTime>& start);

// The squares of `weeks` columns, oldest first, the current week (Sunday on top) last.
QList<HeatmapCell> heatmapCells(const Insights& insights, const QDate& today,
                                const std::optional<QDate>& startDay, int weeks);

// The last weeks of dictation as a calendar of coloured squares.
class ActivityHeatmap : public QWidget {
  Q_OBJECT

 public:
  explicit ActivityHeatmap(QWidget* parent = nullptr);
  void setInputs(const Insights& insights, const QDateTime& now,
                 const std::optional<QDateTime>& start);
  int weeks() const { return heatmapWeeks(width()); }
  QSize sizeHint() const override { return QSize(22 + 53 * kHeatmapPitch, kHeatmapHeight); }
  QSize minimumSizeHint() const override { return QSize(0, kHeatmapHeight); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  struct Key {
    Insights insights;
    QDate today;
    std::optional<QDate> start;
    int weeks = 0;
    TavisorPalette palette;
    QFont font;
    qreal ratio = 1;
    bool operator==(const Key&) const = default;
  };
  void updateLabel();
  QPixmap paintGrid(const Key& key) const;

  Insights insights_;
  QDateTime now_;
  std::optional<QDateTime> start_;
  std::optional<Key> cachedKey_;
  QPixmap cached_;
};

// "Less", the four activity colours, "More".
class HeatmapLegend : public QWidget {
  Q_OBJECT

 public:
  explicit HeatmapLegend(QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tavisor
