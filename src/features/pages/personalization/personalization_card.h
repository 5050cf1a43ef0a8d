#pragma once

#include "features/state/personalization/personalization_report.h"

#include <state/provider.h>

#include <QWidget>

#include <functional>
#include <optional>

namespace tavisor {

class Metric;
class PaletteLabel;
class PersonalizationChart;
class PillButton;

// Opens the settings dialog on its Personalization section over the window of `context`.
// The application installs it together with the dialog; without it "View report" is
// disabled.
using ReportOpener = std::function<void(QWidget* context)>;
inline const Provider<ReportOpener> reportOpenerProvider(QStringLiteral("reportOpenerProvider"),
                                                         [](Ref) { return ReportOpener(); });

// The home page's card of what personalization learned: the overall score, the chart of
// the categories and "View report".
class PersonalizationCard : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kHeight = 190;

  PersonalizationCard(const std::optional<PersonalizationReport>& report,
                      std::function<void()> onViewReport, QWidget* parent = nullptr);
  void setReport(const std::optional<PersonalizationReport>& report);
  // None disables the button.
  void setOnViewReport(std::function<void()> onViewReport);

  Metric* score() const { return score_; }
  PersonalizationChart* chart() const { return chart_; }
  PaletteLabel* hint() const { return hint_; }
  PillButton* viewReport() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Metric* score_;
  PaletteLabel* hint_;
  PillButton* button_;
  PersonalizationChart* chart_;
};

}  // namespace tavisor
