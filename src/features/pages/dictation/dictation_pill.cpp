/*
 * Draws the dictation pill and lays it out: a capsule with a button at each end and, between them,
 * either the spectrum bars with their badges or a status line. A new model enters through
 * setModel, which hands bare level changes straight to the bars and sends other changes through
 * applyModel; that fills the children first and then calls relayout, which reads their sizes. The
 * width limit depends on the phase, so the size hint, the layout and the painting all take it from
 * maxWidth.
 */
#include "features/pages/dictation/dictation_pill.h"

#include "features/pages/dictation/pill_badges.h"
#include "platform/ui/spectrum_bars.h"

#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>

#include <cmath>

namespace tavisor {

using namespace pill;

namespace {

// Shared by surfaceShadow and maxStatusWidth, so that the shadow handed to the container and the
// room kept free for it cannot drift apart.
SurfaceShadow pillShadow() {
  return {DictationPill::kRadius, withOpacity(0xFF000000, 0.45), 8, 24};
}

}  // namespace

PillIconButton::PillIconButton(Icon icon, QColor fill, QColor iconColor, const QString& toolTip,
                               QWidget* parent)
    : QAbstractButton(parent), icon_(icon), fill_(fill), iconColor_(iconColor) {
  setToolTip(toolTip);
  setAccessibleName(toolTip);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::NoFocus);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kDiameter, kDiameter);
}

// Only the disc takes clicks, not the corners of the square widget. The centre is (20, 20), so a
// press at (2, 2) is about 25.5 away, beyond the radius of 20, and misses.
bool PillIconButton::hitButton(const QPoint& pos) const {
  const QPointF d = QPointF(pos) - QRectF(rect()).center();
  return std::hypot(d.x(), d.y()) <= kDiameter / 2.0;
}

void PillIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(isDown() ? fill_.darker(115) : fill_);
  painter.drawEllipse(QRectF(rect()));
  drawIcon(painter, QRectF(rect()), icon_, kIconSize, iconColor_);
}

