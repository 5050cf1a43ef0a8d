#include "platform/tray/tray_facility.h"

#include <QCursor>
#include <QFile>
#include <QMenu>
#include <QPainter>
#include <QPixmap>

namespace tavisor {

namespace {

// A plain microphone shape, used when the icon image is missing.
QPixmap drawnGlyph(int size) {
  QPixmap pixmap(size, size);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::black);
  const qreal unit = size / 18.0;
  painter.drawRoundedRect(QRectF(6 * unit, 1 * unit, 6 * unit, 10 * unit), 3 * unit, 3 * unit);
  QPen pen(Qt::black, 1.6 * unit);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  painter.drawArc(QRectF(3.5 * unit, 4 * unit, 11 * unit, 10 * unit), 180 * 16, 180 * 16);
  painter.drawLine(QPointF(9 * unit, 14 * unit), QPointF(9 * unit, 17 * unit));
  return pixmap;
}

}  // namespace

TrayFacility::TrayFacility(QObject* parent)
    : TrayFacility(QSystemTrayIcon::isSystemTrayAvailable(), parent) {}

TrayFacility::TrayFacility(bool useSystemTray, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
  if (useSystemTray) {
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(menu_.get());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &TrayFacility::handleActivation);
  }
}

TrayFacility::~TrayFacility() {
  // The icon refers to the menu: it goes first.
  delete trayIcon_;
  trayIcon_ = nullptr;
}

void TrayFacility::addListener(TrayListener* listener) {
  if (listener && !listeners_.contains(listener))
    listeners_.append(listener);
}

void TrayFacility::removeListener(TrayListener* listener) {
  listeners_.removeAll(listener);
}

void TrayFacility::setIcon(const QString& path, bool isTemplate, int size) {
  QPixmap pixmap;
  if (!path.isEmpty() && QFile::exists(path))
    pixmap.load(path);
  if (pixmap.isNull())
    pixmap = drawnGlyph(size);
  else
    pixmap = pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  QIcon icon(pixmap);
  icon.setIsMask(isTemplate);
  icon_ = icon;
  if (trayIcon_) {
    trayIcon_->setIcon(icon_);
    trayIcon_->show();
  }
}

void TrayFacility::setToolTip(const QString& text) {
  toolTip_ = text;
  if (trayIcon_)
    trayIcon_->setToolTip(text);
}

void TrayFacility::setContextMenu(const QList<TrayMenuItem>& items) {
  // The old actions go on a later turn: one of them may be the one being triggered.
  const QList<QAction*> old = menu_->actions();
  for (QAction* action : old) {
    menu_->removeAction(action);
    action->disconnect(this);
    action->deleteLater();
  }
  items_ = items;
  for (int i = 0; i < items_.size(); ++i) {
    const TrayMenuItem& item = items_[i];
    if (item.kind == TrayMenuItem::Kind::separator) {
      menu_->addSeparator();
      continue;
    }
    QAction* action = menu_->addAction(item.label);
    action->setEnabled(item.enabled);
    connect(action, &QAction::triggered, this, [this, i] { itemChosen(i); });
  }
  emit menuChanged();
}

void TrayFacility::popUpContextMenu() {
  if (!menu_->isVisible())
    menu_->popup(QCursor::pos());
}

void TrayFacility::handleActivation(QSystemTrayIcon::ActivationReason reason) {
  const auto listeners = listeners_;
  for (TrayListener* listener : listeners) {
    if (!listeners_.contains(listener))
      continue;
    if (reason == QSystemTrayIcon::Trigger)
      listener->onTrayIconMouseDown();
    else if (reason == QSystemTrayIcon::Context)
      listener->onTrayIconRightMouseDown();
  }
}

void TrayFacility::itemChosen(int index) {
  if (index < 0 || index >= items_.size())
    return;
  const TrayMenuItem item = items_[index];
  if (item.kind != TrayMenuItem::Kind::normal || !item.enabled)
    return;
  const auto listeners = listeners_;
  for (TrayListener* listener : listeners) {
    if (listeners_.contains(listener))
      listener->onTrayMenuItemClick(item);
  }
}

}  // namespace tavisor
