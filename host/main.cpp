#include "desktop/desktop.h"
#include "desktop/system_desktop.h"
#include "engine/engine_runner.h"
#include "log/host_log.h"
#include "shell/first_paint_probe.h"
#include "shell/host_application.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QFontDatabase>

#include <filesystem>
#include <thread>

#ifdef TAVISOR_HAVE_FONTCONFIG
#include <fontconfig/fontconfig.h>
#endif

namespace {

// The program's own folder, known before there is an application object to ask.
QString programFolder() {
  std::error_code error;
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? QString() : QString::fromStdString(program.parent_path().string());
}

}  // namespace

int main(int argc, char** argv) {
  tavisor::installHostQtMessageHandler();
  // What needs no application object is done while it is made, each on a thread of its
  // own: the application library is loaded (the main engine then finds it loaded), and the
  // system's font configuration is read for the font database.
  std::jthread library([] {
    const QString folder = programFolder();
    if (!folder.isEmpty())
      tavisor::EngineRunner::preload(folder + QLatin1Char('/') +
                                     QLatin1String(tavisor::EngineRunner::kLibraryFileName));
  });
#ifdef TAVISOR_HAVE_FONTCONFIG
  std::jthread fontConfiguration([] { FcInit(); });
#endif
  QApplication app(argc, argv);
  // The font database fills from that configuration, which takes a while: it does so on a
  // thread of its own while the application library starts. (The database is thread-safe;
  // the first text drawn waits for it.)
  std::jthread fonts([&] {
#ifdef TAVISOR_HAVE_FONTCONFIG
    fontConfiguration.join();
#endif
    QFontDatabase::families();
  });
  const std::unique_ptr<tavisor::Desktop> desktop = tavisor::createSystemDesktop();
  tavisor::HostApplication host(*desktop);
  if (!host.start()) {
    return 1;
  }
  // The start-up benchmark's probe; the program itself never asks for it.
  if (qEnvironmentVariableIsSet(tavisor::FirstPaintProbe::kVariable))
    new tavisor::FirstPaintProbe(host.mainWindow(), &host);
  return app.exec();
}
