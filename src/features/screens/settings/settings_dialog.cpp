/*
 * Puts a fixed column of section rows beside a scrolling page that is replaced when the section
 * changes. The constructor and a row click both go through showSection, which marks the row,
 * builds a page with contentFor and swaps it into scroll_. The close button and the context's
 * closeDialog both emit finished; showSettingsDialog connects that signal to the host's close, and
 * its own wait ends with the dialog.
 */
#include "features/screens/settings/settings_dialog.h"

#include "features/pages/personalization/personalization_section.h"
#include "features/pages/settings/settings_page.h"

#include "features/screens/settings/settings_about_section.h"
#include "features/screens/settings/settings_account_section.h"
#include "features/screens/settings/settings_help_section.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/support_controls.h"

#include <cstdlib>

#include <state/provider_scope.h>

#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

namespace tavisor {

namespace {

// Used for the width of the section column and for the tinted strip in paintEvent, which have to
// match.
constexpr int kColumnWidth = 230;
constexpr double kRadius = 18;

// Icons come from two sets, paintIcon and paintGlyph, which is why the cases differ. There is no
// default: a new section needs a case here or its row has no icon.
void paintSectionIcon(QPainter& painter, const QRectF& rect, SettingsSection section,
                      const QColor& color) {
  switch (section) {
    case SettingsSection::account:
      paintIcon(painter, rect, Icon::account, color);
      return;
    case SettingsSection::settings:
      paintIcon(painter, rect, Icon::settings, color);
      return;
    case SettingsSection::personalization:
      paintGlyph(painter, rect, SupportGlyph::sparkle, color);
      return;
    case SettingsSection::about:
      paintGlyph(painter, rect, SupportGlyph::info, color);
      return;
    case SettingsSection::help:
      paintIcon(painter, rect, Icon::help, color);
      return;
  }
}

}  // namespace

// A 1080 by 720 window gives 1016 by 656, and the width is then cut to 980. A default QSize is -1
// by -1, which falls below both lower bounds and gives 560 by 420; the dialog uses that as its
// minimum size.
QSize settingsDialogSize(QSize window) {
  return QSize(std::clamp(window.width() - 64, 560, 980),
               std::clamp(window.height() - 64, 420, 660));
}

SettingsHeading::SettingsHeading(const QString& title, QWidget* parent)
    : PaletteLabel(title, &TavisorPalette::foreground, uiFont(28, 600), parent) {
  setObjectName(QStringLiteral("heading"));
  // The page's column has no spacing, so the 20 below the title is part of the heading itself.
  setContentsMargins(0, 0, 0, 20);
}

// ---------------------------------------------------------------------------------------

SettingsNavRow::SettingsNavRow(SettingsSection section, QWidget* parent)
    : TavisorButton(parent), section_(section) {
  setObjectName(QStringLiteral("nav_") + settingsSectionLabel(section).toLower());
  setText(settingsSectionLabel(section));
  setAccessibleName(text());
  setFont(uiFont(15));
  setCursor(Qt::PointingHandCursor);
  animation_.setDuration(200);
  // Each animation step stores its value in shade_ and repaints; paintEvent works from shade_, not
  // from selected_.
  connect(&animation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    shade_ = value.toDouble();
    update();
  });
}

void SettingsNavRow::setSelected(bool selected, bool animate) {
  // A call that changes nothing still goes on while a fade is running. Without animation it then
  // jumps to the end value, and with animation it starts a new 200 ms from the present shade.
  if (selected == selected_ && animation_.state() != QAbstractAnimation::Running)
    return;
  selected_ = selected;
  setAccessibleDescription(selected ? QStringLiteral("selected") : QString());
  // Stopped before shade_ is set directly, or the next step of the old fade would overwrite it.
  animation_.stop();
  if (!animate) {
    shade_ = selected ? 1 : 0;
    update();
    return;
  }
  // Starts from the shade on screen, so a fade turned round midway, at 0.4 say, runs from 0.4 back
  // to 0 without a jump.
  animation_.setStartValue(shade_);
  animation_.setEndValue(selected ? 1.0 : 0.0);
  animation_.start();
}

