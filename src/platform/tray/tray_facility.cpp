#include "platform/tray/tray_facility.h"

#include "platform/tray/deferred_icon_engine.h"

#include <QCoreApplication>
#include <QCursor>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QPalette>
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

// The sizes trays ask for; the template image has one drawing for each beside it.
constexpr int kTraySizes[] = {16, 18, 22, 24, 32, 36, 48};

// Dark panels get the light variant. A tray shows no palette of its own: the desktop's
// palette, which the panel follows, stands for it.
bool panelIsDark() {
  return QGuiApplication::palette().color(QPalette::Window).lightness() < 128;
}

QPixmap tinted(QPixmap pixmap, const QColor& colour) {
  QPainter painter(&pixmap);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(pixmap.rect(), colour);
  return pixmap;
}

// The icon from "name.png"'s drawings for the tray's sizes ("name_16.png", ...), else from
// the image itself, else the plain glyph.
QIcon drawnIcon(const QString& path, bool isTemplate, int size, const QColor& colour) {
  QIcon icon;
  const auto add = [&](const QPixmap& pixmap) {
    icon.addPixmap(isTemplate ? tinted(pixmap, colour) : pixmap);
  };
  if (path.endsWith(QLatin1String(".png"))) {
    const QString stem = path.chopped(4);
    for (const int traySize : kTraySizes) {
      // Read as PNG and nothing else: guessing the format would load every image plug-in
      // there is.
      QImageReader reader(stem + QStringLiteral("_%1.png").arg(traySize), "PNG");
      reader.setAutoDetectImageFormat(false);
      const QImage image = reader.read();
      if (!image.isNull())
        add(QPixmap::fromImage(image));
    }
  }
  if (icon.isNull()) {
    QPixmap pixmap;
    if (!path.isEmpty() && QFile::exists(path) && pixmap.load(path))
      add(pixmap.scaled(size, size, Qt::KeepAspectRatio, Qt::SmoothTransformation));
  }
  if (icon.isNull())
    add(drawnGlyph(size));
  return icon;
}

}  // namespace

QColor TrayFacility::templateColour(bool darkPanel) {
  return darkPanel ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1C, 0x1C, 0x1E);
}

// On X a tray can come later (a panel started after the program): an icon made now waits
// for it and shows when it comes. Elsewhere only a tray that is there now gets one.
TrayFacility::TrayFacility(QObject* parent)
    : TrayFacility(QSystemTrayIcon::isSystemTrayAvailable() ||
                       QGuiApplication::platformName() == QLatin1String("xcb"),
                   parent) {}

TrayFacility::TrayFacility(bool useSystemTray, QObject* parent)
    : QObject(parent), menu_(std::make_unique<QMenu>()) {
  if (useSystemTray) {
    trayIcon_ = new QSystemTrayIcon(this);
    trayIcon_->setContextMenu(menu_.get());
    connect(trayIcon_, &QSystemTrayIcon::activated, this, &TrayFacility::handleActivation);
  }
  if (QCoreApplication* app = QCoreApplication::instance())
    app->installEventFilter(this);
}

bool TrayFacility::eventFilter(QObject* watched, QEvent* event) {
  // A switch between light and dark appearance tints the template again.
  if (event->type() == QEvent::ApplicationPaletteChange &&
      watched == QCoreApplication::instance() && iconSet_)
    applyIcon();
  return QObject::eventFilter(watched, event);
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
  iconPath_ = path;
  iconSet_ = true;
  iconIsTemplate_ = isTemplate;
  iconSize_ = size;
  applyIcon();
}

void TrayFacility::applyIcon() {
  // The panel's colour is read now; the drawings when a tray first shows the icon.
  QIcon icon(new DeferredIconEngine([path = iconPath_, isTemplate = iconIsTemplate_,
                                     size = iconSize_, colour = templateColour(panelIsDark())] {
    return drawnIcon(path, isTemplate, size, colour);
  }));
  icon.setIsMask(iconIsTemplate_);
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
