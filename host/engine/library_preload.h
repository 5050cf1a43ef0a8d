#pragma once

#include <QString>

#include <thread>

namespace tavisor {

// Loads and binds a library on a thread of its own while the GUI thread goes on, so that the
// engine's QLibrary finds it loaded. Its static initialisers run on that thread: they make
// constants and register resources, nothing that belongs to a thread. A library that cannot
// be loaded here is left to the engine, which says why.
class LibraryPreload {
 public:
  explicit LibraryPreload(const QString& path);

 private:
  // Joined when this goes; the library stays loaded for the engine.
  std::jthread thread_;
};

}  // namespace tavisor
