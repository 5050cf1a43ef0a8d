/*
 * Builds the painted Qt controls of the user interface: labels, buttons, fields, a drop-down and
 * small layout pieces. Widgets keep a pointer to a palette member rather than a colour and look it
 * up when they paint, while those that leave text to stock Qt painting copy colours into their
 * QPalette and refresh it from changeEvent. Size hints and paint code repeat the same paddings, so
 * the two must change together. Buttons, the check box and the drop-down share one rule for the
 * focus ring: focusInEvent stores the answer and paintEvent reads it. Setters store the new value
 * first, then refresh whatever depends on it.
 */
#include "platform/ui/shared_controls.h"

#include "platform/fonts/ui_fonts.h"

#include <QAbstractItemView>
#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tavisor {

namespace {

// Serves both as the duration and as the end position that runSelectionBlend jumps to, so a jump
// lands exactly on the value 1.0.
constexpr int kSelectionBlendMs = 200;

}  // namespace

// Callers pass in their stored flag and keep the answer. A button reached with Tab gets true, and
// switching to another window and back returns that true; after a click both steps give false.
// Focus set from code falls under the default and shows the ring.
bool ringForFocusReason(Qt::FocusReason reason, bool shownBefore) {
  switch (reason) {
    case Qt::MouseFocusReason:
      return false;
    case Qt::ActiveWindowFocusReason:
      return shownBefore;
    default:
      return true;
  }
}

// The pen is 2 wide and centred on its path, so insetting by 1 keeps the whole stroke inside the
// rectangle: for one 40 wide the path runs from 1 to 39 and the stroke ends at 0 and 40. The
// painter's state is restored because callers go on drawing with it.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius,
                    const TavisorPalette& palette) {
  painter.save();
  QPen pen(palette.accent, 2);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawRoundedRect(rect.adjusted(1, 1, -1, -1), radius, radius);
  painter.restore();
}

// ---------------------------------------------------------------------------------------

PaletteLabel::PaletteLabel(const QString& text, PaletteColor color, const QFont& font,
                           QWidget* parent)
    : QLabel(parent), color_(color) {
  // Set before the text, since a QLabel otherwise guesses from the string whether it is rich text.
  setTextFormat(Qt::PlainText);
  setText(text);
  setFont(font);
  restyle();
}

void PaletteLabel::setColor(PaletteColor color) {
  color_ = color;
  restyle();
}

// The colour is looked up through this widget, so it is checked again after a new parent as well
// as after a palette change.
void PaletteLabel::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
    restyle();
}

// setPalette sends another PaletteChange, which comes back here through changeEvent. The
// comparison ends that round trip: on the second pass the colour already matches and nothing is
// set.
void PaletteLabel::restyle() {
  const QColor wanted = tavisorPalette(this).*color_;
  if (palette().color(QPalette::WindowText) == wanted)
    return;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, wanted);
  p.setColor(QPalette::Text, wanted);
  setPalette(p);
}

// ---------------------------------------------------------------------------------------

ElidedLabel::ElidedLabel(const QString& text, PaletteColor color, const QFont& font,
                         QWidget* parent)
    : QWidget(parent), color_(color) {
  setFont(font);
  // Preferred lets a layout squeeze the label from its full text width down to minimumSizeHint,
  // and shownText then cuts the text to what is left.
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setText(text);
}

// The size hint is measured from the text, so the layout must be told. The separate repaint is
// needed because a new text of equal width leaves the geometry as it was.
void ElidedLabel::setText(const QString& text) {
  text_ = text;
  setAccessibleName(text);
  updateToolTip();
  updateGeometry();
  update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode) {
  mode_ = mode;
  updateToolTip();
  update();
}

// Worked out afresh from the current width on every call, so the painted text and the tooltip's
// test for a cut agree.
QString ElidedLabel::shownText() const {
  return QFontMetrics(font()).elidedText(text_, mode_, width());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateToolTip();
}

// Depends on the text, the mode and the width, so the setter of each and resizeEvent call it. A
// text that fits clears the tooltip. A cut one is escaped and then wrapped in a paragraph, so its
// own angle brackets and ampersands appear literally and its runs of spaces are kept.
void ElidedLabel::updateToolTip() {
  // Only a label cut in the middle keeps its own tooltip; the others are their owners'.
  if (mode_ != Qt::ElideMiddle)
    return;
  // Plain text: a tooltip guesses markup.
  setToolTip(shownText() == text_ ? QString()
                                  : QStringLiteral("<p style=\"white-space:pre-wrap\">") +
                                        text_.toHtmlEscaped() + QStringLiteral("</p>"));
}

