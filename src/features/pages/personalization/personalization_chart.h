#pragma once

#include "features/state/personalization/personalization_report.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace tavisor {

// A score as a percentage: one decimal below 10, none from 10 on, halves rounded up, no
// trailing ".0" ("7.2%", "75%"). A score that is not a finite number reads "—".
QString formatPercent(double score);

// The five category scores as a polar area chart: one wedge per category, clockwise from
// twelve o'clock, each filled in the accent from the centre so that its area grows with the
// score, over the full wedge in the border colour; a dot at the centre.
class PersonalizationChart : public QWidget {
  Q_OBJECT

 public:
  explicit PersonalizationChart(const std::optional<PersonalizationReport>& report,
                                QWidget* parent = nullptr);
  // Five zeros without a report.
  void setReport(const std::optional<PersonalizationReport>& report);
  const QList<double>& values() const { return values_; }

  // The radius of the accent wedge of a score in a chart of radius `full`: none for a score
  // of 0 or less or one that is not a number, else at least 5.
  static std::optional<double> wedgeRadius(double score, double full);

 protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  QList<double> values_;
};

}  // namespace tavisor
