#include "platform/tray/tray_controller.h"

#include "core/logging.h"
#include "platform/window/window_controller.h"

#include <async/unawaited.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("tray");

QPointer<TrayController>& processController() {
  static QPointer<TrayController> controller;
  return controller;
}

}  // namespace

TrayController::TrayController(TrayFacility* facility, WindowController* window, QObject* parent)
    : QObject(parent), facility_(facility), window_(window) {}

TrayController::~TrayController() {
  if (facility_)
    facility_->removeListener(this);
}

TrayController& TrayController::install(WindowController& window) {
  auto& controller = processController();
  if (!controller) {
    auto* facility = new TrayFacility(&window);
    controller = new TrayController(facility, &window, facility);
  }
  return *controller;
}

TrayController* TrayController::instance() {
  return processController().data();
}

QCoro::Task<void> TrayController::initialize(QString assetsPath) {
  facility_->addListener(this);
  // The icon ships inside the library, under the resource root.
  const QString base = assetsPath.isEmpty() ? QStringLiteral(":") : std::move(assetsPath);
  facility_->setIcon(QDir(base).filePath(kIconAsset), /*isTemplate=*/true, 18);
  facility_->setToolTip(QStringLiteral("Tavisor"));
  buildMenu();
  logInfo(kTag, QStringLiteral("initialised"));
  co_return;
}

QCoro::Task<void> TrayController::setStatus(QString text) {
  if (text == status_)
    co_return;
  status_ = std::move(text);
  buildMenu();
}

void TrayController::buildMenu() {
  facility_->setContextMenu({
      {QStringLiteral("status"), TrayMenuItem::Kind::normal, status_, false},
      TrayMenuItem::separator(),
      {QStringLiteral("settings"), TrayMenuItem::Kind::normal, QStringLiteral("Settings…"), true},
      TrayMenuItem::separator(),
      {QStringLiteral("quit"), TrayMenuItem::Kind::normal, QStringLiteral("Quit Tavisor"), true},
  });
}

void TrayController::onTrayIconMouseDown() {
  facility_->popUpContextMenu();
}

void TrayController::onTrayIconRightMouseDown() {
  facility_->popUpContextMenu();
}

void TrayController::onTrayMenuItemClick(const TrayMenuItem& item) {
  if (item.key == QLatin1String("settings")) {
    unawaited(window_->showWindow(), kTag);
  } else if (item.key == QLatin1String("quit")) {
    unawaited(window_->quit(), kTag);
  } else {
    logDebug(kTag, QStringLiteral("unhandled menu item: ") + item.key);
  }
}

}  // namespace tavisor
