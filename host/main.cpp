#include "shell/host_application.h"

#include <QApplication>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  tavisor::HostApplication host;
  if (!host.start()) {
    return 1;
  }
  return app.exec();
}
