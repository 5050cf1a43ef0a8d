/*
 * Checks the format of log lines, the redaction of user text, the routing of Qt's own messages
 * into the logger, and what AppConfig tells about itself. Log output is read back through a
 * LogCapture, which has to exist before the line under test is written. The crash hook and the Qt
 * message handler are global to the process, so each test that sets one puts it back before its
 * final comparisons.
 */
#include "core/logging.h"
#include "core/app_config.h"
#include "support/log_capture.h"

#include <QLoggingCategory>
#include <QtTest>

using namespace tavisor;

namespace {
// The "tavisor." prefix marks a category as the program's own; routing strips it, and "supabase"
// becomes the tag of the line.
Q_LOGGING_CATEGORY(lcOwnPackage, "tavisor.supabase")
}  // namespace

class LoggingTest : public QObject {
  Q_OBJECT

 private slots:
  // Level names are padded to five characters so that the tags line up: "INFO" and "WARN" get one
  // blank more than "DEBUG" and "ERROR".
  void lineFormat_data() {
    QTest::addColumn<int>("level");
    QTest::addColumn<QString>("line");
    QTest::newRow("debug") << int(LogLevel::debug) << "DEBUG [main] x";
    QTest::newRow("info") << int(LogLevel::info) << "INFO  [main] x";
    QTest::newRow("warn") << int(LogLevel::warn) << "WARN  [main] x";
    QTest::newRow("error") << int(LogLevel::error) << "ERROR [main] x";
  }
  void lineFormat() {
    QFETCH(int, level);
    QFETCH(QString, line);
    testing::LogCapture capture;
    log(LogLevel(level), QStringLiteral("main"), QStringLiteral("x"));
    QCOMPARE(capture.lines(), QStringList{line});
  }