QSize ElidedLabel::sizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(text_), fm.height());
}

// The width of a lone ellipsis (U+2026): a layout may shrink the label until no letter of the text
// is left.
QSize ElidedLabel::minimumSizeHint() const {
  const QFontMetrics fm(font());
  return QSize(fm.horizontalAdvance(QChar(0x2026)), fm.height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(tavisorPalette(this).*color_);
  painter.setFont(font());
  painter.drawText(QRectF(rect()), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

// ---------------------------------------------------------------------------------------

PaletteBackground::PaletteBackground(PaletteColor color, QWidget* parent)
    : QWidget(parent), color_(color) {}

void PaletteBackground::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tavisorPalette(this).*color_);
}

// ---------------------------------------------------------------------------------------

void prepareSelectionBlend(QVariantAnimation& blend, QWidget* owner) {
  blend.setDuration(kSelectionBlendMs);
  blend.setStartValue(0.0);
  blend.setEndValue(1.0);
  // Puts the value at 0.0, the unselected look, for an owner that paints before the blend has ever
  // run.
  blend.setCurrentTime(0);
  // Passing the owner as context ends the connection when the owner is destroyed, so the captured
  // pointer is not used after that. Connecting last keeps the set-up above from asking for
  // repaints.
  QObject::connect(&blend, &QVariantAnimation::valueChanged, owner, [owner] { owner->update(); });
}

// The direction is set first, so a blend in progress simply turns round: deselected at 120 ms, it
// goes from 0.6 back to 0 in another 120 ms. A stopped blend starts from the far end of its
// direction, so an animated call for a state already reached plays the blend again; call it when
// the selection changes.
void runSelectionBlend(QVariantAnimation& blend, bool selected, bool animate) {
  blend.setDirection(selected ? QAbstractAnimation::Forward : QAbstractAnimation::Backward);
  if (!animate) {
    // Stopped before the jump, as a running blend would carry on from the new position. Setting
    // the time then updates the value, which repaints the owner if it changed.
    blend.stop();
    blend.setCurrentTime(selected ? kSelectionBlendMs : 0);
  } else if (blend.state() != QAbstractAnimation::Running) {
    blend.start();
  }
}

TavisorButton::TavisorButton(QWidget* parent) : QAbstractButton(parent) {
  // Strong focus covers clicks as well as Tab, so a click also reaches focusInEvent, where its
  // reason turns the ring off.
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
}

namespace {

// Enter on the number pad carries the keypad modifier, so that one is ignored. Return with Shift,
// Ctrl or another modifier does not count and goes on to the base class.
bool isReturn(const QKeyEvent* event) {
  return (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
         !(event->modifiers() & ~Qt::KeypadModifier);
}

}  // namespace

void TavisorButton::keyPressEvent(QKeyEvent* event) {
  // Return presses the button as Space does; QAbstractButton leaves it to dialogs' default
  // buttons, which these in-window dialogs do not have.
  if (isReturn(event)) {
    // The press only arms the button; the click comes on release. Repeats do not arm it, so a
    // Return held down since before the focus arrived here does not press this button.
    if (!event->isAutoRepeat())
      returnDown_ = true;
    event->accept();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

// ring_ is not cleared when focus leaves: focusRingShown tests hasFocus as well, and the old value
// is what a return to the window brings back.
void TavisorButton::focusInEvent(QFocusEvent* event) {
  ring_ = ringForFocusReason(event->reason(), ring_);
  QAbstractButton::focusInEvent(event);
}

// A release clicks only if the matching press arrived here, so a Return pressed in another widget
// and let go on this one does nothing. Releases that come from auto-repeat are taken without a
// click.
void TavisorButton::keyReleaseEvent(QKeyEvent* event) {
  if (isReturn(event)) {
    event->accept();
    if (returnDown_ && !event->isAutoRepeat()) {
      // Disarmed before the click, so no member is touched after the click handlers have run.
      returnDown_ = false;
      if (isEnabled())
        click();
    }
    return;
  }
  QAbstractButton::keyReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------

PillButton::PillButton(const QString& label, std::function<void()> onPress,
                       std::optional<Icon> icon, bool primary, QWidget* parent)
    : TavisorButton(parent), icon_(icon), primary_(primary) {
  setText(label);
  setFont(uiFont(14.5, 500));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Connected once and reading onPress_ at the time of the click, so setOnPress can swap the
  // action without connecting again.
  connect(this, &QAbstractButton::clicked, this, [this] {
    if (onPress_)
      onPress_();
  });
  setOnPress(std::move(onPress));
}

// The enabled state follows the action on every call, so it overrides an earlier setEnabled from
// elsewhere.
void PillButton::setOnPress(std::function<void()> onPress) {
  onPress_ = std::move(onPress);
  setEnabled(static_cast<bool>(onPress_));
}

// 16 points at each side, plus 17 for a mark and 8 for its gap. A label 80 wide and 19 high with a
// mark gives 80 + 32 + 25 = 137 by 19 + 24 = 43. It asks the virtual hasMark, as painting does, so
// a subclass's own mark gets its room too.
QSize PillButton::sizeHint() const {
  const QFontMetrics fm(font());
  int w = fm.horizontalAdvance(text()) + 32;
  if (hasMark())
    w += 17 + 8;
  return QSize(w, std::max(fm.height(), 17) + 24);
}

void PillButton::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double radius = box.height() / 2;
  QColor fill = primary_ ? p.foreground : p.chip;
  QColor ink = primary_ ? p.window : p.foreground;
  // The order matters: a disabled button shows neither press nor hover, and a press wins over the
  // hover that usually comes with it. A disabled primary button also gives up its inverted fill
  // for the plain chip.
  if (!isEnabled()) {
    ink = p.muted;
    if (primary_)
      fill = p.chip;
  } else if (isDown()) {
    fill = lerpColor(fill, p.muted, 0.25);
  } else if (underMouse()) {
    fill = lerpColor(fill, p.muted, 0.12);
  }
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, radius, radius);
  if (focusRingShown())
    paintFocusRing(painter, box, radius, p);

  const QFontMetrics fm(font());
  const int textWidth = fm.horizontalAdvance(text());
  const bool mark = hasMark();
  const int contentWidth = textWidth + (mark ? 17 + 8 : 0);
  // Centres mark and label as one block and rounds to a whole coordinate. At width 137 with 105 of
  // content, x is 16, so the mark starts at 16 and the text at 16 + 25 = 41.
  double x = std::round((width() - contentWidth) / 2.0);
  if (mark) {
    paintMark(painter, QRectF(x, std::round((height() - 17) / 2.0), 17, 17), ink);
    x += 17 + 8;
  }
  painter.setPen(ink);
  painter.setFont(font());
  // The text width is a whole number, so one extra point keeps the last glyph from being clipped
  // by rounding.
  painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

// Goes with hasMark: a subclass that returns true there without an icon must override this too, or
// the reserved 17 points stay blank.
void PillButton::paintMark(QPainter& painter, const QRectF& rect, const QColor& ink) const {
  if (icon_)
    paintIcon(painter, rect, *icon_, ink);
}

// ---------------------------------------------------------------------------------------

IconButton::IconButton(Icon icon, const QString& label, std::function<void()> onPress, int size,
                       QWidget* parent)
    : TavisorButton(parent), icon_(icon), size_(size) {
  setToolTip(label);
  setAccessibleName(label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // Unlike a PillButton, one without an action stays enabled; pressing it just does nothing.
  if (onPress)
    connect(this, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
}

void IconButton::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  if (isDown() || underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? p.selected : lerpColor(p.sidebar, p.selected, 0.7));
    painter.drawRoundedRect(box, 8, 8);
  }
  if (focusRingShown())
    paintFocusRing(painter, box, 8, p);
  // Keeps at least 4 points clear on each side: a 36-point button shows the full 20-point icon, a
  // 24-point one an icon of 16.
  const double glyph = std::min(20.0, box.width() - 8);
  paintIcon(painter, QRectF((box.width() - glyph) / 2, (box.height() - glyph) / 2, glyph, glyph),
            icon_, p.muted);
}

// ---------------------------------------------------------------------------------------

LinkButton::LinkButton(const QString& label, PaletteColor color, const QFont& font,
                       std::function<void()> onPress, QWidget* parent)
    : TavisorButton(parent), color_(color) {
  setText(label);
  QFont underlined = font;
  underlined.setUnderline(true);
  setFont(underlined);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  if (onPress)
    connect(this, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
}

QSize LinkButton::sizeHint() const {
  const QFontMetrics fm(font());
  // Room around the text for the focus ring.
  return QSize(fm.horizontalAdvance(text()) + 8, fm.height() + 6);
}

void LinkButton::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  if (focusRingShown())
    paintFocusRing(painter, QRectF(rect()), 5, p);
  QColor ink = p.*color_;
  if (isDown())
    ink = lerpColor(ink, p.foreground, 0.5);
  painter.setPen(ink);
  painter.setFont(font());
  painter.drawText(QRectF(rect()), Qt::AlignCenter, text());
}

// ---------------------------------------------------------------------------------------

TavisorLineEdit::TavisorLineEdit(QWidget* parent) : QLineEdit(parent) {
  setFrame(false);
  // QLineEdit adds 2 points of its own at each side of the text, so 12 here makes up the 14 of
  // kInset.
  setTextMargins(kInset - 2, 0, kInset - 2, 0);
  setFont(uiFont(14.5));
  setMinimumHeight(40);
  // paintEvent draws the ring itself, so the native macOS one is turned off.
  setAttribute(Qt::WA_MacShowFocusRect, false);
  restyle();
}

QSize TavisorLineEdit::sizeHint() const {
  const QSize base = QLineEdit::sizeHint();
  return QSize(base.width(), std::max(base.height(), 40));
}

// Called again through changeEvent by its own setPalette. For an enabled field the comparison
// below finds the colours in place on that second pass and returns.
void TavisorLineEdit::restyle() {
  // The box is painted here: the stock panel under the text stays clear.
  const TavisorPalette& p = tavisorPalette(this);
  QPalette pal = palette();
  const QColor placeholder = p.muted;
  if (pal.color(QPalette::Base) == QColor(Qt::transparent) &&
      pal.color(QPalette::Text) == p.foreground &&
      pal.color(QPalette::PlaceholderText) == placeholder)
    return;
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Text, p.foreground);
  pal.setColor(QPalette::PlaceholderText, placeholder);
  // Must follow the plain Text colour above, which is written to all colour groups, the disabled
  // one included.
  pal.setColor(QPalette::Disabled, QPalette::Text, p.muted);
  pal.setColor(QPalette::Highlight, lerpColor(p.window, p.accent, 0.35));
  pal.setColor(QPalette::HighlightedText, p.foreground);
  setPalette(pal);
}

void TavisorLineEdit::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
    restyle();
}

// The ring runs along the edge of the box, outside the text area, so the whole widget is repainted
// when focus comes or goes.
void TavisorLineEdit::focusInEvent(QFocusEvent* event) {
  QLineEdit::focusInEvent(event);
  update();
}

void TavisorLineEdit::focusOutEvent(QFocusEvent* event) {
  QLineEdit::focusOutEvent(event);
  update();
}

void TavisorLineEdit::paintEvent(QPaintEvent* event) {
  const TavisorPalette& p = tavisorPalette(this);
  {
    // Kept in its own block so that this painter has ended before the stock paintEvent opens
    // another; Qt allows one active painter per widget. The box comes first, as the text is drawn
    // over it.
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(p.line, 1));
    painter.setBrush(isEnabled() ? p.window : lerpColor(p.window, p.chip, 0.5));
    painter.drawRoundedRect(box, kRadius, kRadius);
    // A field shows where typing goes, after a click too.
    if (hasFocus())
      paintFocusRing(painter, box, kRadius, p);
  }
  QLineEdit::paintEvent(event);
  // The stock field hides a centred placeholder while it has focus; this one keeps it.
  if (text().isEmpty() && !placeholderText().isEmpty() && hasFocus() &&
      (alignment() & Qt::AlignHCenter)) {
    // Limited to the centred, focused case because the stock field has drawn the placeholder in
    // the others, and a second pass would lay the text over itself.
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(p.muted);
    const QRect inner = rect().marginsRemoved(textMargins());
    painter.drawText(inner, int(alignment()) | Qt::TextSingleLine, placeholderText());
  }
}

// ---------------------------------------------------------------------------------------

TavisorCheckBox::TavisorCheckBox(QWidget* parent) : QCheckBox(parent) {
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::StrongFocus);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize TavisorCheckBox::sizeHint() const {
  // Room around the box for the focus ring.
  return QSize(kBox + 6, kBox + 6);
}

// Takes clicks on the whole widget, the 3-point margin around the box included, rather than just
// the areas the style assigns to the indicator and label.
bool TavisorCheckBox::hitButton(const QPoint& pos) const {
  return rect().contains(pos);
}

// Repeats the ring logic of TavisorButton, since the base here is QCheckBox. The Return handling
// is not repeated: Space is what toggles the box.
void TavisorCheckBox::focusInEvent(QFocusEvent* event) {
  ring_ = ringForFocusReason(event->reason(), ring_);
  QCheckBox::focusInEvent(event);
}

void TavisorCheckBox::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box((width() - kBox) / 2.0, (height() - kBox) / 2.0, kBox, kBox);
  const bool on = isChecked();
  QColor fill = on ? p.accent : p.window;
  if (!isEnabled())
    fill = on ? lerpColor(p.accent, p.window, 0.5) : p.chip;
  painter.setPen(on ? Qt::NoPen : QPen(isEnabled() ? p.muted : p.line, 1.5));
  painter.setBrush(fill);
  // An unticked box has a 1.5 outline centred on its path, so insetting by half of that gives it
  // the same outer size as a ticked one.
  painter.drawRoundedRect(on ? box : box.adjusted(0.75, 0.75, -0.75, -0.75), 5, 5);
  if (on) {
    QPen mark(p.onAccent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(mark);
    painter.setBrush(Qt::NoBrush);
    // The tick's points are offsets within the 20-point box, so they need adjusting if kBox
    // changes.
    const QPointF o = box.topLeft();
    const QPointF points[] = {o + QPointF(5, 10.5), o + QPointF(8.6, 14), o + QPointF(15, 6.5)};
    painter.drawPolyline(points, 3);
  }
  // Grows the box into the margin that sizeHint adds: at 26 points the box spans 3 to 23 and the
  // ring's rectangle 0 to 26.
  if (focusRingShown())
    paintFocusRing(painter, box.adjusted(-3, -3, 3, 3), 7, p);
}

// ---------------------------------------------------------------------------------------

ProductMark::ProductMark(int size, QWidget* parent) : QWidget(parent) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("Tavisor"));
}

