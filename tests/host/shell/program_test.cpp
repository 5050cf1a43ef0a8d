#include "host/support/program_process.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

using tavisor::testing::ProgramProcess;

namespace {

// A fresh user's environment on a headless machine, with the files in `home`.
QProcessEnvironment headless(const QTemporaryDir& home) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
  env.insert(QStringLiteral("HOME"), home.path());
  env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
  env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
  env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
  // A runtime folder as a session gives one: there, and the user's alone.
  const QString runtime = home.filePath(QStringLiteral("run"));
  QDir().mkpath(runtime);
  QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
  env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
  return env;
}

}  // namespace

// Runs the real program headless, as a user would start it, and stops it with SIGTERM.
class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void startsHeadlessAndQuitsCleanlyOnSigterm() {
    const QString program = ProgramProcess::path();
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QTemporaryDir home;

    QProcess process;
    process.setProcessEnvironment(headless(home));
    process.start(program, {});
    QVERIFY(process.waitForStarted(tavisor::testing::waitLimitMs(5000)));
    // Up, and far enough into start-up to take the quit as a quit.
    QTRY_VERIFY(ProgramProcess::handlesQuit(process.processId()));
    QCOMPARE(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(tavisor::testing::waitLimitMs(10000)));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);

    // Every line on stderr, ours and Qt's alike, has the one format; only warn and error
    // lines are printed at all.
    const QRegularExpression line(QStringLiteral("^(WARN |ERROR) \\[[a-z0-9]+\\] \\S"));
    QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
      lines.removeLast();
    for (const QString& l : lines)
      QVERIFY2(line.match(l).hasMatch(), qPrintable(l));
  }

  // Without any window system the keyboard can never be watched: the shortcuts are
  // unsupported, once, rather than refused Accessibility and asked for again and again.
  void withoutAWindowSystemTheShortcutsAreUnsupportedOnce() {
    QTemporaryDir home;
    QProcessEnvironment env = headless(home);
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    ProgramProcess program(env);
    QVERIFY(program.started());
    const QStringList ids{"dictate", "translate", "autopilot"};
    auto notBound = [&program](const QString& id) {
      return program.errorLinesWith(id + QStringLiteral(" (")).filter(QStringLiteral("not bound"));
    };
    QTRY_VERIFY2_WITH_TIMEOUT(!notBound(ids.last()).isEmpty(), qPrintable(program.ending()), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(program.handlesQuit(), 20000);
    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), 20000);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));

    for (const QString& id : ids) {
      const QStringList lines = notBound(id);
      QCOMPARE(lines.size(), 1);
      QVERIFY2(lines.first().startsWith(QStringLiteral("WARN  [hotkey] ")) &&
                   lines.first().endsWith(QStringLiteral(" not bound: unsupported")),
               qPrintable(lines.first()));
    }
    QCOMPARE(program.errorLinesWith(QStringLiteral("accessibility")), QStringList());
    QCOMPARE(program.errorLinesWith(QStringLiteral("no desktop facilities")).size(), 1);
  }
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
