/*
 * Provides the glyphs, buttons, error line, progress arc, card and scrolling body that dialogs are
 * built from, and a yes/no question assembled from some of them. The painted controls look up the
 * palette each time they paint, so they store at most a style or a pointer to a palette member
 * rather than a finished colour. The error line is the exception: it keeps its colour in its own
 * palette and renews it on change events. The question runs as a coroutine that waits for its
 * dialog to end before it returns the answer.
 */
#include "platform/ui/support_controls.h"

#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/outline_drawing.h"

#include <QCoreApplication>
#include <QEvent>
#include <QHBoxLayout>
#include <QLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <memory>

namespace tavisor {

const char* supportGlyphOutline(SupportGlyph glyph) {
  // There is no default case, so a compiler can warn when a new glyph has no drawing here.
  switch (glyph) {
    case SupportGlyph::lock:
      return R"(<rect x="5" y="10.5" width="14" height="9.5" rx="2"/><path d="M8 10.5V8a4 4 0 0 1 8 0v2.5"/>)";
    case SupportGlyph::magnifier:
      return R"(<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>)";
    case SupportGlyph::bug:
      return R"(<rect x="7.5" y="8" width="9" height="11.5" rx="4.5"/><path d="M9.5 8a2.5 2.5 0 0 1 5 0M12 11v8.5M4.5 13h3M16.5 13h3M5 8.5l2.7 1.6M19 8.5l-2.7 1.6M5 18l2.7-1.6M19 18l-2.7-1.6"/>)";
    case SupportGlyph::tune:
      return R"(<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/>)";
    case SupportGlyph::image:
      return R"(<rect x="4" y="5" width="16" height="14" rx="2"/><circle cx="9" cy="10" r="1.6"/><path d="M4.5 17l4.5-4.5 3.5 3.5 2.5-2.5 4.5 4.5"/>)";
    case SupportGlyph::close:
      return R"(<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>)";
    case SupportGlyph::trash:
      return R"(<path d="M5 7h14M10 7V5h4v2M7 7l.8 12.5h8.4L17 7M10.5 10.5v6M13.5 10.5v6"/>)";
    case SupportGlyph::info:
      return R"(<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5M12 7.8v.2"/>)";
    case SupportGlyph::sparkle:
      return R"(<path d="M12 3.5l1.9 5.6 5.6 1.9-5.6 1.9L12 18.5l-1.9-5.6L4.5 11l5.6-1.9z"/><path d="M18.5 16.5l.7 1.8 1.8.7-1.8.7-.7 1.8-.7-1.8-1.8-.7 1.8-.7z"/>)";
    case SupportGlyph::checkCircle:
      return R"(<circle cx="12" cy="12" r="8.5"/><path d="M8.3 12.3l2.5 2.5 5-5.3"/>)";
  }
  return "";
}

namespace {

QColor colorFor(SupportButton::Style style, const TavisorPalette& p, bool enabled) {
  // Disabled is tested before the style, so a disabled danger button is muted and not red.
  if (!enabled)
    return p.muted;
  return style == SupportButton::Style::danger ? errorColor(p) : p.foreground;
}

}  // namespace

void paintGlyph(QPainter& painter, const QRectF& rect, SupportGlyph glyph, const QColor& color) {
  paintOutline(painter, rect, supportGlyphOutline(glyph), color);
}

QColor errorColor(const TavisorPalette& palette) {
  // A window colour with lightness below 128 counts as dark and gets the lighter red; the others
  // get the deeper one.
  return palette.window.lightness() < 128 ? QColor(0xFF, 0x6B, 0x6B) : QColor(0xC6, 0x28, 0x28);
}

// ---------------------------------------------------------------------------------------

ErrorLine::ErrorLine(QWidget* parent) : QLabel(parent) {
  setObjectName(QStringLiteral("error"));
  setTextFormat(Qt::PlainText);
  setWordWrap(true);
  setFont(uiFont(13.5, 500));
  hide();
  restyle();
}

