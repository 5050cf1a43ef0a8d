#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

// Runs the real program headless, as a user would start it, and stops it with SIGTERM.
class ProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void startsHeadlessAndQuitsCleanlyOnSigterm() {
    const QString program =
        QFileInfo(QStringLiteral(TAVISOR_APP_LIBRARY)).dir().filePath(QStringLiteral("tavisor"));
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    // A runtime folder as a session gives one: there, and the user's alone.
    const QString runtime = home.filePath(QStringLiteral("run"));
    QVERIFY(QDir().mkpath(runtime));
    QFile::setPermissions(runtime, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));

    QProcess process;
    process.setProcessEnvironment(env);
    process.start(program, {});
    QVERIFY(process.waitForStarted(5000));
    // Up long enough to have run start-up to its first page.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);

    ::kill(static_cast<pid_t>(process.processId()), SIGTERM);
    QVERIFY(process.waitForFinished(10000));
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
};

QTEST_GUILESS_MAIN(ProgramTest)
#include "program_test.moc"