// Every measure is a fraction of the width, so the mark scales with its size.
void ProductMark::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.accent);
  const QRectF r(rect());
  painter.drawRoundedRect(r, r.width() * 0.26, r.width() * 0.26);
  painter.setPen(QPen(p.onAccent, r.width() * 0.07, Qt::SolidLine, Qt::RoundCap));
  painter.setBrush(Qt::NoBrush);
  const double w = r.width();
  painter.drawRoundedRect(QRectF(w * 0.39, w * 0.2, w * 0.22, w * 0.38), w * 0.11, w * 0.11);
  // Qt counts angles in sixteenths of a degree, counter-clockwise from three o'clock, so this is
  // the lower half of the ellipse. At width 100 its lowest point is at 30 + 40 = 70, where the
  // stem below begins.
  painter.drawArc(QRectF(w * 0.29, w * 0.3, w * 0.42, w * 0.4), 180 * 16, 180 * 16);
  painter.drawLine(QPointF(w * 0.5, w * 0.7), QPointF(w * 0.5, w * 0.8));
}

// ---------------------------------------------------------------------------------------

PageTitle::PageTitle(const QString& title, PillButton* button, QWidget* parent)
    : QWidget(parent),
      label_(new PaletteLabel(title, &TavisorPalette::foreground, uiFont(40, 700, -0.8), this)) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  // Ignored keeps a long title from dictating the page's minimum width; the stretch below gives
  // the label whatever the button leaves.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  label_->setMinimumHeight(static_cast<int>(QFontMetricsF(label_->font()).height() * 1.1));
  row->addWidget(label_, 1);
  if (button)
    row->addWidget(button, 0, Qt::AlignVCenter);
}

