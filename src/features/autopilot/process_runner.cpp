#include "features/autopilot/process_runner.h"

#include <qcoro/qcorosignal.h>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>

namespace tavisor {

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
    if (!co_await qCoro(process.get(), &QProcess::stateChanged, left()))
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
