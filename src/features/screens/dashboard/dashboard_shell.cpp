#include "features/screens/dashboard/dashboard_shell.h"

#include "features/state/account/settings_store.h"
#include "features/state/dashboard/dashboard_data.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/shortcut_lines.h"
#include "features/state/dictionary/vocabulary.h"
#include "features/state/history/history_notifier.h"
#include "features/state/personalization/personalization.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/window/window_controller.h"

#include <async/unawaited.h>
#include <state/consumer.h>
#include <state/provider_scope.h>

#include <QEvent>
#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QWindow>

namespace tavisor {

namespace {

constexpr int kItemHeight = 38;

}  // namespace

SidebarItem::SidebarItem(DashboardPage page, QWidget* parent) : TavisorButton(parent), page_(page) {
  setObjectName(QStringLiteral("nav-") + dashboardPageLabel(page).toLower());
  setText(dashboardPageLabel(page));
  setAccessibleName(text());
  setFont(uiFont(14.5));
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  prepareSelectionBlend(blend_, this);
}

void SidebarItem::setSelected(bool selected, bool animate) {
  if (selected == selected_)
    return;
  selected_ = selected;
  setFont(uiFont(14.5, selected ? 600 : 400));
  runSelectionBlend(blend_, selected, animate);
  update();
}

double SidebarItem::selectedShown() const {
  return blend_.currentValue().toDouble();
}

QSize SidebarItem::sizeHint() const {
  return QSize(DashboardShell::kSidebarWidth - 28, kItemHeight);
}

QSize SidebarItem::minimumSizeHint() const {
  return QSize(0, kItemHeight);
}

void SidebarItem::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  const double t = selectedShown();
  QColor fill = p.selected;
  fill.setAlphaF(fill.alphaF() * t);
  if (!selected_ && underMouse())
    fill = lerpColor(p.sidebar, p.selected, 0.5);
  painter.setPen(Qt::NoPen);
  painter.setBrush(fill);
  painter.drawRoundedRect(box, 8, 8);
  if (focusRingShown())
    paintFocusRing(painter, box, 8, p);
  paintIcon(painter, QRectF(12, (box.height() - 20) / 2, 20, 20), dashboardPageIcon(page_),
            p.foreground);
  const QRectF textBox(12 + 20 + 12, 0, box.width() - 12 - 20 - 12 - 10, box.height());
  painter.setPen(p.foreground);
  painter.setFont(font());
  painter.drawText(textBox, Qt::AlignVCenter | Qt::AlignLeft,
                   QFontMetricsF(font()).elidedText(text(), Qt::ElideRight, textBox.width()));
}

// ---------------------------------------------------------------------------------------

WindowDragArea::WindowDragArea(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("dragArea"));
  setFocusPolicy(Qt::NoFocus);
}

void WindowDragArea::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton)
    return QWidget::mousePressEvent(event);
  event->accept();
  // The window manager moves the window where it can; elsewhere the window follows the
  // pointer by hand.
  QWindow* handle = window()->windowHandle();
  if (handle && handle->startSystemMove())
    return;
  grab_ = event->globalPosition().toPoint() - window()->frameGeometry().topLeft();
}

void WindowDragArea::mouseMoveEvent(QMouseEvent* event) {
  if (!grab_ || !(event->buttons() & Qt::LeftButton))
    return QWidget::mouseMoveEvent(event);
  event->accept();
  window()->move(event->globalPosition().toPoint() - *grab_);
}

