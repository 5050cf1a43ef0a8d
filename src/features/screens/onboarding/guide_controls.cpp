/*
 * Draws the controls of the setup guide: an accent button, muted body text, a status line and a
 * numbered step row. The setters mostly store state and ask for a repaint, and the paint methods
 * look the palette up again on every call. StatusLine splits its work: a child label shows the
 * text, while the widget itself paints the mark into the left margin that setStatus() leaves free.
 * Its timer is tied to both form and visibility, so each change of either has to pass through
 * follow(). StepRow draws from two independent flags, done for the circle and shown for the
 * background and weight.
 */
#include "features/screens/onboarding/guide_controls.h"

#include "platform/fonts/ui_fonts.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>

namespace tavisor {

namespace {

constexpr int kRowHeight = 40;
constexpr int kCircle = 24;
constexpr int kMarkGap = 10;

void paintCheck(QPainter& painter, const QRectF& circle, const QColor& ink) {
  QPainterPath check;
  const double s = circle.width();
  check.moveTo(circle.left() + s * 0.28, circle.top() + s * 0.52);
  check.lineTo(circle.left() + s * 0.44, circle.top() + s * 0.67);
  check.lineTo(circle.left() + s * 0.73, circle.top() + s * 0.36);
  QPen pen(ink, std::max(1.6, s * 0.1));
  pen.setCapStyle(Qt::RoundCap);
  pen.setJoinStyle(Qt::RoundJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawPath(check);
}

}  // namespace

AccentButton::AccentButton(const QString& label, std::function<void()> onPress, QWidget* parent)
    : PillButton(label, std::move(onPress), std::nullopt, true, parent) {}

void AccentButton::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // The ring is the accent too, so it stands apart from the fill by a gap.
  const bool ring = focusRingShown();
  // The fill gives up 3 pixels on each side for the ring, so the widget's size does not change
  // with focus: a 40 pixel high button has a fill of 39, or 33 with the ring.
  const QRectF box = ring ? outer.adjusted(3, 3, -3, -3) : outer;
  QColor fill = isEnabled() ? p.accent : p.chip;
  if (isDown())
    fill = lerpColor(fill, p.foreground, 0.2);
  else if (underMouse())
    fill = lerpColor(fill, p.foreground, 0.1);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
  if (ring)
    paintFocusRing(painter, outer, outer.height() / 2, p);
  painter.setPen(isEnabled() ? p.onAccent : p.muted);
  painter.setFont(font());
  painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}

PaletteLabel* guideBody(const QString& text, QWidget* parent) {
  auto* label = new PaletteLabel(text, &TavisorPalette::muted, uiFont(14.5), parent);
  label->setWordWrap(true);
  return label;
}

// ---------------------------------------------------------------------------------------

StatusLine::StatusLine(QWidget* parent) : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  label_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(14.5), this);
  label_->setWordWrap(true);
  // Text shorter than the mark would otherwise let the row shrink below the 24 pixels the circle
  // needs.
  label_->setMinimumHeight(kCircle);
  row->addWidget(label_, 1);
  spin_.setInterval(60);
  connect(&spin_, &QTimer::timeout, this, [this] {
    // Twelve steps of 30 degrees, one every 60 ms, make a full turn in 720 ms.
    angle_ = (angle_ + 30) % 360;
    update();
  });
}

void StatusLine::setStatus(Form form, const QString& text) {
  setStatus(form, text, QString());
}

void StatusLine::setStatus(Form form, const QString& lead, const QString& value) {
  form_ = form;
  lead_ = lead;
  value_ = value;
  label_->setText(lead);
  label_->setToolTip(value.isEmpty() ? QString() : lead + value);
  label_->setFont(uiFont(14.5, form == Form::done ? 600 : 400));
  label_->setColor(form == Form::done ? &TavisorPalette::foreground : &TavisorPalette::muted);
  // A note has no mark: its text starts where the line does.
  layout()->setContentsMargins(form == Form::note ? 0 : kCircle + kMarkGap, 0, 0, 0);
  // Font and margins have to be set before this, because fitValue() measures with both.
  fitValue();
  follow();
  update();
}

void StatusLine::fitValue() {
  if (value_.isEmpty())
    return;
  // The value is cut afresh from value_, not from the label's text, so a line that grows wider
  // gets its characters back. With a width of 300, a left margin of 34 and a lead of 90, the value
  // has 300 - 34 - 90 - 2 = 174 pixels.
  const QMargins margins = layout()->contentsMargins();
  const QFontMetrics metrics(label_->font());
  const int room =
      width() - margins.left() - margins.right() - metrics.horizontalAdvance(lead_) - 2;
  label_->setText(lead_ + metrics.elidedText(value_, Qt::ElideMiddle, std::max(0, room)));
}

