#pragma once

#include <async/failure.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>

namespace tavisor {

// How a program that was started ended.
struct ProcessResult {
  enum class End { exited, crashed, timedOut };

  End end = End::exited;
  int exitCode = 0;           // meaningful when it exited
  QByteArray standardOutput;  // everything it wrote there, as written

  bool succeeded() const { return end == End::exited && exitCode == 0; }
  bool operator==(const ProcessResult&) const = default;
};

// The program could not be started at all.
TAVISOR_EXCEPTION(ProcessStartException, Exception);

// Starts other programs: a program and its arguments, one by one, never a command line for a
// shell. Standard input is empty and standard error is discarded. A program still running at
// the limit is killed and reported as timed out.
class ProcessRunner {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{15000};

  virtual ~ProcessRunner();

  // Fails with ProcessStartException only, when the program does not start.
  virtual QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                         std::chrono::milliseconds limit = kDefaultLimit) = 0;
};

// Runs programs as they are found on this machine's PATH.
class SystemProcessRunner : public ProcessRunner {
 public:
  QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                 std::chrono::milliseconds limit = kDefaultLimit) override;
};

// This machine's programs, except `open`, which this machine lacks in its macOS sense and
// which OpenCommandRunner serves instead (open_command.h).
std::shared_ptr<ProcessRunner> makeMachineProcessRunner();

// What Autopilot starts programs with. Tests override it.
inline const Provider<std::shared_ptr<ProcessRunner>> processRunnerProvider(
    QStringLiteral("processRunnerProvider"),
    [](Ref) -> std::shared_ptr<ProcessRunner> { return makeMachineProcessRunner(); });

}  // namespace tavisor