// Across: 12 of margin, a 19 icon, a 12 gap, the label and 12 of margin. Down: the taller of text
// and icon plus 11 above and below, so a font 17 high gives 19 + 22 = 41. paintEvent uses the same
// numbers.
QSize SettingsNavRow::sizeHint() const {
  const QFontMetrics metrics(font());
  return QSize(12 + 19 + 12 + metrics.horizontalAdvance(text()) + 12,
               std::max(metrics.height(), 19) + 2 * 11);
}

// Leaves the label's width out, which gives 55 across; paintEvent shortens the label to the room
// there is.
QSize SettingsNavRow::minimumSizeHint() const {
  return QSize(12 + 19 + 12 + 12, sizeHint().height());
}

QColor SettingsNavRow::selectedFill(const TavisorPalette& palette) {
  // The column's colour as it looks on screen: paintEvent lays chip over card at the same 0.45, so
  // the two values must change together.
  const QColor column = lerpColor(palette.card, palette.chip, 0.45);
  const int apart = std::abs(palette.selected.red() - column.red()) +
                    std::abs(palette.selected.green() - column.green()) +
                    std::abs(palette.selected.blue() - column.blue());
  // The three channel differences are added up. A selected colour 4 away in each channel gives 12,
  // too close to the column, so the shade toward the text is used; 5 in each gives 15, and the
  // palette's own colour stays.
  return apart >= 15 ? palette.selected : lerpColor(column, palette.foreground, 0.12);
}

void SettingsNavRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = tavisorPalette(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  if (shade_ > 0) {
    QColor fill = selectedFill(p);
    // Multiplied rather than set, so a fill that is itself partly transparent keeps that at full
    // shade: 0.5 at a shade of 0.5 is painted at 0.25.
    fill.setAlphaF(fill.alphaF() * shade_);
    painter.setPen(Qt::NoPen);
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 10, 10);
  }
  paintSectionIcon(painter, QRectF(12, (height() - 19) / 2.0, 19, 19), section_, p.foreground);
  painter.setPen(p.foreground);
  painter.setFont(font());
  // In the 230 wide column with margins of 12 a row is 206 wide, which leaves 206 - 43 - 12 = 151
  // for the label before it is cut with an ellipsis.
  const QRect label(12 + 19 + 12, 0, width() - (12 + 19 + 12) - 12, height());
  painter.drawText(label, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetrics(font()).elidedText(text(), Qt::ElideRight, label.width()));
  if (focusRingShown())
    paintFocusRing(painter, box, 10, p);
}

// ---------------------------------------------------------------------------------------

SettingsDialog::SettingsDialog(ProviderScope& scope, SettingsSection section,
                               SettingsDialogOptions options,
                               std::function<void(const QString&)> navigate, QWidget* parent)
    : QWidget(parent),
      context_{scope, std::move(options), {}, std::move(navigate)},
      section_(section) {
  setObjectName(QStringLiteral("SettingsDialog"));
  // The opener and closeDialog must be in place before the showSection call below, because the
  // account, About and Help pages copy the context when they are built.
  if (!context_.options.openUrl)
    context_.options.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
  context_.closeDialog = [this] { emit finished(); };
  setMinimumSize(settingsDialogSize(QSize()));

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  auto* column = new QWidget(this);
  column->setObjectName(QStringLiteral("sections"));
  column->setFixedWidth(kColumnWidth);
  auto* nav = new QVBoxLayout(column);
  nav->setContentsMargins(12, 18, 12, 18);
  nav->setSpacing(4);
  for (SettingsSection s : kSettingsSections) {
    auto* navRow = new SettingsNavRow(s, column);
    // Set without animation, so the dialog opens with its row already filled instead of fading in.
    navRow->setSelected(s == section_, false);
    connect(navRow, &QAbstractButton::clicked, this, [this, s] { showSection(s); });
    nav->addWidget(navRow);
    rows_.append(navRow);
  }
  nav->addStretch(1);
  row->addWidget(column);

  scroll_ = new ScrollPage(new QWidget);
  scroll_->setObjectName(QStringLiteral("page"));
  row->addWidget(scroll_, 1);

  // Not put in the layout: it floats over the page, and resizeEvent places it.
  close_ = new SupportIconButton(
      SupportGlyph::close, QStringLiteral("Close"), &TavisorPalette::foreground,
      [this] { emit finished(); }, 32, this);
  close_->setObjectName(QStringLiteral("close"));

  // Needs rows_, scroll_ and close_ to exist. section_ already equals the argument here, but page_
  // is still null, and that makes showSection build the first page.
  showSection(section_);
  // Focus arrives on the row of the section shown.
  for (SettingsNavRow* r : rows_) {
    if (r->section() == section_)
      setFocusProxy(r);
  }
}

