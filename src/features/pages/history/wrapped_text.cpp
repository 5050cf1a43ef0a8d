/*
 * Lays a string out with QTextLayout, paints it, and lets the mouse and keyboard select and copy
 * from it. Input handlers turn a point into a text index with positionAt(), pass it to select(),
 * which clamps and repaints, and copy through copyTo(). Painting, hit testing and line counting
 * share one cached layout, which layout() rebuilds when it is gone or the width differs, so a
 * change of text or font has to drop it. The selection is the pair anchor_ and position_, in
 * either order.
 */
#include "features/pages/history/wrapped_text.h"

#include "platform/ui/tavisor_palette.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QTextBoundaryFinder>

#include <cmath>

namespace tavisor {

namespace {

// Lays the text out at a width and answers the height it takes. Line feeds become line
// separators, one character for one, so that positions in the layout are positions in the
// text.
qreal layOut(QTextLayout& layout, int width) {
  QTextOption option(Qt::AlignLeft | Qt::AlignTop);
  option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
  layout.setTextOption(option);
  layout.setCacheEnabled(true);
  layout.beginLayout();
  qreal y = 0;
  // An empty text still yields one line, so it measures one row high, not zero.
  for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
    line.setLeadingIncluded(true);
    // A widget not yet sized can have width 0; the line still gets a positive width to break at.
    line.setLineWidth(std::max(1, width));
    line.setPosition(QPointF(0, y));
    y += line.height();
  }
  layout.endLayout();
  return y;
}

// Only this copy is changed. text_ keeps its line feeds, so a copied selection has them too.
QString shownForm(const QString& text) {
  QString shown = text;
  shown.replace(QLatin1Char('\n'), QChar::LineSeparator);
  return shown;
}

}  // namespace

WrappedText::WrappedText(const QFont& font, QWidget* parent) : QWidget(parent) {
  setFont(font);
  // The copy and select-all keys reach the widget only with focus, which a click gives and Tab
  // does not.
  setFocusPolicy(Qt::ClickFocus);
  setCursor(Qt::IBeamCursor);
  setContextMenuPolicy(Qt::DefaultContextMenu);
  QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
  // Parent layouts ask for heightForWidth() only when the size policy says so.
  policy.setHeightForWidth(true);
  setSizePolicy(policy);
}

WrappedText::~WrappedText() = default;

void WrappedText::setText(const QString& text) {
  if (text == text_)
    return;
  text_ = text;
  layout_.reset();
  // The old indices could lie past the end of the new text.
  anchor_ = position_ = 0;
  setAccessibleName(text);
  updateGeometry();
  update();
}

QString WrappedText::selectedText() const {
  // Dragging backwards leaves the anchor after the position: anchor 7 and position 3 give the four
  // characters from 3.
  const int start = std::min(anchor_, position_);
  return text_.mid(start, std::abs(position_ - anchor_));
}

void WrappedText::selectAll() {
  select(0, static_cast<int>(text_.size()));
}

int WrappedText::lineCount() const {
  return layout().lineCount();
}

int WrappedText::heightFor(const QString& text, const QFont& font, int width) {
  QTextLayout layout(shownForm(text), font);
  // Rounded up, so that a height of 40.2 becomes 41 and the last row is not cut.
  return static_cast<int>(std::ceil(layOut(layout, width)));
}

int WrappedText::heightForWidth(int width) const {
  // The cached layout answers only for its own width. Another width is measured in a temporary
  // layout, so a parent trying several widths does not throw away the one used for painting.
  if (layout_ && width == layoutWidth_)
    return static_cast<int>(std::ceil(layoutHeight_));
  return heightFor(text_, font(), width);
}

QSize WrappedText::sizeHint() const {
  const int w = width() > 0 ? width() : 300;
  return QSize(w, heightForWidth(w));
}

QSize WrappedText::minimumSizeHint() const {
  return QSize(fontMetrics().averageCharWidth(), fontMetrics().lineSpacing());
}

const QTextLayout& WrappedText::layout() const {
  // The width is compared here, so a resize needs no reset of its own. Text and font are not
  // compared: their changes must reset layout_.
  if (!layout_ || layoutWidth_ != width()) {
    layout_ = std::make_unique<QTextLayout>(shownForm(text_), font());
    layoutWidth_ = width();
    layoutHeight_ = layOut(*layout_, layoutWidth_);
  }
  return *layout_;
}

int WrappedText::positionAt(const QPointF& point) const {
  const QTextLayout& laid = layout();
  for (int i = 0; i < laid.lineCount(); ++i) {
    const QTextLine line = laid.lineAt(i);
    // Takes the first line whose bottom is below the point. A point above the text falls to the
    // first line, one below it to the last.
    if (point.y() < line.y() + line.height() || i == laid.lineCount() - 1)
      return line.xToCursor(point.x());
  }
  return 0;
}

void WrappedText::select(int anchor, int position) {
  const int size = static_cast<int>(text_.size());
  anchor_ = std::clamp(anchor, 0, size);
  position_ = std::clamp(position, 0, size);
  update();
}

void WrappedText::copyTo(int mode) const {
  const QString chosen = selectedText();
  // With nothing selected the clipboard keeps what it holds, so a plain click does not empty it.
  if (chosen.isEmpty())
    return;
  QClipboard* clipboard = QGuiApplication::clipboard();
  const auto which = static_cast<QClipboard::Mode>(mode);
  // Only some platforms, such as X11, have a selection clipboard apart from the ordinary one.
  if (which == QClipboard::Selection && !clipboard->supportsSelection())
    return;
  clipboard->setText(chosen, which);
}

