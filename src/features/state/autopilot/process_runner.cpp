#include "features/state/autopilot/process_runner.h"

#include <async/completer.h>

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QProcess>
#include <QTimer>

#include <algorithm>

namespace tavisor {

namespace {

// True once the process's state changes, false past `limit`. The slot takes no arguments:
// stateChanged is a private signal whose tag a slot taking every argument (as qCoro's does)
// would bind from a null pointer.
QCoro::Task<bool> stateChange(QProcess* process, std::chrono::milliseconds limit) {
  Completer<bool> changed;
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [changed]() mutable { changed.complete(false); });
  const QMetaObject::Connection connection = QObject::connect(
      process, &QProcess::stateChanged, [changed]() mutable { changed.complete(true); });
  timer.start(limit);
  const bool result = co_await changed.future();
  QObject::disconnect(connection);
  co_return result;
}

}  // namespace

ProcessRunner::~ProcessRunner() = default;

QCoro::Task<ProcessResult> SystemProcessRunner::run(QString program, QStringList arguments,
                                                    std::chrono::milliseconds limit) {
  QElapsedTimer clock;
  clock.start();
  auto process = std::make_unique<QProcess>();
  process->setProgram(program);
  process->setArguments(arguments);
  process->setStandardInputFile(QProcess::nullDevice());
  process->setStandardErrorFile(QProcess::nullDevice());
  process->start(QIODevice::ReadOnly);
  // QProcess reports a failed start through errorOccurred, which QCoro's waitForStarted does
  // not hear: follow the state instead.
  auto left = [&] {
    return std::chrono::milliseconds(std::max<qint64>(1, limit.count() - clock.elapsed()));
  };
  auto timedOut = [&]() -> QCoro::Task<ProcessResult> {
    process->kill();
    if (process->state() != QProcess::NotRunning)
      co_await qCoro(process.get(), &QProcess::finished, std::chrono::milliseconds(1000));
    co_return ProcessResult{ProcessResult::End::timedOut, -1, {}};
  };
  while (process->state() == QProcess::Starting) {
    if (!co_await stateChange(process.get(), left()))
      co_return co_await timedOut();
  }
  if (process->state() == QProcess::NotRunning && process->error() == QProcess::FailedToStart)
    throw ProcessStartException(QStringLiteral("could not start ") + program);
  if (process->state() != QProcess::NotRunning) {
    if (!co_await qCoro(process.get(), &QProcess::finished, left()))
      co_return co_await timedOut();
  }
  ProcessResult result;
  result.end = process->exitStatus() == QProcess::NormalExit ? ProcessResult::End::exited
                                                             : ProcessResult::End::crashed;
  result.exitCode = result.end == ProcessResult::End::exited ? process->exitCode() : -1;
  result.standardOutput = process->readAllStandardOutput();
  co_return result;
}

}  // namespace tavisor
