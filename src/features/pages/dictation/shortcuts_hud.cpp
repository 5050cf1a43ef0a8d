/*
 * Lays out and paints a card of shortcut rows. setContent stores the content and asks for a new
 * size and a repaint. Geometry is computed on demand: chipsTop places the first chip, chipRect
 * stacks the rows below it, and keyCapRects walks the keys inside a chip. paintEvent draws from
 * those rectangles, while sizeHint adds up the same spacings itself, so a change of spacing in one
 * has to be matched in the other.
 */
#include "features/pages/dictation/shortcuts_hud.h"

#include <QPainter>

#include <cmath>

namespace tavisor {

using namespace pill;

namespace {

constexpr qreal kPadX = 20;
constexpr qreal kPadY = 16;
constexpr qreal kHeaderIcon = 16;
constexpr qreal kHeaderGap = 8;
constexpr qreal kTitleGap = 6;
constexpr qreal kSubtitleGap = 14;
constexpr qreal kChipRadius = 9;
constexpr qreal kChipPadX = 14;
constexpr qreal kChipPadY = 10;
constexpr qreal kChipGap = 6;
constexpr qreal kLabelGap = 12;
constexpr qreal kCapRadius = 6;
constexpr qreal kCapPadX = 9;
constexpr qreal kCapPadY = 4;
constexpr qreal kCapGap = 6;

const TextStyle kTitleStyle = kTitleSmall.withWeight(600);
constexpr TextStyle kLabelStyle{14, 400, 0, 20};
constexpr TextStyle kCapStyle{12, 400, 0, 16};

qreal capHeight() {
  return kCapStyle.lineHeight + 2 * kCapPadY;
}

qreal chipHeight() {
  // The taller of label and cap decides: a cap is 16 + 2 * 4 = 24 against a label line of 20, so a
  // chip is 24 + 2 * 10 = 44 high.
  return std::max(kLabelStyle.lineHeight, capHeight()) + 2 * kChipPadY;
}

}  // namespace

QString ShortcutsHud::subtitleFor(const QString& fnKey) {
  // With "Fn" this gives the same text as kSubtitle, so the two wordings have to change together.
  return QStringLiteral("Press once to speak. Press ") + fnKey +
         QStringLiteral(" again to finish.");
}

ShortcutsHud::ShortcutsHud(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("shortcutsHud"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ShortcutsHud::setContent(const QList<ShortcutRow>& rows, const QString& title,
                              const QString& subtitle) {
  if (rows == rows_ && title == title_ && subtitle == subtitle_)
    return;
  rows_ = rows;
  title_ = title;
  subtitle_ = subtitle;
  // The size policy is Fixed, so the layout has to be told that sizeHint may have changed; update
  // alone would repaint at the old size.
  updateGeometry();
  update();
}

SurfaceShadow ShortcutsHud::surfaceShadow() const {
  return {kRadius, withOpacity(0xFF000000, 0.4), 10, 28};
}

qreal ShortcutsHud::chipsTop() const {
  return kPadY + std::max(kHeaderIcon, kTitleStyle.lineHeight) + kTitleGap + kBodySmall.lineHeight +
         kSubtitleGap;
}

QRectF ShortcutsHud::chipRect(int row) const {
  // Rows repeat every 44 + 6 = 50, so row 2 starts 100 below chipsTop. The width follows the
  // widget's current width, not sizeHint.
  return QRectF(kPadX, chipsTop() + row * (chipHeight() + kChipGap), width() - 2 * kPadX,
                chipHeight());
}

QList<QRectF> ShortcutsHud::keyCapRects(int row) const {
  QList<QRectF> caps;
  // A row outside the list gives an empty list rather than an out-of-range read of rows_.
  if (row < 0 || row >= rows_.size())
    return caps;
  const QRectF chip = chipRect(row);
  // Caps start at a fixed column, 20 + 14 + 128 + 12 = 174 from the card's left edge, whatever the
  // label's length, so they line up across rows.
  qreal x = chip.left() + kChipPadX + kLabelSlot + kLabelGap;
  const qreal top = chip.top() + (chip.height() - capHeight()) / 2;
  for (const QString& key : rows_[row].keys()) {
    const qreal w = std::ceil(textWidth(kCapStyle, key)) + 2 * kCapPadX;
    caps << QRectF(x, top, w, capHeight());
    x += w + kCapGap;
  }
  return caps;
}

QSize ShortcutsHud::sizeHint() const {
  qreal content = std::max(kHeaderIcon + kHeaderGap + textWidth(kTitleStyle, title_),
                           textWidth(kBodySmall, subtitle_));
  for (const ShortcutRow& row : rows_) {
    // Must cover what keyCapRects lays out, hence the same rounding of cap widths. The gap is
    // counted after the last key too.
    qreal w = 2 * kChipPadX + kLabelSlot + kLabelGap;
    for (const QString& key : row.keys())
      w += std::ceil(textWidth(kCapStyle, key)) + 2 * kCapPadX + kCapGap;
    content = std::max(content, w);
  }
  const qreal chips = rows_.size() * (chipHeight() + kChipGap);
  const qreal height = chipsTop() + chips + kPadY;
  return QSize(int(std::ceil(content + 2 * kPadX)), int(std::ceil(height)));
}

void ShortcutsHud::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kPanelFill));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);

  const qreal headerHeight = std::max(kHeaderIcon, kTitleStyle.lineHeight);
  const QRectF header(kPadX, kPadY, width() - 2 * kPadX, headerHeight);
  drawIcon(painter, QRectF(header.left(), header.top(), kHeaderIcon, headerHeight), Icon::soundWave,
           kHeaderIcon, withOpacity(0xFFFFFFFF, 0.7));
  drawLine(painter, header.adjusted(kHeaderIcon + kHeaderGap, 0, 0, 0), kTitleStyle, Qt::white,
           title_);
  drawLine(painter,
           QRectF(kPadX, header.bottom() + kTitleGap, width() - 2 * kPadX, kBodySmall.lineHeight),
           kBodySmall, withOpacity(0xFFFFFFFF, 0.6), subtitle_);

  for (int row = 0; row < rows_.size(); ++row) {
    const QRectF chip = chipRect(row);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor::fromRgba(kRowChipFill));
    painter.drawRoundedRect(chip, kChipRadius, kChipRadius);
    drawLine(painter, QRectF(chip.left() + kChipPadX, chip.top(), kLabelSlot, chip.height()),
             kLabelStyle, Qt::white, rows_[row].label());
    // One rectangle per key, in key order, so k indexes both lists.
    const QList<QRectF> caps = keyCapRects(row);
    for (int k = 0; k < caps.size(); ++k) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(QColor::fromRgba(kKeyCapFill));
      painter.drawRoundedRect(caps[k], kCapRadius, kCapRadius);
      drawLine(painter, caps[k], kCapStyle, Qt::white, rows_[row].keys()[k], Qt::AlignHCenter);
    }
  }
}

}  // namespace tavisor
