/*
 * Shows a fixed label beside a chip with the selected language, and lets the user pick another
 * from a popup menu. A left click released on the chip runs openMenu, whose entries call choose,
 * which emits picked. Nothing here changes the selection on a pick: the chip keeps its old text
 * until the owner answers the signal with setLanguages. chipRect serves painting, hit testing and
 * menu placement alike, so the three stay aligned.
 */
#include "features/pages/dictation/translate_panel.h"

#include <QMenu>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace tavisor {

using namespace pill;

namespace {

constexpr qreal kPadX = 18;
constexpr qreal kPadY = 10;
constexpr qreal kGap = 14;
constexpr qreal kChipRadius = 8;
constexpr qreal kChipPadX = 12;
constexpr qreal kChipPadY = 5;
constexpr qreal kUnfoldSize = 16;
constexpr qreal kUnfoldGap = 4;
constexpr TextStyle kTextStyle{14, 400, 0, 20};

const QString kLabel = QStringLiteral("Translating to");

}  // namespace

TranslatePanel::TranslatePanel(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("translatePanel"));
  setAttribute(Qt::WA_TranslucentBackground);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void TranslatePanel::setLanguages(const std::optional<LanguageChoice>& selected,
                                  const QList<LanguageChoice>& languages) {
  if (selected == selected_ && languages == languages_)
    return;
  selected_ = selected;
  languages_ = languages;
  // The list sets the chip's width and with it sizeHint, so the layout is told as well as the
  // painter.
  updateGeometry();
  update();
}

QString TranslatePanel::currentText() const {
  return selected_ ? selected_->label() : QString();
}

SurfaceShadow TranslatePanel::surfaceShadow() const {
  return {kRadius, withOpacity(0xFF000000, 0.4), 8, 24};
}

qreal TranslatePanel::chipWidth() const {
  // As wide as the longest entry, like a drop-down list.
  qreal text = 0;
  for (const LanguageChoice& language : languages_)
    text = std::max(text, textWidth(kTextStyle, language.label()));
  // For a longest label of 70.4 this is 24 + 70.4 + 4 + 16 = 114.4, rounded up to 115. paintEvent
  // takes the same paddings off again and has 71 left for the text. A selected language missing
  // from the list does not widen the chip.
  return std::ceil(2 * kChipPadX + text + kUnfoldGap + kUnfoldSize);
}

QRectF TranslatePanel::chipRect() const {
  const qreal left = kPadX + std::ceil(textWidth(kTextStyle, kLabel)) + kGap;
  const qreal h = kTextStyle.lineHeight + 2 * kChipPadY;
  // The chip is 20 + 2 * 5 = 30 high and centred; at the hinted panel height of 50 that leaves 10
  // above and below.
  return QRectF(left, (height() - h) / 2, chipWidth(), h);
}

QSize TranslatePanel::sizeHint() const {
  const qreal w = kPadX + std::ceil(textWidth(kTextStyle, kLabel)) + kGap + chipWidth() + kPadX;
  const qreal h = kTextStyle.lineHeight + 2 * kChipPadY + 2 * kPadY;
  return QSize(int(std::ceil(w)), int(std::ceil(h)));
}

void TranslatePanel::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kPanelFill));
  painter.drawRoundedRect(QRectF(rect()), kRadius, kRadius);
  drawLine(painter, QRectF(kPadX, 0, width() - kPadX, height()), kTextStyle, Qt::white, kLabel);

  const QRectF chip = chipRect();
  painter.setPen(Qt::NoPen);
  painter.setBrush(QColor::fromRgba(kChipFill));
  painter.drawRoundedRect(chip, kChipRadius, kChipRadius);
  const QRectF text(chip.left() + kChipPadX, chip.top(),
                    chip.width() - 2 * kChipPadX - kUnfoldGap - kUnfoldSize, chip.height());
  drawLine(painter, text, kTextStyle, Qt::white, currentText());
  drawIcon(painter,
           QRectF(chip.right() - kChipPadX - kUnfoldSize, chip.top(), kUnfoldSize, chip.height()),
           Icon::unfold, kUnfoldSize, withOpacity(0xFFFFFFFF, 0.7));
}

QMenu* TranslatePanel::openMenu() {
  // Closing deletes the menu through WA_DeleteOnClose, and the QPointer then turns null by itself,
  // so a menu the user dismissed needs no cleanup here.
  if (menu_)
    menu_->close();
  auto* menu = new QMenu(this);
  menu->setAttribute(Qt::WA_DeleteOnClose);
  menu->setFont(kTextStyle.font());
  menu->setStyleSheet(
      QStringLiteral("QMenu { background: #2C2C2E; color: white; border: none; "
                     "padding: 4px; } QMenu::item { padding: 6px 14px; } "
                     "QMenu::item:selected { background: #3A3A3C; }"));
  for (const LanguageChoice& language : languages_) {
    // The entry keeps a copy of the code, not a reference into languages_, because setLanguages
    // may replace the list while the menu is open.
    const QString code = language.code();
    QAction* action = menu->addAction(language.label());
    action->setData(code);
    connect(action, &QAction::triggered, this, [this, code] { choose(code); });
  }
  menu_ = menu;
  // popup returns at once, unlike exec, so the caller gets a menu that is still open and that
  // deletes itself on closing.
  menu->popup(mapToGlobal(chipRect().bottomLeft().toPoint()));
  return menu;
}

void TranslatePanel::choose(const QString& code) {
  // Looks in the list as it is now: a code that has left it since the menu opened emits nothing.
  for (const LanguageChoice& language : languages_) {
    if (language.code() == code) {
      emit picked(language);
      return;
    }
  }
}

void TranslatePanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && chipRect().contains(event->position()))
    openMenu();
}

}  // namespace tavisor
