#include "core/logging.h"
#include "core/app_config.h"
#include "support/log_capture.h"

#include <QtTest>

using namespace tavisor;

class LoggingTest : public QObject {
  Q_OBJECT

 private slots:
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
    log(LogLevel::error, QStringLiteral("main"), QStringLiteral("before"));
    setCrashHook([&](const QString& line) { reported << line; });
    logWarn(QStringLiteral("main"), QStringLiteral("a warning"));
    logError(QStringLiteral("main"), QStringLiteral("after"));
    setCrashHook({});
    QCOMPARE(reported, QStringList{QStringLiteral("ERROR [main] after")});
  }

  void configTextShowsNoSecrets() {
    const AppConfig config(
        QStringLiteral("https://abc.example.co"), QStringLiteral("sb_publishable_secretsecret"),
        QStringLiteral("https://0123456789abcdef0123456789abcdef@ingest.example/42"),
        QStringLiteral("prod"));
    const QString text = config.toString();
    QVERIFY(text.contains(QStringLiteral("prod")));
    for (const auto& secret : {QStringLiteral("abc.example"), QStringLiteral("secretsecret"),
                               QStringLiteral("0123456789abcdef"), QStringLiteral("ingest")}) {
      QVERIFY2(!text.contains(secret), qPrintable(secret));
    }
    QVERIFY(config.hasBackend());
    QVERIFY(config.hasCrashReporting());
  }

  void missingBackendSettingsAreNamed() {
    const AppConfig config(QString(), QStringLiteral("key"), QString(), QStringLiteral("prod"));
    QCOMPARE(config.missingBackendSettings(), QStringList{QStringLiteral("SUPABASE_URL")});
    QVERIFY(!config.hasBackend());
    QVERIFY(!config.hasCrashReporting());
    QVERIFY(AppConfig::builtIn().hasBackend());
  }
};

QTEST_GUILESS_MAIN(LoggingTest)
#include "logging_test.moc"
