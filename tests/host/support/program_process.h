#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStringList>

#include <algorithm>

#include <sys/prctl.h>
#include <csignal>

namespace tavisor::testing {

// The real program started as a user starts it, in the environment given; what it writes to
// stderr is collected while the test's loop runs. It dies with the test.
class ProgramProcess {
 public:
  static QString path() {
    return QFileInfo(QStringLiteral(TAVISOR_APP_LIBRARY)).dir().filePath(QStringLiteral("tavisor"));
  }

  explicit ProgramProcess(const QProcessEnvironment& env) {
    process_.setProcessEnvironment(env);
    process_.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    QObject::connect(&process_, &QProcess::readyReadStandardError, &process_,
                     [this] { errors_ += process_.readAllStandardError(); });
    QObject::connect(&process_, &QProcess::readyReadStandardOutput, &process_,
                     [this] { output_ += process_.readAllStandardOutput(); });
    process_.start(path(), {});
  }
  ~ProgramProcess() {
    if (process_.state() != QProcess::NotRunning) {
      process_.kill();
      process_.waitForFinished(5000);
    }
  }
  ProgramProcess(const ProgramProcess&) = delete;
  ProgramProcess& operator=(const ProgramProcess&) = delete;

  bool started() { return process_.waitForStarted(5000); }
  bool running() const { return process_.state() == QProcess::Running; }
  bool ended() const { return process_.state() == QProcess::NotRunning; }
  qint64 pid() const { return process_.processId(); }
  // Whether it has its SIGTERM handler yet: a quit asked before that only kills it.
  bool handlesQuit() const { return handlesQuit(process_.processId()); }
  static bool handlesQuit(qint64 pid) {
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
      return false;
    for (const QByteArray& line : status.readAll().split('\n')) {
      if (line.startsWith("SigCgt:"))
        return (line.mid(7).trimmed().toULongLong(nullptr, 16) >> (SIGTERM - 1)) & 1;
    }
    return false;
  }
  // Asks it to quit as the end of a desktop session does; the loop runs meanwhile, so the
  // peers answer whatever the program still asks.
  void quit() { ::kill(static_cast<pid_t>(process_.processId()), SIGTERM); }
  bool quitCleanly() const {
    return ended() && process_.exitStatus() == QProcess::NormalExit && process_.exitCode() == 0;
  }

  // How it ended and the end of its stderr, for a failure message.
  QString ending() {
    const QStringList lines = errorLines();
    return QStringLiteral("state %1, exit %2; stderr ends: %3")
        .arg(int(process_.state()))
        .arg(process_.exitCode())
        .arg(lines.mid(std::max<qsizetype>(0, lines.size() - 5)).join(u'\n'));
  }

  QString errors() {
    errors_ += process_.readAllStandardError();
    return QString::fromUtf8(errors_);
  }
  // What it wrote to stdout so far.
  QByteArray output() {
    output_ += process_.readAllStandardOutput();
    return output_;
  }
  QStringList errorLines() { return errors().split(u'\n', Qt::SkipEmptyParts); }
  QStringList errorLinesWith(const QString& fragment) { return errorLines().filter(fragment); }
  // The first line on stderr that is not in the program's one format; empty when none is.
  QString lineOutOfFormat() {
    static const QRegularExpression format(QStringLiteral("^(WARN |ERROR) \\[[a-z0-9]+\\] \\S"));
    for (const QString& line : errorLines()) {
      if (!format.match(line).hasMatch())
        return line;
    }
    return {};
  }

 private:
  QProcess process_;
  QByteArray errors_;
  QByteArray output_;
};

}  // namespace tavisor::testing
