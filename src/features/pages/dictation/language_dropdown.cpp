/*
 * Shows the translation choices as a card of rows and turns keys and clicks into a picked or
 * dismissed signal. The rows come from setLanguages, with "As spoken" in front, so a row's index
 * is also its digit key. The highlight and the check mark are separate: the highlight follows the
 * arrows and the mouse, while the check mark follows the selected language and does not move on a
 * pick until the owner passes in a new selection. Painting, hit testing and the size hint share
 * the same header and row heights, so these must change together.
 */
#include "features/pages/dictation/language_dropdown.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace tavisor {

using namespace pill;

namespace {

constexpr int kRowPadX = 16;
constexpr int kRowPadY = 9;
// Reserved in each row, checked or not, so that the titles line up.
constexpr int kCheckSlot = 22;
constexpr qreal kCheckSize = 17;
constexpr int kNumberGap = 12;
constexpr int kHeaderTop = 12;
constexpr int kHeaderBottom = 6;
constexpr int kBottomSpace = 8;

const QString kHeader = QStringLiteral("Translate to");
const QString kHeaderKeys = QStringLiteral("Ctrl ⇧ L");

QString titleOf(const LanguageOption& option) {
  return option ? option->native() : QStringLiteral("As spoken");
}

QString subtitleOf(const LanguageOption& option) {
  return option ? option->label() : QStringLiteral("No translation");
}

// The number doubles as the hint for the digit key; row 0 has neither.
QString numberOf(int row) {
  return row == 0 ? QString() : QString::number(row);
}

int rowHeight() {
  return int(kRowPadY * 2 + kBodyLarge.lineHeight + kBodySmall.lineHeight);
}

}  // namespace

LanguageDropdown::LanguageDropdown(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("languageDropdown"));
  setAttribute(Qt::WA_TranslucentBackground);
  setFocusPolicy(Qt::StrongFocus);
  setMouseTracking(true);
  setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
  // Puts the "As spoken" row in place at once. options_ is never empty after this, which the
  // modulo in keyPressEvent depends on.
  setLanguages({}, std::nullopt);
}

void LanguageDropdown::setLanguages(const QList<LanguageChoice>& languages,
                                    const std::optional<LanguageChoice>& selected) {
  QList<LanguageOption> options{std::nullopt};
  for (const LanguageChoice& language :
       languages.first(std::min<qsizetype>(languages.size(), kMaxLanguages)))
    options << language;
  // Compared before the members are overwritten. Passing the same values again keeps the highlight
  // where the user moved it; only a real change drops it.
  const bool changed = options != options_ || selected != selected_;
  options_ = std::move(options);
  selected_ = selected;
  if (changed) {
    highlighted_.reset();
    updateGeometry();
    update();
  }
}

// Falls back to row 0, because Enter needs a row to act on, where checkedRow answers -1 for the
// same case. With rows none, en, ja, id and ja selected, the result is 2.
int LanguageDropdown::initialHighlight(const QList<LanguageOption>& options,
                                       const std::optional<LanguageChoice>& selected) {
  if (!selected)
    return 0;
  for (int row = 1; row < options.size(); ++row) {
    if (options[row] == selected)
      return row;
  }
  return 0;
}

// An empty highlighted_ means "not worked out yet". Resetting it is therefore enough to start over
// from the current selection.
int LanguageDropdown::highlighted() const {
  if (!highlighted_)
    highlighted_ = initialHighlight(options_, selected_);
  return *highlighted_;
}

// A selected language cut off by kMaxLanguages has no row; -1 then leaves the card without a check
// mark instead of wrongly marking "As spoken".
int LanguageDropdown::checkedRow() const {
  if (!selected_)
    return 0;
  for (int row = 1; row < options_.size(); ++row) {
    if (options_[row] == selected_)
      return row;
  }
  return -1;
}

void LanguageDropdown::setHighlight(int row) {
  if (row == highlighted())
    return;
  highlighted_ = row;
  update();
}

// Row 0 emits an empty choice, meaning no translation. The selection is not changed here.
void LanguageDropdown::pick(int row) {
  if (row < 0 || row >= options_.size())
    return;
  emit picked(options_[row]);
}

int LanguageDropdown::headerHeight() const {
  return int(kHeaderTop + kLabelMedium.lineHeight + kHeaderBottom);
}

QRect LanguageDropdown::rowRect(int row) const {
  return QRect(0, headerHeight() + row * rowHeight(), width(), rowHeight());
}

// The header, the strip below the last row and points outside the widget give -1.
int LanguageDropdown::rowAt(const QPoint& pos) const {
  for (int row = 0; row < options_.size(); ++row) {
    if (rowRect(row).contains(pos))
      return row;
  }
  return -1;
}

QSize LanguageDropdown::sizeHint() const {
  qreal width = 2 * kRowPadX + textWidth(kLabelMedium, kHeader) + kNumberGap +
                textWidth(kLabelSmall, kHeaderKeys);
  for (int row = 0; row < options_.size(); ++row) {
    const LanguageOption& option = options_[row];
    // Titles are measured at the heavier weight of the checked row, so the card keeps its width
    // when the check mark moves.
    const qreal text = std::max(textWidth(kBodyLarge.withWeight(600), titleOf(option)),
                                textWidth(kBodySmall, subtitleOf(option)));
    const qreal number = row == 0 ? 0 : kNumberGap + textWidth(kLabelMedium, numberOf(row));
    width = std::max(width, 2 * kRowPadX + kCheckSlot + text + number);
  }
  const int height = headerHeight() + int(options_.size()) * rowHeight() + kBottomSpace;
  return QSize(std::min(kMaxWidth, int(std::ceil(width))), height);
}

