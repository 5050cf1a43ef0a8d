/*
 * Runs a small application body under crash reporting and checks the events that arrive at a local
 * EnvelopeSink. The body tags the user, leaves breadcrumbs and logs one error line, so with a
 * working DSN each run yields one event before the test adds its own. The tests therefore look for
 * their own events from index 1 on. The crash client, its breadcrumbs and its user outlive a run,
 * which is why cleanup() resets them between tests.
 */
#include "platform/crash/crash_reporting.h"
#include <crash/envelope_sink.h>

#include "core/logging.h"
#include "support/log_capture.h"

#include <async/failure.h>
#include <async/wait.h>

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

CrashOptions optionsFor(const QString& dsn) {
  const AppConfig config(QStringLiteral("https://backend.example"),
                         QStringLiteral("sb_publishable_x"), dsn, QStringLiteral("prod"), QString(),
                         QStringLiteral("1.2.3"));
  return crashOptionsFor(config);
}

Breadcrumb crumb(const QString& category, const QString& message) {
  Breadcrumb b;
  b.category = category;
  b.message = message;
  // Put on each crumb so that a test can see whether scrubbing removed it.
  b.data = {{QStringLiteral("payload"), QStringLiteral("private")}};
  return b;
}

// userId and fail tell the body what to do; started and finished tell the test how far it came.
struct BodyState {
  bool started = false;
  bool finished = false;
  QString userId;
  bool fail = false;
};

// Runs inside crash reporting as the application would: tags the user, leaves breadcrumbs of
// every kind and logs one error line.
QCoro::Task<void> applicationBody(BodyState* state) {
  state->started = true;
  // Awaited before the error line so that its event already carries the user. An empty id means
  // that nobody is signed in.
  co_await setCrashUser(state->userId.isEmpty() ? std::nullopt : std::optional(state->userId));
  // Left before the error line, since an event takes the breadcrumbs present when it is made. Of
  // these four only "navigation" survives the scrubbing.
  for (const char* category : {"console", "http", "ui.input", "navigation"})
    crashClient()->addBreadcrumb(crumb(QString::fromLatin1(category), QStringLiteral("crumb")));
  logError(QStringLiteral("backend"), QStringLiteral("connect failed: SocketException"));
  // Thrown after the error line, so a failing run sends two events: first the line, then the
  // exception.
  if (state->fail)
    throw FormatException(QStringLiteral("body broke"));
  state->finished = true;
}

void run(BodyState& state, CrashOptions options) {
  // Blocks until the body has ended, so the reference to state stays valid for the whole
  // coroutine. A failure in the body is thrown again from here.
  tavisor::waitFor(
      runWithCrashReporting([&state] { return applicationBody(&state); }, std::move(options)), 5s);
}

QStringList categories(const json& event) {
  QStringList out;
  for (const auto& b : event["breadcrumbs"]["values"])
    out << QString::fromStdString(b.value("category", ""));
  return out;
}

const QString kLine = QStringLiteral("ERROR [backend] connect failed: SocketException");

}  // namespace

class CrashReportingTest : public QObject {
  Q_OBJECT

 private slots:
  // Pending events are flushed first, so that none is left over for the next test. Breadcrumbs and
  // user are then cleared because they would otherwise be attached to later events.
  void cleanup() {
    if (CrashClient* client = crashClient()) {
      QVERIFY(client->flush(5s));
      client->clearBreadcrumbs();
    }
    tavisor::waitFor(setCrashUser(std::nullopt), 1s);
  }

  void errorLineAfterStartArrivesWithTheLogContextScrubbed() {
    EnvelopeSink sink;
    LogCapture logs;
    BodyState state;
    state.userId = QStringLiteral("user-9");
    run(state, optionsFor(sink.dsn()));
    QVERIFY(state.started);
    QVERIFY(state.finished);
    QVERIFY(hasCrashHook());

    const qsizetype on =
        logs.lines().indexOf(QStringLiteral("INFO  [crash] crash reporting on (prod)"));
    QVERIFY(on >= 0);
    // Both positions come from the same list of lines: reporting must announce itself before the
    // body logs.
    QVERIFY(on < logs.lines().indexOf(kLine));

    QTRY_COMPARE(sink.events().size(), 1);
    const json event = sink.events()[0];
    QCOMPARE(event["environment"], "prod");
    QCOMPARE(event["release"], "tavisor@1.2.3");
    QCOMPARE(event["contexts"]["log"], json({{"message", kLine.toStdString()}}));
    // A logged line has no exception of its own, so it is sent as a StateError with the whole line
    // as its value and without a stack trace.
    const json exception = event["exception"]["values"][0];
    QCOMPARE(exception["type"], "StateError");
    QCOMPARE(exception["value"], kLine.toStdString());
    QVERIFY(!exception.contains("stacktrace"));
    QCOMPARE(event["user"], json({{"id", "user-9"}}));
    QCOMPARE(categories(event), QStringList{QStringLiteral("navigation")});
    QVERIFY(!event["breadcrumbs"]["values"][0].contains("data"));
    QVERIFY(!event.contains("request"));
    // The key is part of the DSN, and no log line may show it.
    QVERIFY(!logs.anyContains(EnvelopeSink::kKey));
  }

