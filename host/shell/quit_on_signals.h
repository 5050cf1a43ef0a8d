#pragma once

#include <QObject>

class QSocketNotifier;

namespace tavisor {

// Turns SIGINT and SIGTERM into a clean quit of the event loop. A signal handler may only
// write to a pipe; the loop reads it and quits on its own turn.
class QuitOnSignals : public QObject {
  Q_OBJECT

 public:
  explicit QuitOnSignals(QObject* parent = nullptr);
  ~QuitOnSignals() override;

 signals:
  void signalled(int signal);

 private:
  QSocketNotifier* notifier_ = nullptr;
};

}  // namespace tavisor
