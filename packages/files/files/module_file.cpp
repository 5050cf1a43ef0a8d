#include "files/module_file.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace tavisor {

QString moduleFilePath(const QString& fileName) {
  // Linked statically, this function is in the same library as its callers.
  Dl_info info{};
  const QString folder = ::dladdr(reinterpret_cast<void*>(&moduleFilePath), &info) && info.dli_fname
                             ? QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath()
                             : QCoreApplication::applicationDirPath();
  return QDir(folder).filePath(fileName);
}

}  // namespace tavisor
