/*
 * Paints the two small chips, one with a language code and one with an icon and a word. Both have
 * a fixed size policy, so a layout gives them exactly what sizeHint() asks for. The setters
 * therefore compare first, then store the new state, announce the new size and repaint. Measuring
 * and drawing share the same text styles and paddings, which keeps the text within the size that
 * was asked for.
 */
#include "features/pages/dictation/pill_badges.h"

#include <QPainter>

#include <cmath>

namespace tavisor {

namespace {

using namespace pill;

constexpr qreal kRadius = 8;

// Plain const, because withWeight() is not a constexpr function.
const TextStyle kLanguageStyle = kLabelSmall.withWeight(700);
constexpr qreal kLanguagePadX = 8;
constexpr qreal kLanguagePadY = 3;

// 11.5 points; the face has whole pixel sizes only, so it draws at 12.
constexpr TextStyle kIconBadgeStyle{11.5, 600, 0, 14};
constexpr qreal kIconBadgeIcon = 12;
constexpr qreal kIconBadgeGap = 3;
constexpr qreal kIconBadgePadX = 7;
constexpr qreal kIconBadgePadY = 2;

}  // namespace

LanguageBadge::LanguageBadge(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void LanguageBadge::setLanguage(const std::optional<LanguageChoice>& language) {
  if (language == language_)
    return;
  language_ = language;
  // The code or its absence changes the width, and without this call the layout would keep the old
  // size.
  updateGeometry();
  update();
}

QString LanguageBadge::text() const {
  return language_ ? language_->code().toUpper() : QString();
}

QSize LanguageBadge::sizeHint() const {
  if (!language_)
    return QSize(0, 0);
  const qreal w = textWidth(kLanguageStyle, text()) + 2 * kLanguagePadX;
  // The style's line height sets the height: 16 + 2 * 3 = 22 pixels, whatever the font's own
  // metrics are.
  const qreal h = kLanguageStyle.lineHeight + 2 * kLanguagePadY;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void LanguageBadge::paintEvent(QPaintEvent*) {
  if (!language_)
    return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(withOpacity(kPrimary, 0.18));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  drawLine(painter, QRectF(rect()), kLanguageStyle, QColor::fromRgba(kPrimary), text(),
           Qt::AlignHCenter);
}

IconBadge::IconBadge(Icon icon, QString text, QColor fill, QWidget* parent)
    : QWidget(parent), icon_(icon), text_(std::move(text)), fill_(fill) {
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

IconBadge* IconBadge::autopilot(QWidget* parent) {
  return new IconBadge(Icon::bolt, QStringLiteral("Autopilot"), withOpacity(kAccent, 0.25), parent);
}

IconBadge* IconBadge::selection(QWidget* parent) {
  return new IconBadge(Icon::edit, QStringLiteral("Selection"), withOpacity(0xFFFFFFFF, 0.18),
                       parent);
}

void IconBadge::setCompact(bool compact) {
  if (compact == compact_)
    return;
  compact_ = compact;
  updateGeometry();
  update();
}

int IconBadge::fullWidth() const {
  // Everything but the word comes to 2 * 7 + 12 + 3 = 29 pixels; rounding up keeps a fractional
  // text width from being cut.
  return int(std::ceil(2 * kIconBadgePadX + kIconBadgeIcon + kIconBadgeGap +
                       textWidth(kIconBadgeStyle, text_)));
}

int IconBadge::compactWidth() const {
  return int(std::ceil(2 * kIconBadgePadX + kIconBadgeIcon));
}

QSize IconBadge::sizeHint() const {
  // The taller of icon and text line decides, here max(12, 14) + 2 * 2 = 18, so both forms have
  // the same height.
  const qreal h = 2 * kIconBadgePadY + std::max(kIconBadgeIcon, kIconBadgeStyle.lineHeight);
  return QSize(compact_ ? compactWidth() : fullWidth(), int(std::ceil(h)));
}

void IconBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill_);
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  const QRectF iconBox(kIconBadgePadX, 0, kIconBadgeIcon, height());
  drawIcon(painter, iconBox, icon_, kIconBadgeIcon, Qt::white);
  if (compact_)
    return;
  const qreal textLeft = iconBox.right() + kIconBadgeGap;
  // The text starts at 7 + 12 + 3 = 22. The extra pixel makes the box slightly wider than the
  // measured word, so that rounding does not make drawLine() shorten it to an ellipsis.
  drawLine(painter, QRectF(textLeft, 0, width() - textLeft - kIconBadgePadX + 1, height()),
           kIconBadgeStyle, Qt::white, text_);
}

}  // namespace tavisor