QString PageTitle::title() const {
  return label_->text();
}

// ---------------------------------------------------------------------------------------

Panel::Panel(QWidget* child, std::optional<PaletteColor> fill, QMargins padding, double radius,
             QWidget* parent)
    : QWidget(parent), fill_(fill), radius_(radius) {
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(padding);
  // Adding the child to the layout makes it a child of the panel, which then deletes it.
  layout->addWidget(child);
}

QColor Panel::fillColor() const {
  return tavisorPalette(this).*(fill_.value_or(&TavisorPalette::card));
}

void Panel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fillColor());
  painter.drawRoundedRect(QRectF(rect()), radius_, radius_);
}

// ---------------------------------------------------------------------------------------

KeyCap::KeyCap(const QString& key, QWidget* parent) : QWidget(parent), key_(key) {
  setFont(uiFont(13, 600));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setAccessibleName(key);
}

void KeyCap::setKey(const QString& key) {
  if (key == key_)
    return;
  key_ = key;
  setAccessibleName(key);
  updateGeometry();
  update();
}

// The 18 is the 9-point inset at each side in paintEvent. The height is 13 * 1.2 + 10 + 1.5 =
// 27.1, rounded up to 28, where 1.5 is the bottom edge that the text is centred above.
QSize KeyCap::sizeHint() const {
  const QFontMetricsF fm(font());
  return QSize(static_cast<int>(std::ceil(fm.horizontalAdvance(key_) + 18)),
               static_cast<int>(std::ceil(13 * 1.2 + 10 + 1.5)));
}