QSize LanguageDropdown::minimumSizeHint() const {
  return QSize(std::min(kMaxWidth, 2 * kRowPadX + kCheckSlot), sizeHint().height());
}

SurfaceShadow LanguageDropdown::surfaceShadow() const {
  // Elevation 14.
  return {kRadius, withOpacity(0xFF000000, 0.4), 7, 18};
}

void LanguageDropdown::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const qreal w = std::min(width(), kMaxWidth);
  const QRectF card((width() - w) / 2, 0, w, height());
  QPainterPath clip;
  clip.addRoundedRect(card, kRadius, kRadius);
  // Without the clip a highlighted last row would show square corners: it ends 8 above the bottom
  // edge, inside the 14-point rounding.
  painter.setClipPath(clip);
  painter.fillPath(clip, QColor::fromRgba(kSurfaceContainerHighest));

  const QColor variant = QColor::fromRgba(kOnSurfaceVariant);
  const qreal left = card.left() + kRowPadX;
  const qreal right = card.right() - kRowPadX;
  const QRectF header(left, kHeaderTop, right - left, kLabelMedium.lineHeight);
  const qreal keysWidth = textWidth(kLabelSmall, kHeaderKeys);
  drawLine(painter, header.adjusted(0, 0, -(keysWidth + kNumberGap), 0),
           kLabelMedium.withWeight(500), variant, kHeader);
  drawLine(painter, QRectF(right - keysWidth, header.top(), keysWidth + 1, header.height()),
           kLabelSmall, withOpacity(kOnSurfaceVariant, 0.6), kHeaderKeys);

  const int checked = checkedRow();
  for (int row = 0; row < options_.size(); ++row) {
    // rowRect spans the whole widget, which may be wider than the card, so the fill is cut to the
    // card's sides.
    const QRectF box = QRectF(rowRect(row)).intersected(QRectF(card.left(), 0, w, height()));
    if (row == highlighted())
      painter.fillRect(box, withOpacity(kPrimary, 0.12));
    const qreal top = box.top() + kRowPadY;
    if (row == checked) {
      drawIcon(painter, QRectF(left, top, kCheckSlot, kBodyLarge.lineHeight), Icon::check,
               kCheckSize, QColor::fromRgba(kPrimary));
    }
    const QString number = numberOf(row);
    const qreal numberWidth = number.isEmpty() ? 0 : textWidth(kLabelMedium, number);
    const qreal textLeft = left + kCheckSlot;
    const qreal textRight = right - (number.isEmpty() ? 0 : numberWidth + kNumberGap);
    const TextStyle title = row == checked ? kBodyLarge.withWeight(600) : kBodyLarge;
    drawLine(painter, QRectF(textLeft, top, textRight - textLeft, kBodyLarge.lineHeight), title,
             QColor::fromRgba(kOnSurface), titleOf(options_[row]));
    drawLine(
        painter,
        QRectF(textLeft, top + kBodyLarge.lineHeight, textRight - textLeft, kBodySmall.lineHeight),
        kBodySmall, variant, subtitleOf(options_[row]));
    if (!number.isEmpty()) {
      drawLine(painter, QRectF(right - numberWidth, box.top(), numberWidth + 1, box.height()),
               kLabelMedium, withOpacity(kOnSurfaceVariant, 0.7), number);
    }
  }
}

void LanguageDropdown::keyPressEvent(QKeyEvent* event) {
  // Key-down only: a held key moves once, not on every repeat.
  if (event->isAutoRepeat()) {
    event->ignore();
    return;
  }
  const int rows = int(options_.size());
  switch (event->key()) {
    case Qt::Key_Down:
      setHighlight((highlighted() + 1) % rows);
      break;
    case Qt::Key_Up:
      // rows is added first because % keeps the sign in C++: from row 0 of 4 this gives (0 - 1 +
      // 4) % 4 = 3, the last row.
      setHighlight((highlighted() - 1 + rows) % rows);
      break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
      pick(highlighted());
      break;
    case Qt::Key_Escape:
      emit dismissed();
      break;
    case Qt::Key_1:
    case Qt::Key_2:
    case Qt::Key_3: {
      // The digit keys of the main keyboard only.
      const int row = event->key() - Qt::Key_0;
      if (event->modifiers().testFlag(Qt::KeypadModifier) || row >= rows) {
        event->ignore();
        return;
      }
      pick(row);
      break;
    }
    default:
      event->ignore();
      return;
  }
  event->accept();
}

void LanguageDropdown::mouseMoveEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  if (row >= 0)
    setHighlight(row);
}

void LanguageDropdown::mousePressEvent(QMouseEvent* event) {
  // Remembers where a left press began, so that a release picks only on the same row; dragging to
  // another row or off the card cancels. A press of another button cancels too.
  pressedRow_ = event->button() == Qt::LeftButton ? rowAt(event->position().toPoint()) : -1;
}

void LanguageDropdown::mouseReleaseEvent(QMouseEvent* event) {
  const int row = rowAt(event->position().toPoint());
  if (event->button() == Qt::LeftButton && row >= 0 && row == pressedRow_)
    pick(row);
  pressedRow_ = -1;
}

void LanguageDropdown::showEvent(QShowEvent*) {
  setFocus(Qt::OtherFocusReason);
}

void LanguageDropdown::hideEvent(QHideEvent*) {
  // Showing it again starts from the initial highlight.
  highlighted_.reset();
}

}  // namespace tavisor