void WrappedText::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  if (event->type() == QEvent::FontChange) {
    // The width may be unchanged, so layout() would otherwise go on using lines broken for the old
    // font.
    layout_.reset();
    updateGeometry();
  }
}

void WrappedText::contextMenuEvent(QContextMenuEvent* event) {
  // Copy and Select All, as a selectable label offers.
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("textMenu"));
  // popup() returns at once, so the menu frees itself when it closes.
  menu->setAttribute(Qt::WA_DeleteOnClose);
  QAction* copy = menu->addAction(QStringLiteral("Copy"));
  copy->setObjectName(QStringLiteral("copy"));
  copy->setShortcut(QKeySequence::Copy);
  copy->setEnabled(anchor_ != position_);
  connect(copy, &QAction::triggered, this, [this] { copyTo(QClipboard::Clipboard); });
  QAction* all = menu->addAction(QStringLiteral("Select All"));
  all->setObjectName(QStringLiteral("selectAll"));
  all->setShortcut(QKeySequence::SelectAll);
  connect(all, &QAction::triggered, this, [this] {
    selectAll();
    copyTo(QClipboard::Selection);
  });
  menu->popup(event->globalPos());
}

void WrappedText::focusOutEvent(QFocusEvent* event) {
  QWidget::focusOutEvent(event);
  // As in a label: the selection goes when the focus moves on within the window, not when
  // a menu opens or another window is raised.
  if (event->reason() != Qt::ActiveWindowFocusReason && event->reason() != Qt::PopupFocusReason)
    select(position_, position_);
}

void WrappedText::keyPressEvent(QKeyEvent* event) {
  // Qt matches the event against the platform's own bindings for the standard key. Other keys go
  // on to QWidget.
  if (event == QKeySequence::Copy) {
    copyTo(QClipboard::Clipboard);
  } else if (event == QKeySequence::SelectAll) {
    selectAll();
    copyTo(QClipboard::Selection);
  } else {
    QWidget::keyPressEvent(event);
  }
}

void WrappedText::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) {
    QWidget::mousePressEvent(event);
    return;
  }
  const int at = positionAt(event->position());
  // Qt reports the third click of a triple click as an ordinary press, so it is told apart by the
  // time since the double click.
  const bool triple = sinceDoubleClick_.isValid() &&
                      sinceDoubleClick_.elapsed() < QApplication::doubleClickInterval();
  // Used once: a fourth quick press starts a new selection.
  sinceDoubleClick_.invalidate();
  if (triple) {
    // The whole line between line feeds.
    const int start =
        static_cast<int>(text_.lastIndexOf(QLatin1Char('\n'), std::max(0, at - 1))) + 1;
    // In "ab\ncd" a press at index 4 finds the line feed at 2, so start is 3; none follows, so end
    // is 5 and "cd" is selected.
    int end = static_cast<int>(text_.indexOf(QLatin1Char('\n'), at));
    if (end < 0)
      end = static_cast<int>(text_.size());
    select(start, end);
  } else if (event->modifiers() & Qt::ShiftModifier) {
    // The anchor stays and only the moving end goes to the click, as it does in a drag.
    select(anchor_, at);
  } else {
    select(at, at);
  }
}

void WrappedText::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton)
    select(anchor_, positionAt(event->position()));
}

void WrappedText::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton)
    copyTo(QClipboard::Selection);
  QWidget::mouseReleaseEvent(event);
}

void WrappedText::mouseDoubleClickEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return;
  // The word under the pointer.
  const int at = positionAt(event->position());
  // In "hello world" a double click at 8 goes back to the boundary at 6 and on to the one at 11,
  // selecting "world". At 6, already a boundary, the start stays.
  QTextBoundaryFinder words(QTextBoundaryFinder::Word, text_);
  words.setPosition(at);
  int start = at;
  if (!(words.boundaryReasons() & QTextBoundaryFinder::StartOfItem) && !words.isAtBoundary())
    start = std::max<qsizetype>(0, words.toPreviousBoundary());
  // The search backwards may have moved the finder, so it returns to the click before looking
  // forwards.
  words.setPosition(at);
  qsizetype end = words.toNextBoundary();
  if (end < 0)
    end = text_.size();
  select(start, static_cast<int>(end));
  copyTo(QClipboard::Selection);
  sinceDoubleClick_.start();
}

void WrappedText::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(tavisorPalette(this).foreground);
  QList<QTextLayout::FormatRange> selections;
  if (anchor_ != position_) {
    QTextLayout::FormatRange chosen;
    chosen.start = std::min(anchor_, position_);
    chosen.length = std::abs(position_ - anchor_);
    // The selection outlasts a switch to another window, so without focus it is drawn in the
    // inactive colours.
    const QPalette::ColorGroup group = hasFocus() ? QPalette::Active : QPalette::Inactive;
    chosen.format.setBackground(palette().brush(group, QPalette::Highlight));
    chosen.format.setForeground(palette().brush(group, QPalette::HighlightedText));
    selections.append(chosen);
  }
  layout().draw(&painter, QPointF(0, 0), selections);
}

void WrappedText::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  update();
}

}  // namespace tavisor