void KeyCap::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  painter.setPen(Qt::NoPen);
  // The bottom edge: the line colour showing below the chip.
  painter.setBrush(p.line);
  painter.drawRoundedRect(box, 7, 7);
  painter.setBrush(p.chip);
  painter.drawRoundedRect(box.adjusted(0, 0, 0, -1.5), 7, 7);
  painter.setPen(p.foreground);
  painter.setFont(font());
  painter.drawText(box.adjusted(9, 0, -9, -1.5), Qt::AlignCenter, key_);
}

// ---------------------------------------------------------------------------------------

namespace {

// Shared by sizeHint and paintEvent, so what is measured is what is drawn; the widget's own font
// plays no part.
QFont valueFont() {
  return uiFont(30, 700, -0.5);
}

QFont unitFont() {
  return uiFont(14, 600);
}

}  // namespace

Metric::Metric(Pairs pairs, QWidget* parent) : QWidget(parent) {
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  setPairs(std::move(pairs));
}

void Metric::setPairs(Pairs pairs) {
  pairs_ = std::move(pairs);
  setAccessibleName(text());
  updateGeometry();
  update();
}

// Splits the pairs into stretches of one font each, with the separating space at the front of the
// later one. The pairs 12/min and 30/s become "12", " min", " 30", " s", which text() joins to "12
// min 30 s". An empty unit adds no stretch and so no stray space.
QList<Metric::Run> Metric::runs() const {
  QList<Run> out;
  for (qsizetype i = 0; i < pairs_.size(); ++i) {
    const auto& [value, unit] = pairs_[i];
    out.append({(i > 0 ? QStringLiteral(" ") : QString()) + value, true});
    if (!unit.isEmpty())
      out.append({QStringLiteral(" ") + unit, false});
  }
  return out;
}

