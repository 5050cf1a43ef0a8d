#include "shell/host_application.h"

#include "engine/engine_runner.h"
#include "overlay/overlay_panel.h"
#include "shell/main_window.h"
#include "shell/quit_on_signals.h"

#include <QApplication>

#include <cstdio>

namespace tavisor {

HostApplication::HostApplication(QString libraryPath, QObject* parent)
    : QObject(parent),
      libraryPath_(libraryPath.isEmpty() ? EngineRunner::defaultLibraryPath()
                                         : std::move(libraryPath)) {}

HostApplication::~HostApplication() = default;

bool HostApplication::start() {
  if (mainEngine_)
    return true;
  QApplication::setQuitOnLastWindowClosed(false);
  signals_ = new QuitOnSignals(this);

  window_ = std::make_unique<MainWindow>();
  mainEngine_ = new EngineRunner(QStringLiteral("main"), QString::fromLatin1(kMainEntryPoint),
                                 window_->contentView(), this);
  if (!mainEngine_->run(libraryPath_)) {
    std::fprintf(stderr, "ERROR [host] could not start the main engine: %s\n",
                 qUtf8Printable(mainEngine_->errorString()));
    return false;
  }

  panel_ = std::make_unique<OverlayPanel>();
  overlayEngine_ =
      new EngineRunner(QStringLiteral("tavisor-overlay"), QString::fromLatin1(kOverlayEntryPoint),
                       panel_->contentView(), this);
  if (!overlayEngine_->run(libraryPath_)) {
    std::fprintf(stderr, "ERROR [host] could not start the overlay engine: %s\n",
                 qUtf8Printable(overlayEngine_->errorString()));
    return false;
  }
  return true;
}

}  // namespace tavisor
