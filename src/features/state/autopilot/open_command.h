#pragma once

#include "features/state/autopilot/process_runner.h"

#include <QUrl>

#include <functional>

namespace tavisor {

// This machine's own `open`: what Autopilot asks of the macOS command, served with the
// desktop's means. Every other program goes to the runner underneath.
//   open <bundle path>             starts the bundle's executable, Contents/MacOS/<name>
//   open <desktop entry file>      starts the entry's Exec as an argument vector; a
//                                  Terminal=true entry inside the user's terminal
//   open [-b <browser id>] <url>   hands the address to the desktop (the browser is its choice)
//   open <file or folder>          hands it to the desktop
//   open -g -b <bundle id>         there is no bundle registry here: exit code 1
// Exit code 0 when it was handed on, 1 otherwise, as `open` reports a target it cannot open.
class OpenCommandRunner : public ProcessRunner {
 public:
  struct Desktop {
    // Opens an address or a local file with the desktop's choice of program.
    std::function<bool(const QUrl&)> openUrl;
    // Starts a program without waiting for it.
    std::function<bool(const QString& program, const QStringList& arguments)> startDetached;
    // The full path of a program found on PATH; empty when there is none.
    std::function<QString(const QString& name)> findProgram;
    // The terminal the user chose ($TERMINAL); empty when none.
    std::function<QString()> userTerminal;
  };

  // The command that runs `command` inside a terminal window: the desktop's own
  // (x-terminal-emulator), else the user's ($TERMINAL), else the first common one installed,
  // each given the command as it takes one. Empty when there is no terminal here.
  static QStringList inTerminal(const QStringList& command, const Desktop& desktop);

  // The desktop of this session: xdg-open for addresses and files, QProcess::startDetached
  // for programs, each with an argument vector.
  static Desktop systemDesktop();

  OpenCommandRunner(std::shared_ptr<ProcessRunner> others, Desktop desktop = systemDesktop());

  QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                 std::chrono::milliseconds limit = kDefaultLimit) override;

 private:
  int open(const QStringList& arguments) const;

  std::shared_ptr<ProcessRunner> others_;
  Desktop desktop_;
};

}  // namespace tavisor