QString Metric::text() const {
  QString joined;
  for (const Run& run : runs())
    joined += run.text;
  return joined;
}

QSize Metric::sizeHint() const {
  const QFontMetricsF values(valueFont());
  const QFontMetricsF units(unitFont());
  double w = 0;
  for (const Run& run : runs())
    w += (run.value ? values : units).horizontalAdvance(run.text);
  return QSize(static_cast<int>(std::ceil(w)), static_cast<int>(std::ceil(values.height())));
}

void Metric::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::TextAntialiasing);
  painter.setPen(tavisorPalette(this).foreground);
  const QFont vf = valueFont();
  const QFont uf = unitFont();
  // One baseline, taken from the large font, for every stretch, so the small units stand on the
  // same line as the values.
  const double baseline = QFontMetricsF(vf).ascent();
  double x = 0;
  for (const Run& run : runs()) {
    const QFont& f = run.value ? vf : uf;
    painter.setFont(f);
    painter.drawText(QPointF(x, baseline), run.text);
    x += QFontMetricsF(f).horizontalAdvance(run.text);
  }
}

// ---------------------------------------------------------------------------------------

SettingRow::SettingRow(const QString& title, const QString& subtitle, QWidget* trailing,
                       QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 12, 0, 12);
  row->setSpacing(16);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  auto* titleLabel = new PaletteLabel(title, &TavisorPalette::foreground, uiFont(15, 600), this);
  auto* subtitleLabel = new PaletteLabel(subtitle, &TavisorPalette::muted, uiFont(13.5), this);
  subtitleLabel->setWordWrap(true);
  subtitle_ = subtitleLabel;
  texts->addWidget(titleLabel);
  texts->addWidget(subtitleLabel);
  // Has to stay the first item of the row: elideSubtitle finds this column by its position.
  row->addLayout(texts, 1);
  if (trailing)
    row->addWidget(trailing, 0, Qt::AlignVCenter);
}

