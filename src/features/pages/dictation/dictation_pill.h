#pragma once

#include "core/dictation/pill_model.h"
#include "features/pages/dictation/pill_style.h"

#include <QAbstractButton>
#include <QWidget>

#include <array>

class QVariantAnimation;

namespace tavisor {

class IconBadge;
class LanguageBadge;
class SpectrumBars;

// A round button of the pill: a filled circle with an icon.
class PillIconButton : public QAbstractButton {
  Q_OBJECT

 public:
  static constexpr int kDiameter = 40;
  static constexpr qreal kIconSize = 21;

  PillIconButton(pill::Icon icon, QColor fill, QColor iconColor, const QString& toolTip,
                 QWidget* parent = nullptr);

  pill::Icon icon() const { return icon_; }
  QSize sizeHint() const override { return QSize(kDiameter, kDiameter); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

 private:
  pill::Icon icon_;
  QColor fill_;
  QColor iconColor_;
};

// The pill's status: an icon (or a spinning ring while processing), a 10-point gap and the
// text, on a second line where one does not hold it, cut with an ellipsis only when two
// lines do not either.
class PillStatus : public QWidget {
  Q_OBJECT

 public:
  static constexpr qreal kIconSize = 16;
  static constexpr qreal kSpinnerSize = 14;
  static constexpr qreal kGap = 10;

  explicit PillStatus(QWidget* parent = nullptr);

  // A spinner when `icon` is none.
  void setFace(std::optional<pill::Icon> icon, QColor iconColor, QString text, QColor textColor);

  const QString& text() const { return text_; }
  QColor textColor() const { return textColor_; }
  std::optional<pill::Icon> icon() const { return icon_; }
  bool spinning() const;

  static constexpr int kMaxLines = 2;

  // The icon, the gap and the whole text on one line.
  qreal naturalWidth() const;
  // The text's lines as drawn at the current width.
  QStringList shownLines() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void followSpinner();

  std::optional<pill::Icon> icon_;
  QColor iconColor_;
  QString text_;
  QColor textColor_;
  QVariantAnimation* spin_;
};

// The dark capsule of a dictation: Cancel at the left, Finish at the right and between
// them the spectrum with its badges while listening, or a status. 52 high and, listening,
// at most 320 wide; a status grows as wide as the overlay lets it, so that a message is
// read whole, and then wraps. The middle shrinks first.
class DictationPill : public QWidget, public pill::ShadowedSurface {
  Q_OBJECT

 public:
  static constexpr int kHeight = 52;
  static constexpr int kMaxWidth = 320;
  // The widest a status face gets: the overlay's limit less the room of the pill's shadow.
  static int maxStatusWidth();
  static constexpr qreal kRadius = 26;
  static constexpr int kPadding = 6;
  static constexpr int kGap = 12;
  static constexpr int kBarsWidth = 70;
  static constexpr int kBarsHeight = 22;
  static constexpr int kBadgeGap = 10;

  // The text style of the status faces: 13 points.
  static constexpr pill::TextStyle kStatusStyle{13, 400, 0, 18};

  explicit DictationPill(QWidget* parent = nullptr);

  void setModel(const PillModel& model);
  const PillModel& model() const { return model_; }

  // The room between the two buttons.
  QRect middleRect() const;

  PillIconButton* cancelButton() const { return cancel_; }
  PillIconButton* finishButton() const { return finish_; }
  SpectrumBars* bars() const { return bars_; }
  LanguageBadge* languageBadge() const { return language_; }
  IconBadge* autopilotBadge() const { return autopilot_; }
  IconBadge* selectionBadge() const { return selection_; }
  PillStatus* status() const { return status_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The capsule's width limit for the current face.
  int maxWidth() const;

  // The capsule's shadow, painted by the container.
  pill::SurfaceShadow surfaceShadow() const override;

 signals:
  void cancelClicked();
  void finishClicked();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void applyModel();
  void relayout();
  int middleNaturalWidth() const;
  // The buttons, the gaps and the middle's whole content.
  int naturalWidth() const;
  // In the order they follow the bars: language, Autopilot, Selection.
  std::array<QWidget*, 3> badges() const;
  bool badgeWanted(const QWidget* badge) const;
  int fullWidthOf(const QWidget* badge) const;

  PillModel model_;
  PillIconButton* cancel_;
  PillIconButton* finish_;
  SpectrumBars* bars_;
  LanguageBadge* language_;
  IconBadge* autopilot_;
  IconBadge* selection_;
  PillStatus* status_;
};

}  // namespace tavisor
