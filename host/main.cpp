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
#include <future>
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
  // The system's font configuration is read on a thread of its own while the application
  // object is made, and the font database, which takes a while, fills from it on the same
  // thread once the object exists. (The database is thread-safe; the first text drawn
  // waits for it.) The start's threads are all made here, before the application object:
  // made after it, each took the GUI thread about 2 ms here.
  std::promise<void> applicationMade;
  std::jthread fonts([made = applicationMade.get_future()]() mutable {
#ifdef TAVISOR_HAVE_FONTCONFIG
    FcInit();
#endif
    made.wait();
    QFontDatabase::families();
  });
  // The application library loads on a thread while the desktop and the window are made,
  // once this copy is known to be the one that runs.
  tavisor::LibraryPreload library;
  QApplication app(argc, argv);
  applicationMade.set_value();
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
  library.load(tavisor::EngineRunner::defaultLibraryPath());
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