// Call it at most once for a row, as each call appends another line to the text column.
void SettingRow::elideSubtitle() {
  auto* texts = qobject_cast<QBoxLayout*>(layout()->itemAt(0)->layout());
  if (!texts)
    return;
  auto* line = new ElidedLabel(subtitle_->text(), &TavisorPalette::muted, subtitle_->font(), this);
  line->setObjectName(QStringLiteral("subtitleLine"));
  line->setElideMode(Qt::ElideMiddle);
  // The label stays, hidden, as the row's text for whoever reads it.
  subtitle_->hide();
  texts->addWidget(line);
}

// ---------------------------------------------------------------------------------------

SectionHeading::SectionHeading(Icon icon, const QString& title, QWidget* parent)
    : QWidget(parent), icon_(icon) {
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 28, 0, 6);
  column->setSpacing(12);
  auto* row = new QHBoxLayout;
  // Leaves 18 points for the icon, which paintEvent draws at the left edge, and 10 for the gap.
  row->setContentsMargins(18 + 10, 0, 0, 0);
  title_ = new PaletteLabel(title, &TavisorPalette::muted, uiFont(17), this);
  row->addWidget(title_, 1);
  column->addLayout(row);
  // Room for the one-point divider that paintEvent draws just above the bottom margin of 6.
  column->addSpacing(1);
}

QString SectionHeading::title() const {
  return title_->text();
}

void SectionHeading::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The icon sits on the middle of the title's capitals, not of its line box.
  const QFontMetricsF fm(title_->font());
  const QRect text = title_->contentsRect();
  // The label may be taller than its line of text, which sits centred in it. With the label at y
  // 28, 22 high, a line height of 20, ascent 16 and capitals of 12, the line starts at 29, the
  // middle is 29 + 16 - 6 = 39, and the icon spans 30 to 48.
  const double lineTop = title_->y() + text.y() + (text.height() - fm.height()) / 2.0;
  const double middle = lineTop + fm.ascent() - fm.capHeight() / 2.0;
  paintIcon(painter, QRectF(0, middle - 9, 18, 18), icon_, p.muted);
  painter.fillRect(QRectF(0, height() - 6 - 1, width(), 1), p.line);
}

// ---------------------------------------------------------------------------------------

TavisorDropdown::TavisorDropdown(std::optional<QString> current, Items items,
                                 std::function<void(const QString&)> onChange,
                                 std::optional<int> width, QWidget* parent)
    : QComboBox(parent), onChange_(std::move(onChange)) {
  setFont(uiFont(14.5));
  setFocusPolicy(Qt::StrongFocus);
  setCursor(Qt::PointingHandCursor);
  setSizeAdjustPolicy(QComboBox::AdjustToContents);
  setMinimumHeight(40);
  if (width)
    setFixedWidth(*width);
  // Items go in before the current value, which is looked up among them. Adding to an empty combo
  // box selects its first entry, and setCurrent corrects that, back to none if need be.
  setItems(std::move(items));
  setCurrent(std::move(current));
  // activated comes from the user's choice and not from setCurrentIndex, so setting a value from
  // code does not report it back. It also fires when the entry already shown is picked again.
  connect(this, &QComboBox::activated, this, [this](int index) {
    if (updating_ || index < 0)
      return;
    if (onChange_)
      onChange_(itemData(index).toString());
  });
  restylePopup();
}

// Rows are rewritten by position and the selection is then restored by value. With b current in a,
// b and a new list b, c, row 1 turns into c, and setCurrent moves the selection to row 0. If the
// value is gone nothing is selected, and a later list that has it again does not bring it back;
// the caller must set it.
void TavisorDropdown::setItems(Items items) {
  const std::optional<QString> keep = current();
  updating_ = true;
  for (qsizetype i = 0; i < items.size(); ++i) {
    if (i < count()) {
      setItemText(static_cast<int>(i), items[i].second);
      setItemData(static_cast<int>(i), items[i].first);
    } else {
      addItem(items[i].second, items[i].first);
    }
  }
  while (count() > items.size())
    removeItem(count() - 1);
  // Rewritten labels leave old tooltips behind and added rows have none, so every row's tooltip is
  // set again.
  if (elide_ == Qt::ElideMiddle) {
    for (int i = 0; i < count(); ++i)
      setItemData(i, itemText(i), Qt::ToolTipRole);
  }
  updating_ = false;
  setCurrent(keep);
}