  void everyEventIsScrubbedBeforeItLeaves() {
    EnvelopeSink sink;
    BodyState state;
    run(state, optionsFor(sink.dsn()));
    // Waiting for the body's own event first fixes the order: the event captured below is then at
    // index 1.
    QTRY_COMPARE(sink.events().size(), 1);

    CrashEvent event;
    event.request = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://backend/rest")}};
    event.user = CrashUser{QStringLiteral("u"), QStringLiteral("u@example.com"),
                           QStringLiteral("ann"), QStringLiteral("10.0.0.1")};
    // The crumb without a category is kept and the "http" one is dropped, also when they come with
    // the event and not from the scope.
    event.breadcrumbs = QList<Breadcrumb>{crumb(QString(), QStringLiteral("uncategorised")),
                                          crumb(QStringLiteral("http"), QStringLiteral("GET"))};
    QVERIFY(!crashClient()->captureEvent(event).isEmpty());
    QTRY_COMPARE(sink.events().size(), 2);
    const json sent = sink.events()[1];
    QVERIFY(!sent.contains("request"));
    // Name, address and the other user fields are removed; only the id leaves the machine.
    QCOMPARE(sent["user"], json({{"id", "u"}}));
    // The scope's navigation crumb, then the event's own one without a category.
    QCOMPARE(sent["breadcrumbs"]["values"].size(), 2u);
    for (const auto& b : sent["breadcrumbs"]["values"])
      QVERIFY(!b.contains("data"));
    QCOMPARE(sent["breadcrumbs"]["values"][1]["message"], "uncategorised");
  }

  void crashUserFollowsTheSignedInUser() {
    EnvelopeSink sink;
    BodyState state;
    state.userId = QStringLiteral("first");
    run(state, optionsFor(sink.dsn()));
    // The user changes right after each line without a flush, so the expected ids show that an
    // event takes the user of the moment it is logged.
    tavisor::waitFor(setCrashUser(QStringLiteral("second")), 1s);
    logError(QStringLiteral("main"), QStringLiteral("two"));
    tavisor::waitFor(setCrashUser(std::nullopt), 1s);
    logError(QStringLiteral("main"), QStringLiteral("three"));
    QTRY_COMPARE(sink.events().size(), 3);
    QCOMPARE(sink.events()[0]["user"], json({{"id", "first"}}));
    QCOMPARE(sink.events()[1]["user"], json({{"id", "second"}}));
    QVERIFY(!sink.events()[2].contains("user"));
  }

  void missingOrBadDsnLeavesReportingOffAndTheProgramRunning_data() {
    QTest::addColumn<QString>("dsn");
    QTest::addColumn<int>("warnings");
    // No DSN at all is a normal setup and gives no warning. One that is present but unusable gives
    // exactly one.
    QTest::newRow("not configured") << QString() << 0;
    QTest::newRow("does not parse") << "https://" + EnvelopeSink::kKey + "@/no-project" << 1;
    QTest::newRow("plain http to a remote host")
        << "http://" + EnvelopeSink::kKey + "@example.com/7" << 1;
  }
  void missingOrBadDsnLeavesReportingOffAndTheProgramRunning() {
    QFETCH(QString, dsn);
    QFETCH(int, warnings);
    EnvelopeSink sink;
    LogCapture logs;
    BodyState state;
    run(state, optionsFor(dsn));
    QVERIFY(state.finished);
    // With reporting off, the body still runs to its end and its error line is still printed.
    QVERIFY(logs.contains(kLine));
    QCOMPARE(logs.lines(LogLevel::warn).size(), warnings);
    QVERIFY(logs.contains(QStringLiteral("INFO  [crash] crash reporting off (prod)")));
    QVERIFY(!logs.anyContains(EnvelopeSink::kKey));
    QCOMPARE(crashClient()->pendingCount(), 0);
    QTest::qWait(50);
    QCOMPARE(sink.events().size(), 0);
  }

  void failureEscapingTheBodyIsReportedAndPassedOn() {
    EnvelopeSink sink;
    BodyState state;
    state.fail = true;
    // Reporting does not swallow the failure: the caller still gets the exception, and the sink
    // gets it as an unhandled one after the event of the error line.
    QVERIFY_THROWS_EXCEPTION(FormatException, run(state, optionsFor(sink.dsn())));
    QTRY_COMPARE(sink.events().size(), 2);
    const json exception = sink.events()[1]["exception"]["values"][0];
    QCOMPARE(exception["type"], "FormatException");
    QCOMPARE(exception["mechanism"], json({{"type", "main"}, {"handled", false}}));
  }

  void failuresThatEscapeATaskOrSlotAreReported() {
    EnvelopeSink sink;
    BodyState state;
    run(state, optionsFor(sink.dsn()));
    // Called after the run has returned, which shows that the client still reports then. The
    // second argument becomes the mechanism's type, and the exception's type is sent without its
    // namespace.
    reportUnhandledFailure(std::make_exception_ptr(std::runtime_error("escaped")),
                           QStringLiteral("task"));
    QTRY_COMPARE(sink.events().size(), 2);
    const json exception = sink.events()[1]["exception"]["values"][0];
    QCOMPARE(exception["type"], "runtime_error");
    QCOMPARE(exception["mechanism"], json({{"type", "task"}, {"handled", false}}));
  }
};

QTEST_GUILESS_MAIN(CrashReportingTest)
#include "crash_reporting_test.moc"
