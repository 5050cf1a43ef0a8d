#include "shell/host_application.h"

#include "desktop/desktop.h"
#include "engine/engine_runner.h"
#include "log/host_log.h"
#include "overlay/overlay_panel.h"
#include "services/app_channels.h"
#include "shell/main_window.h"
#include "shell/plugin_registrant.h"
#include "shell/quit_on_signals.h"
#include "shell/single_instance.h"

#include <QApplication>
#include <QTimer>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("host");

}  // namespace

HostApplication::HostApplication(Desktop& desktop, QString libraryPath, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      libraryPath_(libraryPath.isEmpty() ? EngineRunner::defaultLibraryPath()
                                         : std::move(libraryPath)) {}

HostApplication::~HostApplication() = default;

bool HostApplication::start() {
  if (mainEngine_)
    return true;
  QApplication::setQuitOnLastWindowClosed(false);
  signals_ = new QuitOnSignals(this);

  window_ = std::make_unique<MainWindow>(desktop_);
  mainEngine_ = new EngineRunner(QStringLiteral("main"), QString::fromLatin1(kMainEntryPoint),
                                 window_->contentView(), this);
  mainEngine_->setStartupOverrides(overrides_);
  // The first page is drawn for this desktop (its fn key, its programs) from the start.
  mainEngine_->setDesktopFacts(QCborValue(desktopFactsOf(desktop_)).toCbor());
  // The plug-ins answer from the engine's first message on.
  registerHostPlugins(mainEngine_->hostMessenger(), desktop_, this);
  auto* channels = new AppChannels(mainEngine_->hostMessenger(), desktop_, window_.get(), this);
  instance_ = new SingleInstance(this);
  // A second start is a reopen: the application shows and focuses its window.
  connect(instance_, &SingleInstance::reopened, channels, &AppChannels::activateApplication);
  if (!instance_->listen())
    hostWarn(kTag, QStringLiteral("a second start could not reach this copy"));
  if (!mainEngine_->run(libraryPath_)) {
    hostError(kTag,
              QStringLiteral("could not start the main engine: ") + mainEngine_->errorString());
    return false;
  }

  overlay_ = new OverlayPanel(desktop_, libraryPath_, this);
  overlay_->open(mainEngine_->hostMessenger());
  auto runOverlay = [this] {
    if (!overlay_->engineRunning() && !overlay_->runEngine())
      hostError(kTag,
                QStringLiteral("could not start the overlay engine: ") + overlay_->errorString());
  };
  // A turn after the first frame: what watches for that frame hears of it first.
  connect(window_.get(), &MainWindow::firstPainted, overlay_, runOverlay, Qt::QueuedConnection);
  QTimer::singleShot(kOverlayStartLimit, overlay_, runOverlay);
  return true;
}

}  // namespace tavisor
