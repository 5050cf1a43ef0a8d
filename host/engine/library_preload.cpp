#include "engine/library_preload.h"

#include <QFile>

#include <dlfcn.h>

namespace tavisor {

LibraryPreload::LibraryPreload()
    : thread_([path = path_.get_future()]() mutable {
        const QByteArray file = path.get();
        // The flags QLibrary loads it with (ResolveAllSymbolsHint), so that the engine's
        // load only adds a reference to this one, which is kept for the life of the process.
        if (!file.isEmpty())
          dlopen(file.constData(), RTLD_NOW | RTLD_LOCAL);
      }) {}

LibraryPreload::~LibraryPreload() {
  if (!named_)
    path_.set_value({});
}

void LibraryPreload::load(const QString& path) {
  if (named_)
    return;
  named_ = true;
  path_.set_value(QFile::encodeName(path));
}

}  // namespace tavisor