QAbstractButton* SettingsDialog::closeButton() const {
  return close_;
}

void SettingsDialog::showSection(SettingsSection section) {
  const bool changed = section != section_ || !page_;
  section_ = section;
  for (SettingsNavRow* r : rows_)
    r->setSelected(r->section() == section);
  if (!changed)
    return;
  // The page is made afresh for the section, as if opened on it.
  page_ = new QWidget;
  page_->setObjectName(QStringLiteral("page_") + settingsSectionLabel(section).toLower());
  auto* column = new QVBoxLayout(page_);
  column->setContentsMargins(44, 34, 44, 34);
  column->setSpacing(0);
  // The Settings and Personalization pages start with their own title.
  const bool ownHeading =
      section == SettingsSection::settings || section == SettingsSection::personalization;
  if (!ownHeading)
    column->addWidget(new SettingsHeading(settingsSectionLabel(section), page_));
  if (QWidget* content = contentFor(section))
    column->addWidget(content);
  column->addStretch(1);
  // On the first call this is the empty widget the constructor gave the scroll area. Later it is
  // the former page, and deleteLater keeps that alive until control is back in the event loop, so
  // a call still running in it can finish.
  QWidget* old = scroll_->takeWidget();
  scroll_->setWidget(page_);
  // Comes after setWidget because a QScrollArea turns this on for the widget it is given; left on,
  // the page would cover the background paintEvent draws.
  page_->setAutoFillBackground(false);
  if (old)
    old->deleteLater();
  close_->raise();
}

// The content is made without a parent; adding it to the column in showSection makes it a child of
// the page, so it is deleted with the page. A null result leaves the page with no content.
QWidget* SettingsDialog::contentFor(SettingsSection section) {
  switch (section) {
    case SettingsSection::account:
      return new SettingsAccountSection(context_);
    case SettingsSection::settings:
      return new SettingsPage(context_.scope);
    case SettingsSection::personalization:
      return new PersonalizationSection(context_.scope);
    case SettingsSection::about:
      return new SettingsAboutSection(context_);
    case SettingsSection::help:
      return new SettingsHelpSection(context_);
  }
  return nullptr;
}

QSize SettingsDialog::sizeHint() const {
  // Without a parent the size is worked out for a 1080 by 720 window, which gives 980 by 656.
  return settingsDialogSize(parentWidget() ? parentWidget()->size() : QSize(1080, 720));
}

QSize SettingsDialog::minimumSizeHint() const {
  return settingsDialogSize(QSize());
}

void SettingsDialog::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const TavisorPalette& p = tavisorPalette(this);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), kRadius, kRadius);
  // The clip rounds the card and the strip painted over it alike, so the strip needs no corners of
  // its own.
  painter.setClipPath(shape);
  painter.fillRect(rect(), p.card);
  QColor column = p.chip;
  column.setAlphaF(0.45);
  painter.fillRect(QRect(0, 0, kColumnWidth, height()), column);
}

void SettingsDialog::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Keeps the button 14 from the top and right edges: in a dialog 980 wide, a button 32 wide
  // starts at 934.
  close_->move(width() - 14 - close_->width(), 14);
  close_->raise();
}

QCoro::Task<> showSettingsDialog(QWidget* context, ProviderScope& scope, SettingsSection section,
                                 std::function<void(const QString&)> navigate,
                                 SettingsDialogOptions options) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new SettingsDialog(scope, section, std::move(options), std::move(navigate));
  // Connected before exec so that a finished signal is answered from the start. With host as the
  // context object, the connection ends if the host goes.
  QObject::connect(dialog, &SettingsDialog::finished, host,
                   [host, dialog] { host->close(dialog); });
  co_await host->exec(dialog, true);
}

}  // namespace tavisor
