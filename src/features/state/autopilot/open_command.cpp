/*
 * Answers calls to the program `open` within this process and passes every other program name to
 * the wrapped runner. A call goes from run() to open(), which reduces the arguments to one target
 * and an optional browser id, then tries the target as an address, a .app folder, a .desktop file
 * and finally a plain file or folder. Programs are found and started through the functions in
 * Desktop, while file checks and XDG_CURRENT_DESKTOP are read directly. Exit code 0 means that the
 * start was handed on, not that the started program did its work.
 */
#include "features/state/autopilot/open_command.h"

#include "features/state/autopilot/desktop_entries.h"

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>

namespace tavisor {

namespace {

// A program of its own: it shares none of our standard streams, so it neither writes into our
// log nor keeps our pipes open after we have gone.
bool startOnItsOwn(const QString& program, const QStringList& arguments) {
  QProcess process;
  process.setProgram(program);
  process.setArguments(arguments);
  process.setStandardInputFile(QProcess::nullDevice());
  process.setStandardOutputFile(QProcess::nullDevice());
  process.setStandardErrorFile(QProcess::nullDevice());
  // The member startDetached() applies the redirections set above. True means only that the
  // program started.
  return process.startDetached();
}

// How a terminal takes the program it is to run, by its executable's name.
QStringList terminalArguments(const QString& terminal, const QStringList& command) {
  // The name is taken from the path as given, without following links:
  // /usr/bin/x-terminal-emulator gets "-e" whatever terminal it points to.
  const QString name = QFileInfo(terminal).fileName();
  // "--" ends the terminal's own options, so flags of the command are not read as flags of the
  // terminal.
  if (name == QLatin1String("gnome-terminal"))
    return QStringList{QStringLiteral("--")} + command;
  // "-x" takes the rest of the line as separate arguments, where "-e" of these terminals expects
  // one string.
  if (name == QLatin1String("xfce4-terminal") || name == QLatin1String("mate-terminal") ||
      name == QLatin1String("terminator"))
    return QStringList{QStringLiteral("-x")} + command;
  if (name == QLatin1String("wezterm"))
    return QStringList{QStringLiteral("start"), QStringLiteral("--")} + command;
  if (name == QLatin1String("kitty") || name == QLatin1String("foot"))
    return command;
  // x-terminal-emulator, xterm, konsole, alacritty, urxvt and most others.
  return QStringList{QStringLiteral("-e")} + command;
}

}  // namespace

QStringList OpenCommandRunner::inTerminal(const QStringList& command, const Desktop& desktop) {
  if (command.isEmpty() || !desktop.findProgram)
    return {};
  const QString preferred = desktop.findProgram(QStringLiteral("x-terminal-emulator"));
  if (!preferred.isEmpty())
    return QStringList{preferred} + terminalArguments(preferred, command);
  if (desktop.userTerminal) {
    // $TERMINAL may carry options of its own ("kitty --single-instance").
    const QStringList own = QProcess::splitCommand(desktop.userTerminal());
    // An unset or blank $TERMINAL splits into an empty list, on which front() must not be called.
    // With "kitty --single-instance" and the command htop, the result is kitty's full path,
    // --single-instance, htop.
    const QString found = own.isEmpty() ? QString() : desktop.findProgram(own.front());
    if (!found.isEmpty())
      return QStringList{found} + own.mid(1) + terminalArguments(found, command);
  }
  QStringList choices;
  choices << QStringLiteral("gnome-terminal") << QStringLiteral("konsole")
          << QStringLiteral("xfce4-terminal") << QStringLiteral("mate-terminal")
          << QStringLiteral("lxterminal") << QStringLiteral("qterminal") << QStringLiteral("tilix")
          << QStringLiteral("terminator") << QStringLiteral("alacritty") << QStringLiteral("kitty")
          << QStringLiteral("wezterm") << QStringLiteral("foot") << QStringLiteral("urxvt")
          << QStringLiteral("rxvt") << QStringLiteral("st") << QStringLiteral("xterm");
  // The list is in order of preference: the first one found wins.
  for (const QString& choice : choices) {
    const QString found = desktop.findProgram(choice);
    if (!found.isEmpty())
      return QStringList{found} + terminalArguments(found, command);
  }
  return {};
}

OpenCommandRunner::Desktop OpenCommandRunner::systemDesktop() {
  Desktop desktop;
  desktop.openUrl = [](const QUrl& url) {
    return startOnItsOwn(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
  };
  desktop.startDetached = startOnItsOwn;
  desktop.findProgram = [](const QString& name) { return QStandardPaths::findExecutable(name); };
  desktop.userTerminal = [] { return qEnvironmentVariable("TERMINAL"); };
  return desktop;
}

OpenCommandRunner::OpenCommandRunner(std::shared_ptr<ProcessRunner> others, Desktop desktop)
    : others_(std::move(others)), desktop_(std::move(desktop)) {}

QCoro::Task<ProcessResult> OpenCommandRunner::run(QString program, QStringList arguments,
                                                  std::chrono::milliseconds limit) {
  if (program != QLatin1String("open"))
    co_return co_await others_->run(std::move(program), std::move(arguments), limit);
  // open() does not wait for what it starts, so the limit plays no part here.
  co_return ProcessResult{ProcessResult::End::exited, open(arguments), {}};
}

int OpenCommandRunner::open(const QStringList& arguments) const {
  std::optional<QString> bundleId;
  QStringList targets;
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == QLatin1String("-g"))
      continue;  // in the background: the desktop decides here
    if (argument == QLatin1String("-b")) {
      // A "-b" at the end has no id to take.
      if (++i >= arguments.size())
        return 1;
      bundleId = arguments[i];
      continue;
    }
    // An unknown option is refused rather than skipped, since the call might mean something else
    // with it.
    if (argument.startsWith(QLatin1Char('-')))
      return 1;
    targets << argument;
  }
  if (targets.size() != 1)
    return 1;  // a bundle id alone names an application this machine cannot look up
  const QString& target = targets.front();