PillStatus::PillStatus(QWidget* parent) : QWidget(parent), spin_(new QVariantAnimation(this)) {
  setAttribute(Qt::WA_TranslucentBackground);
  spin_->setStartValue(0.0);
  spin_->setEndValue(360.0);
  spin_->setDuration(1000);
  spin_->setLoopCount(-1);
  connect(spin_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void PillStatus::setFace(std::optional<Icon> icon, QColor iconColor, QString text,
                         QColor textColor) {
  icon_ = icon;
  iconColor_ = iconColor;
  text_ = std::move(text);
  textColor_ = textColor;
  // Reads icon_, so it comes after the assignments. On a hidden widget it starts nothing;
  // showEvent makes up for that.
  followSpinner();
  update();
}

bool PillStatus::spinning() const {
  return spin_->state() == QAbstractAnimation::Running;
}

// Having no icon means that the ring is the face. A ring already turning is left alone, so setting
// the processing face again does not jerk it back to the start.
void PillStatus::followSpinner() {
  // The ring turns only while it is on screen.
  if (!icon_ && isVisible()) {
    if (!spinning())
      spin_->start();
  } else {
    spin_->stop();
  }
}

void PillStatus::showEvent(QShowEvent*) {
  followSpinner();
}

void PillStatus::hideEvent(QHideEvent*) {
  // Stopped outright and not through followSpinner, because Qt also sends this event when the
  // window is minimised, while isVisible() still answers true.
  spin_->stop();
}

qreal PillStatus::naturalWidth() const {
  return kIconSize + kGap + textWidth(DictationPill::kStatusStyle, text_);
}

QStringList PillStatus::shownLines() const {
  return wrapLines(DictationPill::kStatusStyle, text_, width() - (kIconSize + kGap), kMaxLines);
}

void PillStatus::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF iconBox(0, 0, kIconSize, height());
  if (icon_) {
    drawIcon(painter, iconBox, *icon_, kIconSize, iconColor_);
  } else {
    // The spinner's ring, 14 across with a 2-point stroke, inside the 16-point slot.
    const qreal inset = (kSpinnerSize - 2) / 2;
    const QPointF c = iconBox.center();
    // The square is 12 across: the stroke reaches one point beyond it on either side, which makes
    // 14.
    const QRectF ring(c.x() - inset, c.y() - inset, 2 * inset, 2 * inset);
    QPen pen(iconColor_, 2);
    pen.setCapStyle(Qt::RoundCap);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    const double angle = spin_->currentValue().toDouble();
    // drawArc counts sixteenths of a degree anticlockwise, so the minus sign turns the ring
    // clockwise. The arc spans three quarters of the circle.
    painter.drawArc(ring, int(-angle * 16), 270 * 16);
  }
  const qreal left = kIconSize + kGap;
  const QStringList lines = shownLines();
  const qreal lineHeight = DictationPill::kStatusStyle.lineHeight;
  // The lines are centred as one block: at a height of 52, one line of 18 starts at 17 and two
  // start at 8.
  qreal top = (height() - lines.size() * lineHeight) / 2;
  for (const QString& line : lines) {
    drawLine(painter, QRectF(left, top, std::max<qreal>(0, width() - left), lineHeight),
             DictationPill::kStatusStyle, textColor_, line);
    top += lineHeight;
  }
}

DictationPill::DictationPill(QWidget* parent)
    : QWidget(parent),
      cancel_(new PillIconButton(Icon::close, QColor::fromRgba(kCancelFill), Qt::white,
                                 QStringLiteral("Cancel (Esc)"), this)),
      finish_(
          new PillIconButton(Icon::check, Qt::white, Qt::black, QStringLiteral("Finish"), this)),
      bars_(new SpectrumBars(this)),
      language_(new LanguageBadge(this)),
      autopilot_(IconBadge::autopilot(this)),
      selection_(IconBadge::selection(this)),
      status_(new PillStatus(this)) {
  setObjectName(QStringLiteral("dictationPill"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  cancel_->setObjectName(QStringLiteral("pillCancel"));
  finish_->setObjectName(QStringLiteral("pillFinish"));
  connect(cancel_, &QAbstractButton::clicked, this, &DictationPill::cancelClicked);
  connect(finish_, &QAbstractButton::clicked, this, &DictationPill::finishClicked);
  applyModel();
}

SurfaceShadow DictationPill::surfaceShadow() const {
  return pillShadow();
}

void DictationPill::setModel(const PillModel& model) {
  // Only the levels of a listening pill change with every frame: the bars repaint alone.
  if (model.phase() == PillPhase::listening && model_.phase() == PillPhase::listening &&
      model.target() == model_.target() && model.autopilot() == model_.autopilot() &&
      model.rewriting() == model_.rewriting()) {
    // This path skips the badges and the geometry, so whatever those read while listening must be
    // part of the comparison above. The message is left out because a listening pill does not show
    // it.
    model_ = model;
    bars_->setLevels(model.levels());
    return;
  }
  model_ = model;
  applyModel();
}

void DictationPill::applyModel() {
  const bool listening = model_.phase() == PillPhase::listening;
  bars_->setVisible(listening);
  bars_->setLevels(listening ? model_.levels() : QList<double>{});
  language_->setLanguage(listening ? model_.target() : std::nullopt);

  const QColor white = Qt::white;
  switch (model_.phase()) {
    case PillPhase::listening:
      break;
    case PillPhase::processing:
      // The label follows the two flags only; a message is never shown here.
      status_->setFace(std::nullopt, withOpacity(0xFFFFFFFF, 0.7),
                       model_.autopilot()   ? QStringLiteral("Autopilot…")
                       : model_.rewriting() ? QStringLiteral("Rewriting…")
                                            : QStringLiteral("Cleaning up…"),
                       white);
      break;
    case PillPhase::done:
      status_->setFace(Icon::checkCircle, QColor::fromRgba(kAccent), QStringLiteral("Pasted"),
                       white);
      break;
    case PillPhase::error:
      status_->setFace(Icon::error, QColor::fromRgba(kErrorRed),
                       model_.message().value_or(QStringLiteral("Something went wrong")),
                       QColor::fromRgba(kErrorRed));
      break;
    case PillPhase::notice:
      status_->setFace(Icon::bolt, QColor::fromRgba(kAccent), model_.message().value_or(QString()),
                       white);
      break;
  }
  status_->setVisible(!listening);
  updateGeometry();
  // Called directly as well, because a new face may leave the pill's size unchanged, and then no
  // resizeEvent would place the badges.
  relayout();
  update();
}

std::array<QWidget*, 3> DictationPill::badges() const {
  return {language_, autopilot_, selection_};
}

// Says what the model asks for, before room is considered. A badge that is neither the language
// nor the Autopilot one is taken for the Selection badge.
bool DictationPill::badgeWanted(const QWidget* badge) const {
  if (model_.phase() != PillPhase::listening)
    return false;
  if (badge == language_)
    return model_.target().has_value();
  return badge == autopilot_ ? model_.autopilot() : model_.rewriting();
}

int DictationPill::fullWidthOf(const QWidget* badge) const {
  if (badge == language_)
    return language_->sizeHint().width();
  return static_cast<const IconBadge*>(badge)->fullWidth();
}

int DictationPill::middleNaturalWidth() const {
  if (model_.phase() != PillPhase::listening)
    return int(std::ceil(status_->naturalWidth()));
  int width = kBarsWidth;
  for (QWidget* badge : badges()) {
    if (badgeWanted(badge))
      width += kBadgeGap + fullWidthOf(badge);
  }
  return width;
}

int DictationPill::maxStatusWidth() {
  const QMargins room = shadowRoom(pillShadow());
  return kOverlayMaxWidth - room.left() - room.right();
}

int DictationPill::naturalWidth() const {
  return 2 * kPadding + 2 * PillIconButton::kDiameter + 2 * kGap + middleNaturalWidth();
}

// A status whose whole content needs 250 gets a limit of 320, and one that needs 400 gets 400 if
// the overlay allows it. std::clamp requires maxStatusWidth() to be at least kMaxWidth.
int DictationPill::maxWidth() const {
  if (model_.phase() == PillPhase::listening)
    return kMaxWidth;
  // A status takes as much room as it is given up to 320, and past that only what its text
  // needs on one line, up to the overlay's limit.
  return std::clamp(naturalWidth(), kMaxWidth, maxStatusWidth());
}

QSize DictationPill::sizeHint() const {
  return QSize(std::min(maxWidth(), naturalWidth()), kHeight);
}

QSize DictationPill::minimumSizeHint() const {
  return QSize(2 * kPadding + 2 * PillIconButton::kDiameter + 2 * kGap, kHeight);
}

// In a wider widget the capsule is centred and the middle moves with it. At 400 wide while
// listening the offset is 40, so the middle starts at 40 + 58 = 98 and is 320 - 116 = 204 wide.
QRect DictationPill::middleRect() const {
  const int left = kPadding + PillIconButton::kDiameter + kGap;
  const int pillWidth = std::min(width(), maxWidth());
  const int right =
      (width() - pillWidth) / 2 + pillWidth - kPadding - PillIconButton::kDiameter - kGap;
  const int offset = (width() - pillWidth) / 2;
  return QRect(offset + left, 0, std::max(0, right - offset - left), height());
}

void DictationPill::resizeEvent(QResizeEvent*) {
  relayout();
}

void DictationPill::relayout() {
  const int pillWidth = std::min(width(), maxWidth());
  const int offset = (width() - pillWidth) / 2;
  const int buttonTop = (kHeight - PillIconButton::kDiameter) / 2;
  cancel_->move(offset + kPadding, buttonTop);
  finish_->move(offset + pillWidth - kPadding - PillIconButton::kDiameter, buttonTop);

  const QRect middle = middleRect();
  status_->setGeometry(middle);
  bars_->setGeometry(middle.left(), (kHeight - kBarsHeight) / 2,
                     std::min(kBarsWidth, middle.width()), kBarsHeight);
  // Badges follow the bars. When they do not all fit, the Selection and then the Autopilot
  // badge show their icon alone; what still does not fit is left out, last first.
  QList<QWidget*> shown;
  for (QWidget* badge : badges()) {
    if (badgeWanted(badge))
      shown << badge;
  }
  // QRect::right() is the last column inside, hence the + 1. A 320-wide pill leaves 204 - 70 = 134
  // here; the room is negative when the middle is narrower than the bars.
  const int room = middle.right() + 1 - (middle.left() + kBarsWidth);
  auto widthOf = [&](QWidget* badge, bool compact) {
    if (badge == language_)
      return language_->sizeHint().width();
    auto* flag = static_cast<IconBadge*>(badge);
    return compact ? flag->compactWidth() : flag->fullWidth();
  };
  QList<bool> compact(shown.size(), false);
  auto total = [&] {
    int sum = 0;
    for (qsizetype k = 0; k < shown.size(); ++k)
      sum += kBadgeGap + widthOf(shown[k], compact[k]);
    return sum;
  };
  // The total is measured again after each step, so no more badges shrink than needed. Say the
  // room is 134, the language badge 50 and each flag 70 in full or 24 compact: 220 is too much, a
  // compact Selection gives 174, and a compact Autopilot then 128, which fits.
  for (qsizetype k = shown.size() - 1; k >= 0 && total() > room; --k) {
    if (shown[k] != language_)
      compact[k] = true;
  }
  // An empty list still totals 0, more than a negative room, so isEmpty() has to end the loop.
  // Both lists are cut together to keep their indexes matched.
  while (!shown.isEmpty() && total() > room) {
    shown.removeLast();
    compact.removeLast();
  }
  int x = middle.left() + kBarsWidth;
  // Goes through the unshown badges too, so that they are hidden and lose an earlier compact form.
  for (QWidget* badge : badges()) {
    const qsizetype k = shown.indexOf(badge);
    badge->setVisible(k >= 0);
    if (badge != language_)
      static_cast<IconBadge*>(badge)->setCompact(k >= 0 && compact[k]);
    if (k < 0)
      continue;
    const QSize size = badge->sizeHint();
    badge->setGeometry(x + kBadgeGap, (kHeight - size.height()) / 2, size.width(), size.height());
    x += kBadgeGap + size.width();
  }
}

void DictationPill::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const int pillWidth = std::min(width(), maxWidth());
  const QRectF capsule((width() - pillWidth) / 2.0, 0, pillWidth, kHeight);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kPillFill));
  painter.drawRoundedRect(capsule, kRadius, kRadius);
  // The one-point border, inside the capsule.
  QPen border(QColor::fromRgba(kPillBorder), 1);
  painter.setPen(border);
  painter.setBrush(Qt::NoBrush);
  // Moved half a point inwards, the stroke lies wholly within the fill; the radius shrinks by the
  // same half to keep the curves parallel.
  painter.drawRoundedRect(capsule.adjusted(0.5, 0.5, -0.5, -0.5), kRadius - 0.5, kRadius - 0.5);
}

}  // namespace tavisor
