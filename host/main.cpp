#include "desktop/null_desktop.h"
#include "shell/host_application.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tavisor::NullDesktop desktop;
  tavisor::HostApplication host(desktop);
  if (!host.start()) {
    return 1;
  }
  return app.exec();
}
