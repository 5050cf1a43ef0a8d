#pragma once

#include <QByteArray>
#include <QString>

#include <future>
#include <thread>

namespace tavisor {

// Loads and binds a library on a thread of its own while the GUI thread goes on, so that the
// engine's QLibrary finds it loaded. The thread is made at once, before the application
// object (made after it, a thread took the GUI thread about 2 ms here), and waits until
// `load` names the library: loaded before the application object, the library would hold
// the dynamic loader's lock that its platform plug-in waits for. Its static initialisers
// run on that thread: they make constants and register resources, nothing that belongs to
// a thread. A library that cannot be loaded here is left to the engine, which says why.
class LibraryPreload {
 public:
  LibraryPreload();
  // Joins the thread, which loads nothing when `load` was never called.
  ~LibraryPreload();
  LibraryPreload(const LibraryPreload&) = delete;
  LibraryPreload& operator=(const LibraryPreload&) = delete;

  // Starts loading the library at `path` (nothing when it is empty); it stays loaded for
  // the engine. Only the first call counts.
  void load(const QString& path);

 private:
  std::promise<QByteArray> path_;
  bool named_ = false;
  std::jthread thread_;
};

}  // namespace tavisor