  // The count is of QChar units, neither bytes nor visible characters: the accented word takes 5
  // bytes in UTF-8 but counts 4, and the emoji is a surrogate pair and counts 2.
  void redactCountsUtf16Units_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("redacted");
    QTest::newRow("empty") << QString() << "<text 0 chars>";
    QTest::newRow("accented") << QString::fromUtf8("caf\u00e9") << "<text 4 chars>";
    QTest::newRow("astral") << QString::fromUtf8("\U0001F600") << "<text 2 chars>";
  }
  void redactCountsUtf16Units() {
    QFETCH(QString, text);
    QFETCH(QString, redacted);
    QCOMPARE(redact(text), redacted);
  }

  void errorLineReachesTheCrashHookOnlyOnceSet() {
    QStringList reported;
    // Logged while no hook is set. The comparison at the end shows that setting the hook later
    // does not replay this line.
    log(LogLevel::error, QStringLiteral("main"), QStringLiteral("before"));
    setCrashHook([&](const QString& line) { reported << line; });
    // A warning stays below the level that reaches the hook, even while the hook is set.
    logWarn(QStringLiteral("main"), QStringLiteral("a warning"));
    logError(QStringLiteral("main"), QStringLiteral("after"));
    // The hook refers to the local list, so it must be gone before this function returns, also
    // when the comparison below fails and returns early.
    setCrashHook({});
    QCOMPARE(reported, QStringList{QStringLiteral("ERROR [main] after")});
  }

  // Three cases decide the tag: "default" gives "qt" and the bare message, "tavisor.x" gives "x",
  // and a foreign category gives "qt" with the category kept in front of the message.
  void qtMessagesAreRouted_data() {
    QTest::addColumn<int>("type");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("line");
    QTest::newRow("qt warning") << int(QtWarningMsg) << "default"
                                << "WARN  [qt] QStandardPaths: wrong permissions";
    QTest::newRow("package warning") << int(QtWarningMsg) << "tavisor.supabase"
                                     << "WARN  [supabase] QStandardPaths: wrong permissions";
    QTest::newRow("qt module") << int(QtWarningMsg) << "qt.network.ssl"
                               << "WARN  [qt] qt.network.ssl: QStandardPaths: wrong permissions";
    QTest::newRow("critical") << int(QtCriticalMsg) << "default"
                              << "ERROR [qt] QStandardPaths: wrong permissions";
    QTest::newRow("debug") << int(QtDebugMsg) << "tavisor.router"
                           << "DEBUG [router] QStandardPaths: wrong permissions";
    QTest::newRow("info") << int(QtInfoMsg) << "default"
                          << "INFO  [qt] QStandardPaths: wrong permissions";
    // With nothing after the dot there is no tag to take, so "tavisor." is treated as a foreign
    // category.
    QTest::newRow("bare prefix") << int(QtWarningMsg) << "tavisor."
                                 << "WARN  [qt] tavisor.: QStandardPaths: wrong permissions";
  }
  void qtMessagesAreRouted() {
    QFETCH(int, type);
    QFETCH(QString, category);
    QFETCH(QString, line);
    // Held in a variable because the route gets a raw pointer into these bytes.
    const QByteArray name = category.toLatin1();
    const QtMessageRoute route = routeQtMessage(
        QtMsgType(type), name.constData(), QStringLiteral("QStandardPaths: wrong permissions"));
    QCOMPARE(formatLogLine(route.level, route.tag, route.message), line);
  }

  void qtMessagesGoThroughTheLogger() {
    testing::LogCapture capture;
    QStringList reported;
    setCrashHook([&](const QString& line) { reported << line; });
    // Passing nullptr swaps in Qt's default handler and returns the one QtTest had installed,
    // which is kept to be put back.
    const QtMessageHandler previous = qInstallMessageHandler(nullptr);
    installQtMessageHandler();
    qWarning("QStandardPaths: wrong permissions");
    qCWarning(lcOwnPackage).noquote() << "could not read the stored session";
    qCritical("broken");
    // Restored ahead of the comparisons, so that QtTest is handling messages again when they
    // report.
    qInstallMessageHandler(previous);
    setCrashHook({});
    QCOMPARE(capture.lines(),
             (QStringList{QStringLiteral("WARN  [qt] QStandardPaths: wrong permissions"),
                          QStringLiteral("WARN  [supabase] could not read the stored session"),
                          QStringLiteral("ERROR [qt] broken")}));
    // Of the three messages only the critical one maps to the error level, so it alone reaches the
    // crash hook.
    QCOMPARE(reported, QStringList{QStringLiteral("ERROR [qt] broken")});
  }

  void configTextShowsNoSecrets() {
    const AppConfig config(
        QStringLiteral("https://abc.example.co"), QStringLiteral("sb_publishable_secretsecret"),
        QStringLiteral("https://0123456789abcdef0123456789abcdef@ingest.example/42"),
        QStringLiteral("prod"));
    const QString text = config.toString();
    QVERIFY(text.contains(QStringLiteral("prod")));
    // Fragments are searched for instead of whole values, so a shortened or partly masked key or
    // address would fail as well.
    for (const auto& secret : {QStringLiteral("abc.example"), QStringLiteral("secretsecret"),
                               QStringLiteral("0123456789abcdef"), QStringLiteral("ingest")}) {
      QVERIFY2(!text.contains(secret), qPrintable(secret));
    }
    QVERIFY(config.hasBackend());
    QVERIFY(config.hasCrashReporting());
  }

  // A DSN counts only if it can be used: a key that is long enough, a project after the slash, and
  // no plain http to a remote host. The text form has to agree with hasCrashReporting.
  void configTextSaysWhetherCrashReportingWillRun_data() {
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<bool>("on");
    QTest::newRow("none") << QString() << false;
    QTest::newRow("parses") << "https://0123456789abcdef0123456789abcdef@ingest.example/42" << true;
    QTest::newRow("no project") << "https://0123456789abcdef0123456789abcdef@ingest.example/"
                                << false;
    QTest::newRow("short key") << "https://0123@ingest.example/42" << false;
    QTest::newRow("plain http to a remote host")
        << "http://0123456789abcdef0123456789abcdef@ingest.example/42" << false;
  }
  void configTextSaysWhetherCrashReportingWillRun() {
    QFETCH(QString, dsn);
    QFETCH(bool, on);
    const AppConfig config(QStringLiteral("https://abc.example.co"), QStringLiteral("key"), dsn,
                           QStringLiteral("prod"));
    QCOMPARE(config.hasCrashReporting(), on);
    // The closing bracket is part of the suffix, which pins the crash reporting state as the last
    // item of the text.
    QVERIFY(config.toString().endsWith(on ? QStringLiteral("crash reporting: yes)")
                                          : QStringLiteral("crash reporting: no)")));
  }

  void missingBackendSettingsAreNamed() {
    const AppConfig config(QString(), QStringLiteral("key"), QString(), QStringLiteral("prod"));
    // Missing values are reported under the name of their setting; the key is present here, so the
    // URL is the sole entry.
    QCOMPARE(config.missingBackendSettings(), QStringList{QStringLiteral("SUPABASE_URL")});
    QVERIFY(!config.hasBackend());
    QVERIFY(!config.hasCrashReporting());
    // The configuration built into the test binary itself must carry the backend settings.
    QVERIFY(AppConfig::builtIn().hasBackend());
  }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "logging_test.moc"