void ErrorLine::setError(const std::optional<QString>& error) {
  setText(error.value_or(QString()));
  // Visibility follows whether an error is present, not its text: an empty string that is present
  // still shows the line.
  setVisible(error.has_value());
}

void ErrorLine::changeEvent(QEvent* event) {
  QLabel::changeEvent(event);
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::ParentChange)
    restyle();
}

void ErrorLine::restyle() {
  const QColor wanted = errorColor(tavisorPalette(this));
  // setPalette sends a PaletteChange, which comes back here through changeEvent. Stopping when the
  // colour already matches ends that loop.
  if (palette().color(QPalette::WindowText) == wanted)
    return;
  QPalette p = palette();
  p.setColor(QPalette::WindowText, wanted);
  setPalette(p);
}

// ---------------------------------------------------------------------------------------

DialogCard::DialogCard(QWidget* parent, double radius) : QWidget(parent), radius_(radius) {}

void DialogCard::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = tavisorPalette(this);
  // The edge tells a dialog from a card of the same colour under it (a question over the
  // settings dialog).
  painter.setPen(QPen(p.line, 1));
  painter.setBrush(p.card);
  // A 1 wide pen is centred on its path, so the half-unit inset keeps the whole border inside the
  // widget.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
}

// ---------------------------------------------------------------------------------------

SupportButton::SupportButton(std::optional<SupportGlyph> glyph, const QString& label, Style style,
                             std::function<void()> onPress, QWidget* parent)
    : TavisorButton(parent), glyph_(glyph), style_(style) {
  setText(label);
  setAccessibleName(label);
  setFont(uiFont(14.5, 500));
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] {
    // Calling an empty std::function throws, so a button made without an action ignores the click.
    if (onPress)
      onPress();
  });
}

QSize SupportButton::sizeHint() const {
  const QFontMetrics metrics(font());
  // The glyph's 18 + 8 and the side padding of 14 are used again in paintEvent and must change
  // together. A label 60 wide asks for 88 without a glyph and 114 with one.
  const int glyph = glyph_ ? 18 + 8 : 0;
  return QSize(metrics.horizontalAdvance(text()) + glyph + 2 * 14,
               std::max(metrics.height(), 18) + 2 * 10);
}

void SupportButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = tavisorPalette(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  // An outlined button always has its border and fills only while pressed. The other two styles
  // have no border and fill while pressed or under the mouse.
  if (style_ == Style::outlined) {
    painter.setPen(QPen(p.line, 1));
    painter.setBrush(isDown() ? p.chip : Qt::transparent);
    painter.drawRoundedRect(box, 10, 10);
  } else if (isDown() || underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.chip);
    painter.drawRoundedRect(box, 10, 10);
  }
  const QColor color = colorFor(style_, p, isEnabled());
  double x = 14;
  if (glyph_) {
    paintGlyph(painter, QRectF(x, (height() - 18) / 2.0, 18, 18), *glyph_, color);
    x += 18 + 8;
  }
  painter.setPen(color);
  painter.setFont(font());
  // The text box starts after the glyph, if there is one, and leaves out the right padding,
  // mirroring the sum in sizeHint.
  painter.drawText(QRectF(x, 0, width() - x - 14, height()), Qt::AlignVCenter | Qt::AlignLeft,
                   text());
  if (focusRingShown())
    paintFocusRing(painter, box, 10, p);
}

// ---------------------------------------------------------------------------------------

SupportIconButton::SupportIconButton(SupportGlyph glyph, const QString& label, PaletteColor color,
                                     std::function<void()> onPress, int size, QWidget* parent)
    : TavisorButton(parent), glyph_(glyph), color_(color), size_(size) {
  setFixedSize(size, size);
  setToolTip(label);
  setAccessibleName(label);
  setCursor(Qt::PointingHandCursor);
  connect(this, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] {
    if (onPress)
      onPress();
  });
}

void SupportIconButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = tavisorPalette(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (isDown() || underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(p.chip);
    painter.drawEllipse(box);
  }
  // The glyph takes 60 % of the side: at size 32 it is 19.2 wide and starts 6.4 from each edge.
  const double glyph = size_ * 0.6;
  paintGlyph(painter, QRectF((width() - glyph) / 2, (height() - glyph) / 2, glyph, glyph), glyph_,
             isEnabled() ? p.*color_ : p.muted);
  if (focusRingShown())
    paintFocusRing(painter, box, size_ / 2.0, p);
}

// ---------------------------------------------------------------------------------------

SupportSectionHeading::SupportSectionHeading(SupportGlyph glyph, const QString& title,
                                             QWidget* parent)
    : SectionHeading(Icon::settings, title, parent), glyph_(glyph) {}

// The base class's paintEvent is not called, so the icon passed to its constructor is not painted
// from here; the glyph and the line below are drawn instead.
void SupportSectionHeading::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // This relies on the base heading having a PaletteLabel among its children, whose font and
  // position set the glyph's height.
  const auto* title = findChild<PaletteLabel*>();
  // The glyph sits on the middle of the title's capitals, as the shared heading's icon.
  const QFontMetricsF fm(title->font());
  const QRect text = title->contentsRect();
  // For a title at y = 0 with a text area 24 high and a font of height 20, ascent 16 and capitals
  // 12, lineTop is 2 and middle is 12, so the 18 high glyph starts at 3.
  const double lineTop = title->y() + text.y() + (text.height() - fm.height()) / 2.0;
  const double middle = lineTop + fm.ascent() - fm.capHeight() / 2.0;
  paintGlyph(painter, QRectF(0, middle - 9, 18, 18), glyph_, p.muted);
  // The dividing line is 1 high and leaves 6 free below it.
  painter.fillRect(QRectF(0, height() - 6 - 1, width(), 1), p.line);
}

// ---------------------------------------------------------------------------------------

ProgressCircle::ProgressCircle(int size, PaletteColor color, QWidget* parent)
    : QWidget(parent), size_(size), color_(color) {
  setFixedSize(size, size);
  setAccessibleName(QStringLiteral("Working"));
  // A step of 24 degrees every 40 ms makes a full turn in 15 steps, about 600 ms.
  timer_.setInterval(40);
  connect(&timer_, &QTimer::timeout, this, [this] {
    angle_ = (angle_ + 24) % 360;
    update();
  });
}

void ProgressCircle::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The stroke grows with the circle but is never thinner than 2: size 32 gives 4, size 12 gives
  // 2. The box is inset by a full stroke width so that the round caps stay inside.
  const double pen = std::max(2.0, size_ / 8.0);
  painter.setPen(QPen(tavisorPalette(this).*color_, pen, Qt::SolidLine, Qt::RoundCap));
  const QRectF box = QRectF(rect()).adjusted(pen, pen, -pen, -pen);
  // drawArc counts in sixteenths of a degree and counterclockwise, so the negated angle turns the
  // arc clockwise. It spans 270 degrees, which leaves a quarter open to make the turning visible.
  painter.drawArc(box, -angle_ * 16, 270 * 16);
}

void ProgressCircle::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer runs only between show and hide events, so a hidden circle causes no repaints. The
  // angle is kept, and the arc goes on from where it stopped.
  timer_.start();
}

void ProgressCircle::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

// ---------------------------------------------------------------------------------------

DialogScroll::DialogScroll(QWidget* content, int width, int maxHeight, QWidget* parent)
    : ScrollPage(content, parent), width_(width), maxHeight_(maxHeight) {
  // Its height follows its width, never a minimum of its own.
  content->setMinimumSize(1, 1);
  setFocusPolicy(Qt::NoFocus);
}