// Call it once, since each call makes another connection. The connection is needed because a
// choice by the user changes the label without passing through setCurrent.
void TavisorDropdown::elideInTheMiddle() {
  elide_ = Qt::ElideMiddle;
  view()->setTextElideMode(Qt::ElideMiddle);
  for (int i = 0; i < count(); ++i)
    setItemData(i, itemText(i), Qt::ToolTipRole);
  connect(this, &QComboBox::currentIndexChanged, this, [this] { updateTip(); });
  updateTip();
}

// Mirrors the arrow's place in paintEvent: 18 wide and 14 from the right edge. At width 200 the
// arrow starts at 168, and the text runs from 14 to 160, leaving a gap of 8.
QRectF TavisorDropdown::textBox() const {
  const double arrowLeft = width() - 14 - 18;
  return QRectF(14, 0, arrowLeft - 8 - 14, height());
}

QString TavisorDropdown::shownText() const {
  if (currentIndex() < 0)
    return QString();
  return QFontMetricsF(font()).elidedText(currentText(), elide_, textBox().width());
}

void TavisorDropdown::updateTip() {
  if (elide_ != Qt::ElideMiddle)
    return;
  setToolTip(shownText() != currentText() ? currentText() : QString());
}

void TavisorDropdown::resizeEvent(QResizeEvent* event) {
  QComboBox::resizeEvent(event);
  updateTip();
}

// findData gives -1 for a value not in the list, so an unknown value and no value both end with
// nothing selected. Among duplicate values the first match is taken.
void TavisorDropdown::setCurrent(std::optional<QString> current) {
  updating_ = true;
  setCurrentIndex(current ? findData(*current) : -1);
  updating_ = false;
  update();
  updateTip();
}

std::optional<QString> TavisorDropdown::current() const {
  if (currentIndex() < 0)
    return std::nullopt;
  return itemData(currentIndex()).toString();
}

void TavisorDropdown::changeEvent(QEvent* event) {
  QComboBox::changeEvent(event);
  if (event->type() == QEvent::PaletteChange)
    restylePopup();
}

void TavisorDropdown::keyPressEvent(QKeyEvent* event) {
  // Return opens the list as Space does (QComboBox leaves Return to dialogs).
  if (isReturn(event)) {
    showPopup();
    event->accept();
    return;
  }
  QComboBox::keyPressEvent(event);
}

void TavisorDropdown::focusInEvent(QFocusEvent* event) {
  ring_ = ringForFocusReason(event->reason(), ring_);
  QComboBox::focusInEvent(event);
}

// Colours the list's view and not the box, so it does not set off the box's own changeEvent again.
void TavisorDropdown::restylePopup() {
  const TavisorPalette& p = tavisorPalette(this);
  QPalette popup = view()->palette();
  popup.setColor(QPalette::Base, p.card);
  popup.setColor(QPalette::Window, p.card);
  popup.setColor(QPalette::Text, p.foreground);
  popup.setColor(QPalette::Highlight, p.selected);
  popup.setColor(QPalette::HighlightedText, p.foreground);
  view()->setPalette(popup);
}

void TavisorDropdown::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  painter.setPen(QPen(p.line, 1));
  painter.setBrush(p.window);
  painter.drawRoundedRect(box, 10, 10);
  if (hasFocus() && ring_)
    paintFocusRing(painter, box, 10, p);
  const QRectF arrow(width() - 14 - 18, (height() - 18) / 2.0, 18, 18);
  paintIcon(painter, arrow, Icon::arrowDown, isEnabled() ? p.foreground : p.muted);
  // With nothing selected the box and its arrow are still drawn, just without a label.
  if (currentIndex() < 0)
    return;
  painter.setFont(font());
  painter.setPen(isEnabled() ? p.foreground : p.muted);
  painter.drawText(textBox(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

}  // namespace tavisor
