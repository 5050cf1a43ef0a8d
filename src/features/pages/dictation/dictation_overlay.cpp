/*
 * Stacks at most one control above the dictation pill: the language dropdown while it is switched
 * on, otherwise a widget handed in from outside. It has no QLayout, so relayout() sets the
 * geometry by hand and sizeHint() adds up the size to ask for; a change that can affect the size
 * calls updateGeometry() and then relayout(). Signals of the pill and the dropdown are passed on
 * to the host.
 */
#include "features/pages/dictation/dictation_overlay.h"

#include "features/pages/dictation/dictation_pill.h"
#include "features/pages/dictation/language_dropdown.h"

#include <QEvent>

namespace tavisor {

DictationOverlay::DictationOverlay(QWidget* parent)
    : QWidget(parent), pill_(new DictationPill(this)), dropdown_(new LanguageDropdown(this)) {
  setObjectName(QStringLiteral("dictationOverlay"));
  setAttribute(Qt::WA_TranslucentBackground);
  dropdown_->hide();
  connect(pill_, &DictationPill::cancelClicked, this, &DictationOverlay::cancelClicked);
  connect(pill_, &DictationPill::finishClicked, this, &DictationOverlay::finishClicked);
  connect(dropdown_, &LanguageDropdown::picked, this, &DictationOverlay::picked);
  connect(dropdown_, &LanguageDropdown::dismissed, this, &DictationOverlay::dismissed);
}

const PillModel& DictationOverlay::model() const {
  return pill_->model();
}

void DictationOverlay::setModel(const PillModel& model) {
  // The old size and target must be read before the pill takes the new model, or neither
  // comparison could show a change.
  const QSize before = pill_->sizeHint();
  const bool targetChanged = model.target() != pill_->model().target();
  pill_->setModel(model);
  if (targetChanged)
    syncDropdown();
  if (pill_->sizeHint() != before) {
    updateGeometry();
    relayout();
  }
}

void DictationOverlay::setLanguages(const QList<LanguageChoice>& languages) {
  if (languages == languages_)
    return;
  languages_ = languages;
  syncDropdown();
  updateGeometry();
  relayout();
}

void DictationOverlay::syncDropdown() {
  dropdown_->setLanguages(languages_, pill_->model().target());
}

void DictationOverlay::setShowDropdown(bool show) {
  if (show == showDropdown_)
    return;
  showDropdown_ = show;
  if (show)
    syncDropdown();
  updateGeometry();
  relayout();
}

void DictationOverlay::setAbove(QWidget* above) {
  if (above == above_)
    return;
  // The previous widget is hidden but remains a child; it is not deleted here.
  if (above_)
    above_->hide();
  above_ = above;
  if (above_ && above_->parentWidget() != this)
    above_->setParent(this);
  updateGeometry();
  relayout();
}

QWidget* DictationOverlay::topControl() const {
  if (showDropdown_)
    return dropdown_;
  return above_.data();
}

QSize DictationOverlay::sizeHint() const {
  const QSize pill = pill_->sizeHint();
  QWidget* top = topControl();
  if (!top)
    return pill;
  const QSize above = top->sizeHint();
  return QSize(std::max(pill.width(), above.width()), above.height() + kGap + pill.height());
}

bool DictationOverlay::event(QEvent* event) {
  // A control inside changed its size on its own.
  if (event->type() == QEvent::LayoutRequest) {
    updateGeometry();
    relayout();
  }
  return QWidget::event(event);
}

void DictationOverlay::resizeEvent(QResizeEvent*) {
  relayout();
}

void DictationOverlay::relayout() {
  const int w = width();
  const int pillHeight = DictationPill::kHeight;
  // The pill keeps to the bottom edge, so a taller overlay gains its room above it.
  const int pillTop = height() - pillHeight;
  pill_->setGeometry(0, pillTop, w, pillHeight);

  QWidget* top = topControl();
  // Visibility is settled together with the geometry, so the dropdown and the other control do not
  // show at once.
  dropdown_->setVisible(top == dropdown_);
  if (above_)
    above_->setVisible(top == above_);
  if (top) {
    const QSize hint = top->sizeHint();
    // A control 200 wide in an overlay of 300 gets x = 50; one wider than the overlay is cut to
    // its width.
    const int tw = std::min(w, hint.width());
    top->setGeometry((w - tw) / 2, pillTop - kGap - hint.height(), tw, hint.height());
  }
}

}  // namespace tavisor
