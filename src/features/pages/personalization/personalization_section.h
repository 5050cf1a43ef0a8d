#pragma once

#include "core/account/app_category.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QWidget>

namespace tavisor {

class Consumer;
class PaletteLabel;
class PersonalizationChart;
class PillButton;
class ProviderScope;
class SettingRow;
class TavisorDropdown;
class ToggleSwitch;

// The question before what was learned is erased: "Cancel" or "Reset".
class ResetQuestion : public QWidget {
  Q_OBJECT

 public:
  explicit ResetQuestion(QWidget* parent = nullptr);
  bool answeredYes() const { return yes_; }

 signals:
  void answered();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool yes_ = false;
};

// The Personalization section of the settings dialog: the overall score with the chart, one
// row per kind of app with what was learned there, its score and its tone, the switch of
// word suggestions and the reset of what was learned.
class PersonalizationSection : public QWidget {
  Q_OBJECT

 public:
  explicit PersonalizationSection(ProviderScope& scope, QWidget* parent = nullptr);

  // Asks first; erases only on yes.
  QCoro::Task<void> confirmReset();

 private:
  struct CategoryRow {
    AppCategory category;
    SettingRow* row;
    PaletteLabel* score;  // null for other
    TavisorDropdown* tone;
  };
  void refresh();

  Consumer* consumer_;
  PersonalizationChart* chart_;
  PaletteLabel* overall_;
  PaletteLabel* hint_;
  QList<CategoryRow> rows_;
  ToggleSwitch* suggestions_;
  SettingRow* suggestionsRow_;
  PillButton* reset_;
};

}  // namespace tavisor
