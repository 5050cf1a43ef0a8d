#pragma once

#include "core/dictation/pill_model.h"
#include "features/pages/dictation/pill_style.h"

#include <QList>
#include <QWidget>

#include <optional>

namespace tavisor {

// One row's meaning: a language, or none for "As spoken" (no translation).
using LanguageOption = std::optional<LanguageChoice>;

// The card above the pill that picks the running dictation's translation target: a row for
// no translation and one for each of the first three languages. It takes the keyboard
// focus when shown; arrows move the highlight (wrapping), Enter picks it, 1 to 3 pick their
// row, Escape asks to dismiss. It never closes itself: its owner stops showing it.
class LanguageDropdown : public QWidget, public pill::ShadowedSurface {
  Q_OBJECT

 public:
  static constexpr int kMaxWidth = 320;
  static constexpr qreal kRadius = 14;
  static constexpr int kMaxLanguages = 3;

  explicit LanguageDropdown(QWidget* parent = nullptr);

  // Starts again from the initial highlight.
  void setLanguages(const QList<LanguageChoice>& languages,
                    const std::optional<LanguageChoice>& selected);

  const QList<LanguageOption>& options() const { return options_; }
  const std::optional<LanguageChoice>& selected() const { return selected_; }
  // The highlighted row, worked out when first needed.
  int highlighted() const;
  // Row k's rectangle, in the dropdown's coordinates.
  QRect rowRect(int row) const;
  // The row that carries the check mark, or -1.
  int checkedRow() const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  pill::SurfaceShadow surfaceShadow() const override;

  // The initial highlight: 0 without a selected language, else 1 + its place among the
  // first three (0 when it is not among them).
  static int initialHighlight(const QList<LanguageOption>& options,
                              const std::optional<LanguageChoice>& selected);

 signals:
  void picked(const std::optional<LanguageChoice>& language);
  void dismissed();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  void pick(int row);
  void setHighlight(int row);
  int rowAt(const QPoint& pos) const;
  int headerHeight() const;

  QList<LanguageOption> options_;
  std::optional<LanguageChoice> selected_;
  mutable std::optional<int> highlighted_;
  int pressedRow_ = -1;
};

}  // namespace tavisor