  const QUrl url(target, QUrl::StrictMode);
  if (url.isValid() && url.scheme().size() > 1 && !url.host().isEmpty())
    return desktop_.openUrl(url) ? 0 : 1;
  if (bundleId)
    return 1;  // only addresses go to a named browser

  const QFileInfo info(target);
  if (!info.exists())
    return 1;
  if (info.isDir() && info.fileName().endsWith(QLatin1String(".app"))) {
    // Notes.app gives Notes, and so Contents/MacOS/Notes.
    const QString name = info.fileName().chopped(4);
    const QFileInfo executable(
        QDir(info.filePath()).filePath(QStringLiteral("Contents/MacOS/") + name));
    // Folders can carry the execute permission too, so both checks are needed.
    if (!executable.isFile() || !executable.isExecutable())
      return 1;
    return desktop_.startDetached(executable.filePath(), {}) ? 0 : 1;
  }
  if (info.isFile() && info.fileName().endsWith(QLatin1String(".desktop"))) {
    // "ubuntu:GNOME" is passed as the two names ubuntu and GNOME. completeBaseName() drops only
    // the last suffix: org.gnome.Maps.desktop gives org.gnome.Maps.
    const auto entry = readDesktopEntry(
        info.absoluteFilePath(), info.completeBaseName(),
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts));
    QStringList command = entry ? execArguments(*entry) : QStringList();
    // Without a terminal such a program has nowhere to show itself: it cannot be opened.
    if (!command.isEmpty() && entry->terminal)
      command = inTerminal(command, desktop_);
    // Covers an entry that could not be read, one without arguments to run, and a terminal program
    // with no terminal found.
    if (command.isEmpty())
      return 1;
    return desktop_.startDetached(command.front(), command.mid(1)) ? 0 : 1;
  }
  // The path is made absolute because the opener gets only the URL, which would otherwise be
  // relative.
  return desktop_.openUrl(QUrl::fromLocalFile(info.absoluteFilePath())) ? 0 : 1;
}

std::shared_ptr<ProcessRunner> makeMachineProcessRunner() {
  return std::make_shared<OpenCommandRunner>(std::make_shared<SystemProcessRunner>());
}

}  // namespace tavisor