void WindowDragArea::mouseReleaseEvent(QMouseEvent* event) {
  grab_.reset();
  QWidget::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------------------

DashboardShell::DashboardShell(ProviderScope& scope, DashboardShellActions actions,
                               const QString& location, QWidget* child, QWidget* parent)
    : RouteShell(parent), scope_(scope), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("DashboardShell"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* sidebar = new PaletteBackground(&TavisorPalette::sidebar, this);
  sidebar->setObjectName(QStringLiteral("sidebar"));
  sidebar->setFixedWidth(kSidebarWidth);
  auto* column = new QVBoxLayout(sidebar);
  column->setContentsMargins(14, dashboardTopInset(DesktopFacts::mac()), 14, 14);
  sidebarColumn_ = column;
  column->setSpacing(4);

  auto* header = new QHBoxLayout;
  header->setContentsMargins(6, 0, 6, 18);
  header->setSpacing(10);
  header->addWidget(new ProductMark(28, sidebar));
  auto* name = new ElidedLabel(QStringLiteral("Tavisor"), &TavisorPalette::foreground,
                               uiFont(17, 700), sidebar);
  name->setObjectName(QStringLiteral("productName"));
  header->addWidget(name, 1);
  column->addLayout(header);

  for (DashboardPage page : kDashboardPages) {
    auto* item = new SidebarItem(page, sidebar);
    connect(item, &QAbstractButton::clicked, this, [this, page] {
      if (actions_.navigate)
        actions_.navigate(dashboardPagePath(page));
    });
    column->addWidget(item);
    items_.append(item);
  }
  column->addStretch(1);

  auto* divider = new PaletteBackground(&TavisorPalette::line, sidebar);
  divider->setFixedHeight(1);
  column->addWidget(divider);
  column->addSpacing(8);
  auto* footer = new QHBoxLayout;
  footer->setContentsMargins(0, 0, 0, 0);
  footer->setSpacing(4);
  const auto footerButton = [this, sidebar](Icon icon, SettingsSection section) {
    const QString label = settingsSectionLabel(section);
    auto* button = new IconButton(icon, label, [this, section] {
      if (actions_.openSettings)
        actions_.openSettings(this, section);
    });
    button->setParent(sidebar);
    button->setObjectName(QStringLiteral("footer-") + label.toLower());
    return button;
  };
  footer->addWidget(footerButton(Icon::account, SettingsSection::account));
  footer->addStretch(1);
  footer->addWidget(footerButton(Icon::settings, SettingsSection::settings));
  footer->addWidget(footerButton(Icon::help, SettingsSection::help));
  column->addLayout(footer);

  row->addWidget(sidebar);
  row->addWidget(child, 1);

  drag_ = new WindowDragArea(this);
  drag_->raise();

  // The saved dictations load when the dashboard first shows and stay loaded with it.
  scope_.listen(this, historyProvider, [](const AsyncValue<QList<HistoryEntry>>&) {});

  if (WindowController* controller = WindowController::instance())
    facility_ = controller->facility();
  if (facility_)
    facility_->addListener(this);

  location_ = location;
  select(location, false);

  desktop_ = new Consumer(this, scope_, [this] { followDesktop(); });
  followDesktop();
}

void DashboardShell::followDesktop() {
  // The strip and the band above the sidebar stand for a Mac's title bar: where the desktop
  // draws a title bar of its own they would only repeat it.
  const DesktopFacts desktop = desktopOrMac(desktop_->watch(desktopFactsProvider));
  drag_->setVisible(desktop.isMac);
  QMargins margins = sidebarColumn_->contentsMargins();
  margins.setTop(dashboardTopInset(desktop));
  sidebarColumn_->setContentsMargins(margins);
}

DashboardShell::~DashboardShell() {
  if (facility_)
    facility_->removeListener(this);
  if (watchedWindow_)
    watchedWindow_->removeEventFilter(this);
}

void DashboardShell::setLocation(const QString& location) {
  location_ = location;
  select(location, true);
}

void DashboardShell::select(const QString& location, bool animate) {
  const std::optional<DashboardPage> selected = dashboardPageAt(location);
  for (SidebarItem* item : items_)
    item->setSelected(selected == item->page(), animate);
}

void DashboardShell::onWindowFocus() {
  // Nothing is awaited: each of these reports its own failures, and the dashboard shows
  // what it has until new data arrives.
  scope_.invalidate(remoteAccountDataProvider);
  scope_.invalidate(personalizationProvider);
  unawaited(scope_.notifier(accountSettingsProvider).flush(), QStringLiteral("settings"));
  unawaited(scope_.notifier(vocabularyProvider).flush(), QStringLiteral("dictionary"));
}

void DashboardShell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tavisorPalette(this).window);
}

void DashboardShell::resizeEvent(QResizeEvent* event) {
  RouteShell::resizeEvent(event);
  drag_->setGeometry(0, 0, width(), kDragHeight);
  drag_->raise();
}

void DashboardShell::showEvent(QShowEvent* event) {
  RouteShell::showEvent(event);
  followWindowFocus();
}

void DashboardShell::followWindowFocus() {
  if (facility_)
    return;
  QWidget* top = window();
  if (top == watchedWindow_)
    return;
  if (watchedWindow_)
    watchedWindow_->removeEventFilter(this);
  watchedWindow_ = top;
  top->installEventFilter(this);
}

bool DashboardShell::eventFilter(QObject* watched, QEvent* event) {
  if (watched == watchedWindow_ && event->type() == QEvent::WindowActivate)
    onWindowFocus();
  return RouteShell::eventFilter(watched, event);
}

}  // namespace tavisor
