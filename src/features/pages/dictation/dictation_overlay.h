#pragma once

#include "core/dictation/pill_model.h"

#include <QList>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace tavisor {

class DictationPill;
class LanguageDropdown;

// The pill with an optional control above it, laid out from top to bottom and aligned to
// the bottom: the language dropdown when it is open (else the above control, when there is
// one), a 10-point gap, then the pill.
class DictationOverlay : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kGap = 10;

  explicit DictationOverlay(QWidget* parent = nullptr);

  void setModel(const PillModel& model);
  void setLanguages(const QList<LanguageChoice>& languages);
  void setShowDropdown(bool show);
  // The control above the pill while the dropdown is closed; the overlay takes it over.
  // Null for none; the previous one is hidden, not deleted (its owner may show it again).
  void setAbove(QWidget* above);

  const PillModel& model() const;
  bool showsDropdown() const { return showDropdown_; }
  QWidget* above() const { return above_; }
  DictationPill* pill() const { return pill_; }
  LanguageDropdown* dropdown() const { return dropdown_; }
  // What stands above the pill now: the dropdown, the above control or null.
  QWidget* topControl() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 signals:
  void picked(const std::optional<LanguageChoice>& language);
  void dismissed();
  void cancelClicked();
  void finishClicked();

 protected:
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  void syncDropdown();

  DictationPill* pill_;
  LanguageDropdown* dropdown_;
  QPointer<QWidget> above_;
  QList<LanguageChoice> languages_;
  bool showDropdown_ = false;
};

}  // namespace tavisor