void StatusLine::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  fitValue();
}

QString StatusLine::text() const {
  return label_->text();
}

void StatusLine::follow() {
  // isVisible() is also false while a parent is hidden, so a waiting line on a page out of sight
  // does not keep the timer running. The show and hide handlers call this again to restart or stop
  // it.
  if (form_ == Form::waiting && isVisible())
    spin_.start();
  else
    spin_.stop();
}

void StatusLine::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  follow();
}

void StatusLine::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  follow();
}

void StatusLine::paintEvent(QPaintEvent*) {
  if (form_ == Form::note)
    return;
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // Beside the text's first line, wherever the label, taller than its text when the row
  // stretches it, centres that text.
  const double line = QFontMetricsF(label_->font()).height();
  // In a label 40 high with one line of 20, the text starts at 10 and the 24 pixel mark at 10 +
  // (20 - 24) / 2 = 8. For wrapped text the smaller of text and line height counts, which keeps
  // the mark at the first line.
  const int measured = label_->heightForWidth(label_->width());
  const double text = measured > 0 ? std::min(label_->height(), measured) : label_->height();
  const double textTop = label_->y() + std::max(0.0, (label_->height() - text) / 2.0);
  const double top = textTop + (std::min(text, line) - kCircle) / 2.0;
  if (form_ == Form::done) {
    const QRectF circle(0, top, kCircle, kCircle);
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.accent);
    painter.drawEllipse(circle);
    paintCheck(painter, circle, p.onAccent);
    return;
  }
  const QRectF arc(4, top + 4, kCircle - 8, kCircle - 8);
  QPen pen(p.muted, 2);
  pen.setCapStyle(Qt::RoundCap);
  painter.setPen(pen);
  // drawArc() counts in sixteenths of a degree, anticlockwise, so the minus sign turns the spinner
  // clockwise. The 270 degree span leaves a quarter open, without which no turning would be seen.
  painter.drawArc(arc, -angle_ * 16, 270 * 16);
}

// ---------------------------------------------------------------------------------------

StepRow::StepRow(int number, const QString& title, QWidget* parent)
    : TavisorButton(parent), number_(number) {
  setObjectName(QStringLiteral("step-") + QString::number(number));
  setText(title);
  setAccessibleName(title);
  setFont(uiFont(14.5));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  prepareSelectionBlend(blend_, this);
}

void StepRow::setDone(bool done) {
  if (done == done_)
    return;
  done_ = done;
  update();
}

void StepRow::setShown(bool shown, bool animate) {
  if (shown == shown_)
    return;
  shown_ = shown;
  setFont(uiFont(14.5, shown ? 600 : 400));
  runSelectionBlend(blend_, shown, animate);
  update();
}

QSize StepRow::sizeHint() const {
  // Measured in semibold even while the title is regular, so the row does not ask for more width
  // when it becomes the shown one. A title 100 wide gives 12 + 24 + 12 + 100 + 12 = 160.
  return QSize(QFontMetrics(uiFont(14.5, 600)).horizontalAdvance(text()) + 12 + kCircle + 12 + 12,
               kRowHeight);
}

QSize StepRow::minimumSizeHint() const {
  // A width of 0 lets the list be narrower than its titles; paintEvent() then cuts the title at
  // its end.
  return QSize(0, kRowHeight);
}

void StepRow::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  QColor fill = p.selected;
  // The blend scales the colour's own alpha: at 0 the row has no background, at 0.5 half of it.
  fill.setAlphaF(fill.alphaF() * blend_.currentValue().toDouble());
  if (!shown_ && underMouse())
    fill = lerpColor(p.sidebar, p.selected, 0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 8, 8);
  if (focusRingShown())
    paintFocusRing(painter, box, 8, p);

  const QRectF circle(12, (box.height() - kCircle) / 2, kCircle, kCircle);
  painter.setPen(Qt::NoPen);
  painter.setBrush(done_ ? p.accent : p.chip);
  painter.drawEllipse(circle);
  if (done_) {
    paintCheck(painter, circle, p.onAccent);
  } else {
    painter.setPen(p.foreground);
    painter.setFont(uiFont(12.5, 600));
    painter.drawText(circle, Qt::AlignCenter, QString::number(number_));
  }
  // The circle ends at 36, so the text starts at 48 and stops 12 short of the right edge: a row
  // 236 wide leaves it 176.
  const QRectF textBox(circle.right() + 12, 0, box.width() - circle.right() - 24, box.height());
  painter.setPen(p.foreground);
  painter.setFont(font());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

}  // namespace tavisor
