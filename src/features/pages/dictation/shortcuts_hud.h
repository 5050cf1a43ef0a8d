#pragma once

#include "core/dictation/overlay_view_state.h"
#include "features/pages/dictation/pill_style.h"

#include <QList>
#include <QWidget>

namespace tavisor {

// The dark card that lists the dictation shortcuts, one chip a row: the row's label in a
// 128-point slot, then its keys as key caps in order.
class ShortcutsHud : public QWidget, public pill::ShadowedSurface {
  Q_OBJECT

 public:
  static constexpr qreal kRadius = 18;
  static constexpr int kLabelSlot = 128;

  inline static const QString kTitle = QStringLiteral("Tavisor shortcuts");
  inline static const QString kSubtitle =
      QStringLiteral("Press once to speak. Press Fn again to finish.");

  // The subtitle with fn named as the desktop names it.
  static QString subtitleFor(const QString& fnKey);

  explicit ShortcutsHud(QWidget* parent = nullptr);

  void setContent(const QList<ShortcutRow>& rows, const QString& title = kTitle,
                  const QString& subtitle = kSubtitle);
  const QList<ShortcutRow>& rows() const { return rows_; }
  const QString& subtitle() const { return subtitle_; }

  // Row k's chip and the key caps in it, in the card's coordinates.
  QRectF chipRect(int row) const;
  QList<QRectF> keyCapRects(int row) const;

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }
  pill::SurfaceShadow surfaceShadow() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  qreal chipsTop() const;

  QList<ShortcutRow> rows_;
  QString title_ = kTitle;
  QString subtitle_ = kSubtitle;
};

}  // namespace tavisor
