/*
 * Checks that an error line logged before crash reporting starts is printed but not sent, even
 * after reporting is on. Only the line logged by the body inside runWithCrashReporting may reach
 * the sink.
 */
#include <crash/envelope_sink.h>
#include "platform/crash/crash_reporting.h"

#include "core/logging.h"
#include "support/log_capture.h"

#include <async/wait.h>

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

QCoro::Task<void> logAfterStart() {
  logError(QStringLiteral("main"), QStringLiteral("after start"));
  co_return;
}

}  // namespace

// A process of its own: the hook, once set, stays set for the life of the process.
class CrashHookBeforeStartTest : public QObject {
  Q_OBJECT

 private slots:
  void errorLinesBeforeStartAreOnlyPrinted() {
    EnvelopeSink sink;
    LogCapture logs;
    // The test means something only while no hook is set, so this comes before the first log line.
    QVERIFY(!hasCrashHook());
    logError(QStringLiteral("backend"), QStringLiteral("connection failed: SocketException"));
    QVERIFY(logs.contains(QStringLiteral("ERROR [backend] connection failed: SocketException")));

    const AppConfig config(QStringLiteral("https://backend.example"), QStringLiteral("key"),
                           sink.dsn(), QStringLiteral("prod"));
    tavisor::waitFor(runWithCrashReporting(logAfterStart, crashOptionsFor(config)), 5s);
    // Events are sent in the background, so the flush must finish before the sink is counted. A
    // count of one also shows that the earlier line was not kept and sent late.
    QVERIFY(crashClient()->flush(5s));
    QCOMPARE(sink.events().size(), 1);
    QCOMPARE(sink.events()[0]["contexts"]["log"]["message"], "ERROR [main] after start");
  }
};

QTEST_GUILESS_MAIN(CrashHookBeforeStartTest)
#include "crash_hook_before_start_test.moc"
