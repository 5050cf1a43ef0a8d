#include "desktop/desktop.h"
#include "desktop/system_desktop.h"
#include "engine/engine_runner.h"
#include "engine/library_preload.h"
#include "log/host_log.h"
#include "shell/first_paint_probe.h"
#include "shell/host_application.h"
#include "shell/main_window.h"
#include "shell/single_instance.h"

#include <QApplication>
#include <QFontDatabase>

#include <cstdio>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#ifdef TAVISOR_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
  // One malloc arena for every thread. By default each thread that allocates gets an arena
  // of its own, and the start-up's short threads (display connections, font configuration,
  // the library's load) would each keep one, with the memory they freed there unusable to
  // the rest: half a megabyte more at idle. Small blocks still come from each thread's own
  // cache without the arena's lock; the start's threads wait on it more often, which did not
  // move the first frame beyond its spread, and the threads that live on allocate little.
  mallopt(M_ARENA_MAX, 1);
#endif
  // The desktop's own display connections are opened on a thread while the application
  // object opens Qt's.
  tavisor::DesktopPrelude desktopPrelude;
  tavisor::installHostQtMessageHandler();
#ifdef TAVISOR_HAVE_FONTCONFIG
  // The system's font configuration is read on a thread of its own while the application
  // object is made: the font database (below) starts from it.
  std::jthread fontConfiguration([] { FcInit(); });
#endif
  QApplication app(argc, argv);
  // The font database fills from that configuration, which takes a while: it does so on a
  // thread of its own while the application library loads. (The database is thread-safe;
  // the first text drawn waits for it.)
  std::jthread fonts([&] {
#ifdef TAVISOR_HAVE_FONTCONFIG
    fontConfiguration.join();
#endif
    QFontDatabase::families();
  });
  // A second start shows the running copy's window instead of grabbing the same keys.
  if (!tavisor::SingleInstance::claim()) {
    if (tavisor::SingleInstance::askRunningCopy())
      tavisor::hostLog(tavisor::HostLogLevel::info, QStringLiteral("host"),
                       QStringLiteral("another copy runs; its window was asked to show"));
    else
      tavisor::hostWarn(QStringLiteral("host"),
                        QStringLiteral("another copy runs but did not answer"));
    return 0;
  }
  // The application library loads on a thread while the desktop and the window are made.
  // (Not before the application object: its platform plug-in would wait for this load.)
  const tavisor::LibraryPreload library(tavisor::EngineRunner::defaultLibraryPath());
  const std::unique_ptr<tavisor::Desktop> desktop =
      tavisor::createSystemDesktop(nullptr, &desktopPrelude);
  tavisor::HostApplication host(*desktop);
  if (!host.start()) {
    return 1;
  }
  // The start-up benchmark's probe; the program itself never asks for it.
  if (qEnvironmentVariableIsSet(tavisor::FirstPaintProbe::kVariable)) {
    QObject::connect(host.mainWindow(), &tavisor::MainWindow::firstPainted, &host, [] {
      std::fputs("painted\n", stdout);
      std::fflush(stdout);
    });
  }
  return app.exec();
}
