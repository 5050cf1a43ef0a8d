#include "engine/library_preload.h"

#include <QFile>

#include <dlfcn.h>

namespace tavisor {

LibraryPreload::LibraryPreload(const QString& path) {
  if (path.isEmpty())
    return;
  // The flags QLibrary loads it with (ResolveAllSymbolsHint), so that the engine's load only
  // adds a reference to this one, which is kept for the life of the process.
  thread_ = std::jthread(
      [file = QFile::encodeName(path)] { dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL); });
}

}  // namespace tavisor
