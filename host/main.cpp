#include "desktop/null_desktop.h"
#include "log/host_log.h"
#include "shell/first_paint_probe.h"
#include "shell/host_application.h"
#include "shell/main_window.h"

#include <QApplication>

int main(int argc, char** argv) {
  tavisor::installHostQtMessageHandler();
  QApplication app(argc, argv);
  tavisor::NullDesktop desktop;
  tavisor::HostApplication host(desktop);
  if (!host.start()) {
    return 1;
  }
  // The start-up benchmark's probe; the program itself never asks for it.
  if (qEnvironmentVariableIsSet(tavisor::FirstPaintProbe::kVariable))
    new tavisor::FirstPaintProbe(host.mainWindow(), &host);
  return app.exec();
}
