#include "platform/window/window_controller.h"

#include "core/logging.h"

#include <async/unawaited.h>

#include <QSystemTrayIcon>
#include <QWidget>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("window");

QPointer<WindowController>& processController() {
  static QPointer<WindowController> controller;
  return controller;
}

}  // namespace

WindowController::WindowController(WindowFacility* facility, QObject* parent)
    : QObject(parent), facility_(facility) {}

WindowController::~WindowController() {
  if (facility_)
    facility_->removeListener(this);
}

WindowController& WindowController::install(QWidget* window, WindowFacility::Terminate terminate) {
  auto& controller = processController();
  if (!controller) {
    // Both live as long as the window they control.
    auto* facility = new WindowFacility(window, std::move(terminate), window);
    controller = new WindowController(facility, facility);
  }
  return *controller;
}

WindowController* WindowController::instance() {
  return processController().data();
}

QCoro::Task<void> WindowController::initialize(WindowOptions options) {
  facility_->ensureInitialized();
  facility_->addListener(this);
  facility_->waitUntilReadyToShow(options);
  facility_->setPreventClose(true);
  facility_->show();
  facility_->focus();
  logInfo(kTag, QStringLiteral("initialised (startHidden: false)"));
  co_return;
}

QCoro::Task<void> WindowController::showWindow() {
  facility_->show();
  facility_->focus();
  co_return;
}

QCoro::Task<void> WindowController::hideWindow() {
  facility_->hide();
  co_return;
}

QCoro::Task<void> WindowController::quit() {
  quitting_ = true;
  logInfo(kTag, QStringLiteral("quitting"));
  facility_->setPreventClose(false);
  facility_->destroy();
  co_return;
}

void WindowController::onWindowClose() {
  if (quitting_)
    return;
  const bool tray = trayShown_ ? trayShown_() : QSystemTrayIcon::isSystemTrayAvailable();
  if (!tray) {
    // A hidden window could not be brought back: it stays in the task bar.
    logInfo(kTag, QStringLiteral("close intercepted, no tray: minimising"));
    facility_->minimize();
    return;
  }
  logInfo(kTag, QStringLiteral("close intercepted, hiding to tray"));
  unawaited(hideWindow(), kTag);
}

}  // namespace tavisor
