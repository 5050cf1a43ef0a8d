#pragma once

#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace tavisor {

// One running copy per user session and display. The copy that holds the session's lock (a
// file of the runtime folder locked with flock, which the kernel gives up when the process
// ends, a crash too) runs; it listens on a local socket beside it, and a later start only
// tells it to show its window. Two starts at the same moment are decided by the kernel.
class SingleInstance : public QObject {
  Q_OBJECT

 public:
  // The socket of this session and display, and the lock file beside it.
  static QString socketPath();
  static QString lockPath();

  // Takes the lock for the rest of the process's life: false when another copy holds it.
  // A lock that cannot be made at all lets this copy run.
  static bool claim();

  // Asks the copy that holds the lock to show its window, waiting up to `limit` for it to
  // listen (it may be starting at this very moment): true when it took the request.
  static bool askRunningCopy(std::chrono::milliseconds limit = std::chrono::seconds(10));

  explicit SingleInstance(QObject* parent = nullptr);
  // False when the socket could not be listened on; the program still runs.
  bool listen();

 signals:
  // A second start asked this copy to show itself.
  void reopened();

 private:
  QLocalServer* server_;
};

}  // namespace tavisor
