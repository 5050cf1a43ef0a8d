#include "desktop/desktop.h"
#include "desktop/system_desktop.h"
#include "log/host_log.h"
#include "shell/first_paint_probe.h"
#include "shell/host_application.h"
#include "shell/main_window.h"

#include <QApplication>
#include <QFontDatabase>

#include <thread>

int main(int argc, char** argv) {
  tavisor::installHostQtMessageHandler();
  QApplication app(argc, argv);
  // The font database fills from the system's font configuration, which takes a while: it
  // does so on a thread of its own while the application library loads. (The database is
  // thread-safe; the first text drawn waits for it.)
  std::jthread fonts([] { QFontDatabase::families(); });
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