QSize DialogScroll::sizeHint() const {
  // Until the viewport has a real width, the width given to the constructor stands in for
  // measuring wrapped text.
  const int width = viewport()->width() > 1 ? viewport()->width() : width_;
  // heightForWidth is -1 for content whose height does not depend on its width, and the maximum
  // then falls back on the size hint.
  const int content = std::max(widget()->heightForWidth(width), widget()->sizeHint().height());
  // With a limit of 400, content 300 high asks for 302, while content 500 high asks for 400 and
  // scrolls.
  return QSize(width_, std::min(content + 2, maxHeight_));
}

void DialogScroll::focusInEvent(QFocusEvent* event) {
  // This calls QScrollArea directly and so passes over any focus handling in ScrollPage.
  QScrollArea::focusInEvent(event);
}

QSize DialogScroll::minimumSizeHint() const {
  // The area may shrink to 120 high before it resists, or to its full hint if that is lower.
  return QSize(200, std::min(sizeHint().height(), 120));
}

// ---------------------------------------------------------------------------------------

void refitDialog(QWidget* panel) {
  // The host fits its panels when their window asks for a new layout; asked at once, the
  // panel never shows a frame at its old size.
  if (!panel->parentWidget() || panel->isWindow())
    return;
  // The panel's own layout is brought up to date first, so that its size hints already reflect the
  // new content when the window handles the request.
  if (QLayout* layout = panel->layout())
    layout->activate();
  QEvent request(QEvent::LayoutRequest);
  // sendEvent delivers before it returns, which is why the event can live on the stack; a posted
  // one would have to be on the heap and would arrive later.
  QCoreApplication::sendEvent(panel->window(), &request);
}

// The strings are taken by value because a coroutine copies its parameters into its own frame.
// References could dangle once the caller's temporaries are gone and the wait is still on.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString noLabel,
                               QString yesLabel) {
  DialogHost* host = DialogHost::of(context);
  auto* card = new DialogCard(nullptr, 18);
  card->setObjectName(QStringLiteral("ConfirmDialog"));
  card->setFixedWidth(420);
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(26, 24, 26, 20);
  column->setSpacing(12);
  auto* heading = new PaletteLabel(title, &TavisorPalette::foreground, uiFont(20, 600), card);
  heading->setObjectName(QStringLiteral("heading"));
  heading->setWordWrap(true);
  column->addWidget(heading);
  auto* body = new PaletteLabel(text, &TavisorPalette::muted, uiFont(14), card);
  body->setObjectName(QStringLiteral("text"));
  body->setWordWrap(true);
  column->addWidget(body);
  column->addSpacing(8);

  // The answer is shared between the yes button's handler and this coroutine, so it stays valid
  // whichever of them ends first. It starts as false, and only yes changes it.
  auto answer = std::make_shared<bool>(false);
  // The QPointer becomes null when the host is destroyed, and a click after that no longer reaches
  // it.
  QPointer<DialogHost> guard(host);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* no = new PillButton(noLabel, [guard, card] {
    if (guard)
      guard->close(card);
  });
  no->setObjectName(QStringLiteral("no"));
  // Yes stores its answer before it closes the card, because closing may resume the waiting
  // coroutine, which then reads the value.
  auto* yes = new PillButton(
      yesLabel,
      [guard, card, answer] {
        *answer = true;
        if (guard)
          guard->close(card);
      },
      std::nullopt, true);
  yes->setObjectName(QStringLiteral("yes"));
  actions->addWidget(no);
  actions->addWidget(yes);
  // The buttons were made without a parent; adding their row to the card's layout makes them
  // children of the card.
  column->addLayout(actions);
  // The safe answer has the focus: Return on arrival changes nothing.
  card->setFocusProxy(no);
  // After the wait only the shared answer is read, not the card or its widgets, so this does not
  // depend on the card outliving the dialog.
  co_await host->exec(card, true);
  co_return *answer;
}

}  // namespace tavisor
