/*
 * Drives CrashClient against an EnvelopeSink in the same process and checks what arrives, what the
 * client notes and what it leaves in its spool folder. Sending and answering need a turning event
 * loop, so the cases call flush or a QTRY macro before they look at the sink. The binary is also
 * its own child program: main reads an environment variable and runs either the tests, a program
 * that dies of an exception or one that quits at once. The cases on spooling and quitting start it
 * that way with QProcess.
 */
#include <crash/envelope_sink.h>

#include <async/failure.h>
#include <crash_reporting/crash_client.h>
#include <crash_reporting/debug_images.h>
#include <files/simulated_full_disk.h>

#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>

#include <stdexcept>
#include <thread>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

namespace {

// The client's own notes, as the application's logger would receive them.
struct Notes {
  // Runs parallel to lines: entry i of both lists belongs to the same note.
  QList<CrashDiagnostic> levels;
  QStringList lines;

  // The returned function holds a pointer to this object, so the Notes must outlive the client
  // that calls it. The cases declare it before the client for that reason.
  CrashDiagnostics sink() {
    return [this](CrashDiagnostic level, const QString& line) {
      levels << level;
      lines << line;
    };
  }
  QStringList warnings() const {
    QStringList out;
    for (qsizetype i = 0; i < lines.size(); ++i) {
      if (levels[i] == CrashDiagnostic::warn)
        out << lines[i];
    }
    return out;
  }
  // Looks at lines of both levels, so the checks that no key or host is mentioned cover debug
  // lines too.
  bool mention(const QString& fragment) const {
    return std::any_of(lines.begin(), lines.end(),
                       [&](const QString& line) { return line.contains(fragment); });
  }
};

CrashOptions optionsFor(const QString& dsn, Notes* notes = nullptr) {
  CrashOptions options;
  options.dsn = dsn;
  options.environment = QStringLiteral("prod");
  options.release = QStringLiteral("tavisor@9.9.9");
  // Shorter than the 5 s that the cases usually give flush, so one request without an answer can
  // time out before flush gives up.
  options.sendTimeout = 3s;
  if (notes)
    options.diagnostics = notes->sink();
  return options;
}

std::exception_ptr failure(const QString& message) {
  return std::make_exception_ptr(StateError(message));
}

Breadcrumb crumb(const QString& message, const QString& category = QStringLiteral("navigation")) {
  Breadcrumb b;
  b.message = message;
  b.category = category;
  return b;
}

// An event without breadcrumbs and one with an empty list both give an empty result, so callers
// need not tell them apart.
QStringList crumbMessages(const json& event) {
  QStringList out;
  if (event.contains("breadcrumbs")) {
    for (const auto& b : event["breadcrumbs"]["values"])
      out << QString::fromStdString(b.value("message", ""));
  }
  return out;
}

// The value "quit" selects runQuittingChild; any other value, once the variable is set, selects
// runDyingChild.
const char* kChildVariable = "CRASH_CLIENT_TEST_CHILD";

using Headers = QList<QPair<QByteArray, QByteArray>>;

// With base 16, toULongLong accepts the digits with or without a leading "0x".
quint64 addressOf(const json& hex) {
  return QString::fromStdString(hex.get<std::string>()).toULongLong(nullptr, 16);
}

// A program that reports to `CRASH_DSN`, spooling into `CRASH_SPOOL`, and dies of an
// exception that escapes a slot.
int runDyingChild(int argc, char** argv) {
  // The crash is intended, so the core size limit is set to zero and the run leaves no core file
  // behind.
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  QCoreApplication app(argc, argv);
  CrashClient client;
  CrashOptions options = optionsFor(qEnvironmentVariable("CRASH_DSN"));
  options.spoolDirectory = qEnvironmentVariable("CRASH_SPOOL");
  client.start(options);
  // The parent looks for this id in the event it sends later, which shows that the user was
  // written to the spool along with the failure.
  client.setUser(CrashUser{QStringLiteral("child-user"), {}, {}, {}});
  // Thrown from inside the event loop with no handler up to main, so the process ends through
  // std::terminate.
  QTimer::singleShot(0, &app, [] { throw std::runtime_error("slot failed"); });
  return app.exec();
}

// A program that reports one failure and quits in the same turn of its event loop.
int runQuittingChild(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  CrashClient client;
  client.start(optionsFor(qEnvironmentVariable("CRASH_DSN")));
  // Capturing only queues the event, and quitting in the same turn leaves the loop no further turn
  // to send it. Delivery depends on the wait at the end of the program.
  QTimer::singleShot(0, &app, [&] {
    client.captureException(failure(QStringLiteral("just before quitting")));
    QCoreApplication::quit();
  });
  return app.exec();
}

}  // namespace

class CrashClientTest : public QObject {
  Q_OBJECT

 private slots:
  // Follows one handled exception from capture to the sink: transport first (project, content
  // type, authentication, envelope header), then the event with its options, user, breadcrumb and
  // hinted context.
  void capturedExceptionArrivesTaggedAndInTheBackground() {
    EnvelopeSink sink;
    CrashClient client;
    QVERIFY(client.start(optionsFor(sink.dsn())));
    client.setUser(CrashUser{QStringLiteral("user-7"), {}, {}, {}});
    client.addBreadcrumb(crumb(QStringLiteral("/home")));

    CaptureHints hints;
    hints.contexts[QStringLiteral("log")] = {{QStringLiteral("message"), QStringLiteral("line")}};
    const QString id = client.captureException(failure(QStringLiteral("boom")), hints);
    QCOMPARE(id.size(), 32);
    // The capture returned before anything went out.
    QCOMPARE(sink.received().size(), 0);
    QCOMPARE(client.pendingCount(), 1);

    QSignalSpy sent(&client, &CrashClient::eventSent);
    // QTRY_COMPARE turns the event loop while it waits, which is what lets the request go out and
    // the sink answer it.
    QTRY_COMPARE(sink.received().size(), 1);
    QTRY_COMPARE(sent.size(), 1);
    QCOMPARE(sent[0][0].toString(), id);

    const ReceivedEnvelope& got = sink.received()[0];
    QCOMPARE(got.project, QStringLiteral("42"));
    QCOMPARE(got.contentType, QByteArray("application/x-sentry-envelope"));
    QCOMPARE(got.auth, "Sentry sentry_version=7, sentry_key=" + EnvelopeSink::kKey.toLatin1() +
                           ", sentry_client=tavisor-crash/" +
                           CrashClient::clientVersion().toLatin1());
    QVERIFY(got.envelope);
    QCOMPARE(got.envelope->header["event_id"], id.toStdString());
    QCOMPARE(got.envelope->header["dsn"], sink.dsn().toStdString());

    const json& event = got.event;
    QCOMPARE(event["event_id"], id.toStdString());
    QCOMPARE(event["level"], "error");
    QCOMPARE(event["platform"], "native");
    QCOMPARE(event["environment"], "prod");
    QCOMPARE(event["release"], "tavisor@9.9.9");
    const json& exception = event["exception"]["values"][0];
    QCOMPARE(exception["type"], "StateError");
    QCOMPARE(exception["value"], "boom");
    QCOMPARE(exception["mechanism"]["handled"], true);
    // The hints carried no stack trace, and the client does not make one up for a handled
    // exception.
    QVERIFY(!exception.contains("stacktrace"));
    QCOMPARE(event["contexts"]["log"]["message"], "line");
    QCOMPARE(event["user"], json({{"id", "user-7"}}));
    QCOMPARE(crumbMessages(event), QStringList{QStringLiteral("/home")});
  }

  // The expected values are whole JSON texts compared with the dumped user object, so a key too
  // many or a different key order fails the case as well.
  void userLeavesWithItsIdAloneUnlessPersonalDataIsOn_data() {
    QTest::addColumn<bool>("sendDefaultPii");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("default") << false << QByteArray("{\"id\":\"u1\"}");
    QTest::newRow("personal data on")
        << true << QByteArray("{\"id\":\"u1\",\"email\":\"a@b.c\",\"username\":\"ann\"}");
  }
  void userLeavesWithItsIdAloneUnlessPersonalDataIsOn() {
    QFETCH(bool, sendDefaultPii);
    QFETCH(QByteArray, expected);
    EnvelopeSink sink;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    options.sendDefaultPii = sendDefaultPii;
    QVERIFY(client.start(options));
    client.setUser(
        CrashUser{QStringLiteral("u1"), QStringLiteral("a@b.c"), QStringLiteral("ann"), {}});
    client.captureException(failure(QStringLiteral("x")));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    QCOMPARE(QByteArray::fromStdString(sink.events()[0]["user"].dump()), expected);

    // After clearUser the key must be missing altogether, not present with an empty object.
    client.clearUser();
    client.captureException(failure(QStringLiteral("y")));
    QVERIFY(client.flush(5s));
    QVERIFY(!sink.events()[1].contains("user"));
  }

  // Text made of blanks counts as empty, as Dsn::parse trims it first. Reporting is then off by
  // choice, so start returns false without a warn line, unlike for a DSN that does not parse.
  void nothingIsSentWithoutADsn_data() {
    QTest::addColumn<QString>("dsn");
    QTest::newRow("empty") << QString();
    QTest::newRow("blanks") << QStringLiteral("  ");
  }
  void nothingIsSentWithoutADsn() {
    QFETCH(QString, dsn);
    EnvelopeSink sink;
    Notes notes;
    CrashClient client;
    QVERIFY(!client.start(optionsFor(dsn, &notes)));
    QVERIFY(!client.isEnabled());
    QCOMPARE(notes.warnings(), QStringList());
    client.addBreadcrumb(crumb(QStringLiteral("b")));
    QCOMPARE(client.captureException(failure(QStringLiteral("x"))), QString());
    QCOMPARE(client.captureUnhandled(failure(QStringLiteral("y")), QStringLiteral("task")),
             QString());
    QCOMPARE(client.pendingCount(), 0);
    // With nothing queued, flush has nothing to wait for and reports success.
    QVERIFY(client.flush(1s));
    // Turns the event loop for a moment, so that a request sent by mistake would have time to
    // reach the sink before the count is checked.
    QTest::qWait(50);
    QCOMPARE(sink.received().size(), 0);
  }

  // The rows break different rules of Dsn::parse. The short key, for example, has 30 digits where
  // 32 are required, and the path "/" leaves an empty project id.
  void badDsnTurnsReportingOffWithOneWarnLine_data() {
    QTest::addColumn<QString>("dsn");
    const QString key = EnvelopeSink::kKey;
    QTest::newRow("not a URL") << "not a dsn " + key;
    QTest::newRow("short key") << "https://" + key.left(30) + "@example.com/42";
    QTest::newRow("no project") << "https://" + key + "@example.com/";
    QTest::newRow("plain http to a remote host") << "http://" + key + "@example.com/42";
    QTest::newRow("secret part") << "https://" + key + ":s3cr3t@example.com/42";
  }
  void badDsnTurnsReportingOffWithOneWarnLine() {
    QFETCH(QString, dsn);
    Notes notes;
    CrashClient client;
    QVERIFY(!client.start(optionsFor(dsn, &notes)));
    QVERIFY(!client.isEnabled());
    QCOMPARE(notes.warnings().size(), 1);
    // The note must give away neither the whole DSN, nor the first half of its key, nor the secret
    // part. Looking for 16 characters of the key also catches one that was cut short.
    QVERIFY(!notes.mention(dsn.trimmed()));
    QVERIFY(!notes.mention(EnvelopeSink::kKey.left(16)));
    QVERIFY(!notes.mention(QStringLiteral("s3cr3t")));
    QCOMPARE(client.captureException(failure(QStringLiteral("x"))), QString());
    QCOMPARE(client.pendingCount(), 0);
  }

  // The columns tie the three outcomes together: a drop is the hook's own decision and gives no
  // warn line, while a hook that throws loses the event and gives one.
  void beforeSendSeesEveryEventLast_data() {
    QTest::addColumn<int>("behaviour");  // 0 changes the event, 1 drops it, 2 throws
    QTest::addColumn<bool>("arrives");
    QTest::addColumn<int>("warnings");
    QTest::newRow("changes") << 0 << true << 0;
    QTest::newRow("drops") << 1 << false << 0;
    QTest::newRow("fails") << 2 << false << 1;
  }
  void beforeSendSeesEveryEventLast() {
    QFETCH(int, behaviour);
    QFETCH(bool, arrives);
    QFETCH(int, warnings);
    EnvelopeSink sink;
    Notes notes;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn(), &notes);
    std::optional<CrashEvent> seen;
    options.beforeSend = [&](CrashEvent event) -> std::optional<CrashEvent> {
      // Recorded before the behaviours part ways, so the checks below can look at the event in the
      // rows that drop it or throw as well.
      seen = event;
      if (behaviour == 1)
        return std::nullopt;
      if (behaviour == 2)
        throw FormatException(QStringLiteral("hook broke"));
      event.request.reset();
      event.breadcrumbs = QList<Breadcrumb>{};
      return event;
    };
    QVERIFY(client.start(options));
    // The address is set although personal data is off by default, so the hook can prove that it
    // was removed before the hook ran.
    client.setUser(CrashUser{QStringLiteral("u2"), QStringLiteral("hidden@x.y"), {}, {}});
    client.addBreadcrumb(crumb(QStringLiteral("scope crumb")));

    CrashEvent event;
    event.request = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://secret.example")}};
    const QString id = client.captureEvent(event);
    // captureEvent runs the hook before it returns: an event that was dropped, or whose hook
    // threw, gives an empty id.
    QCOMPARE(id.isEmpty(), !arrives);

    // The hook sees the event complete: scope merged, personal data already gone.
    QVERIFY(seen);
    QCOMPARE(seen->environment, QStringLiteral("prod"));
    QCOMPARE(seen->user, (CrashUser{QStringLiteral("u2"), {}, {}, {}}));
    QCOMPARE(seen->breadcrumbs->size(), 1);

    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), arrives ? 1 : 0);
    if (arrives) {
      QVERIFY(!sink.events()[0].contains("request"));
      QCOMPARE(crumbMessages(sink.events()[0]), QStringList());
    }
    QCOMPARE(notes.warnings().size(), warnings);
  }

  // The second argument of captureUnhandled arrives as the mechanism's type, with handled set to
  // false. The exception's type is written without its namespace.
  void unhandledFailuresAreMarkedWithTheirOrigin() {
    EnvelopeSink sink;
    CrashClient client;
    QVERIFY(client.start(optionsFor(sink.dsn())));
    client.captureUnhandled(std::make_exception_ptr(std::runtime_error("lost")),
                            QStringLiteral("slot"));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    const json exception = sink.events()[0]["exception"]["values"][0];
    QCOMPARE(exception["type"], "runtime_error");
    QCOMPARE(exception["value"], "lost");
    QCOMPARE(exception["mechanism"], json({{"type", "slot"}, {"handled", false}}));
  }

  // With a cap of 3, the crumbs 1 to 5 leave 3, 4 and 5. The event's own crumb goes behind them
  // and does not count towards the cap, so four arrive.
  void breadcrumbsKeepTheNewestUpToTheCap() {
    EnvelopeSink sink;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    options.maxBreadcrumbs = 3;
    QVERIFY(client.start(options));
    for (const char* message : {"1", "2", "3", "4", "5"})
      client.addBreadcrumb(crumb(QString::fromLatin1(message)));
    CrashEvent event;
    event.breadcrumbs = QList<Breadcrumb>{crumb(QStringLiteral("own"))};
    client.captureEvent(event);
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    QCOMPARE(crumbMessages(sink.events()[0]), (QStringList{"3", "4", "5", "own"}));
  }

  // With a cap of 2, "c" pushes out "a" and "d" pushes out "b". The event loop does not turn
  // between the captures, so nothing can be sent in the meantime and the result does not depend on
  // timing.
  void queueDropsTheOldestBeyondItsCap() {
    EnvelopeSink sink;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    options.maxPendingEvents = 2;
    QVERIFY(client.start(options));
    QSignalSpy dropped(&client, &CrashClient::eventDropped);
    QStringList ids;
    for (const char* value : {"a", "b", "c", "d"})
      ids << client.captureException(failure(QString::fromLatin1(value)));
    QCOMPARE(dropped.size(), 2);
    QCOMPARE(dropped[0][0].toString(), ids[0]);
    QCOMPARE(dropped[1][0].toString(), ids[1]);
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.exceptionValues(), (QStringList{"c", "d"}));
  }

  // One row gets an answer with an error status, the other no connection at all. The reason is the
  // HTTP status in the first and the name of the network error in the second.
  void sendingFailuresAreSwallowedAndNotedOncePerKind_data() {
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("reason");
    QTest::newRow("server error") << false << "HTTP 500";
    QTest::newRow("nobody listening") << true << "ConnectionRefusedError";
  }
  void sendingFailuresAreSwallowedAndNotedOncePerKind() {
    QFETCH(bool, refused);
    QFETCH(QString, reason);
    EnvelopeSink sink;
    sink.setStatus(500);
    const QString dsn =
        refused
            ? QStringLiteral("http://%1@127.0.0.1:%2/42").arg(EnvelopeSink::kKey).arg(closedPort())
            : sink.dsn();
    Notes notes;
    CrashClient client;
    QVERIFY(client.start(optionsFor(dsn, &notes)));
    QSignalSpy failed(&client, &CrashClient::eventFailed);
    for (const char* value : {"a", "b", "c"})
      client.captureException(failure(QString::fromLatin1(value)));
    QVERIFY(client.flush(5s));
    // Each of the three events is reported as failed by the signal, but the warn line appears once
    // because all three failed for the same reason.
    QCOMPARE(failed.size(), 3);
    for (const auto& args : failed)
      QCOMPARE(args[1].toString(), reason);
    QCOMPARE(notes.warnings(), QStringList{"crash report not sent: " + reason});
    QVERIFY(!notes.mention(EnvelopeSink::kKey));
    QVERIFY(!notes.mention(QStringLiteral("127.0.0.1")));

    // The client goes on: the next event, to a working endpoint, arrives.
    sink.setStatus(200);
    // start is called again on the same client, here also with a different DSN in the refused row,
    // and replaces the earlier settings.
    QVERIFY(client.start(optionsFor(sink.dsn(), &notes)));
    client.captureException(failure(QStringLiteral("after")));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.exceptionValues().last(), QStringLiteral("after"));
  }

  void printedTextBecomesBreadcrumbsOnlyWhenAskedFor_data() {
    QTest::addColumn<bool>("enabled");
    QTest::newRow("off (default)") << false;
    QTest::newRow("on") << true;
  }
  void printedTextBecomesBreadcrumbsOnlyWhenAskedFor() {
    QFETCH(bool, enabled);
    EnvelopeSink sink;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    QVERIFY(!options.enableConsoleBreadcrumbs);
    options.enableConsoleBreadcrumbs = enabled;
    QVERIFY(client.start(options));
    // Goes through Qt's logging, which is how the program's printed text can reach the client.
    qInfo("printed by the program");
    client.captureException(failure(QStringLiteral("x")));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    QCOMPARE(crumbMessages(sink.events()[0]).contains(QStringLiteral("printed by the program")),
             enabled);
  }

  // The worker thread has no event loop, so the event can only leave from the client's side. join
  // blocks this thread's loop and also makes the worker's write to id visible here; the request
  // goes out when QTRY_COMPARE turns the loop.
  void capturesFromOtherThreadsArrive() {
    EnvelopeSink sink;
    CrashClient client;
    QVERIFY(client.start(optionsFor(sink.dsn())));
    QString id;
    std::thread worker([&] {
      client.addBreadcrumb(crumb(QStringLiteral("from worker")));
      id = client.captureException(failure(QStringLiteral("worker failed")));
    });
    worker.join();
    QCOMPARE(id.size(), 32);
    QTRY_COMPARE(sink.received().size(), 1);
    QCOMPARE(sink.events()[0]["event_id"], id.toStdString());
    QCOMPARE(crumbMessages(sink.events()[0]), QStringList{QStringLiteral("from worker")});
  }

  // Covers both lives of a fatal event: a child process dies and leaves a file in the spool
  // folder, then a new client with the same folder sends it on start and the file is gone.
  void fatalFailureOfADyingProcessIsSentAtTheNextStart() {
    EnvelopeSink sink;
    QTemporaryDir spool;
    QVERIFY(spool.isValid());

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("CRASH_DSN"), sink.dsn());
    env.insert(QStringLiteral("CRASH_SPOOL"), spool.path());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    // This wait does not turn the event loop, so the sink cannot answer meanwhile. That is enough
    // here because the child is expected to die without sending.
    QVERIFY(child.waitForFinished(20000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);
    // It died without sending: the event waits in the spool.
    QCOMPARE(sink.received().size(), 0);
    const QFileInfoList spooled =
        QDir(spool.path()).entryInfoList({QStringLiteral("*.json")}, QDir::Files);
    QCOMPARE(spooled.size(), 1);
    // It holds the exception's text: nobody but the user may read it.
    const QFile::Permissions others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup |
                                      QFile::ReadOther | QFile::WriteOther | QFile::ExeOther;
    QCOMPARE(spooled[0].permissions() & others, QFile::Permissions());
    QVERIFY(spooled[0].permissions() & QFile::ReadOwner);

    Notes notes;
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn(), &notes);
    options.spoolDirectory = spool.path();
    QVERIFY(client.start(options));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    const json event = sink.events()[0];
    QCOMPARE(event["level"], "fatal");
    // The user comes from the process that died: the new client sets none, so the spooled event
    // must have kept its own.
    QCOMPARE(event["user"], json({{"id", "child-user"}}));
    const json& exception = event["exception"]["values"][0];
    QCOMPARE(exception["type"], "runtime_error");
    QCOMPARE(exception["value"], "slot failed");
    QCOMPARE(exception["mechanism"], json({{"type", "terminate"}, {"handled", false}}));
    QVERIFY(!exception["stacktrace"]["frames"].empty());
    QCOMPARE(QDir(spool.path()).entryList(QDir::Files), QStringList());
  }

  void eventsQueuedAtQuitStillLeave() {
    EnvelopeSink sink;
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(kChildVariable), QStringLiteral("quit"));
    env.insert(QStringLiteral("CRASH_DSN"), sink.dsn());
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(), {});
    // The sink answers on this loop, so the wait must keep it turning.
    QTRY_VERIFY_WITH_TIMEOUT(child.state() == QProcess::NotRunning, 20000);
    // A normal exit shows that waiting for the queued event delayed the end of the program without
    // breaking it.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sink.exceptionValues(), QStringList{QStringLiteral("just before quitting")});
  }

  // Each row is one answer of the service and the hold it must cause. The date in the rows is
  // 17:47:10 and the test's clock stands at 17:46:40, hence 30 seconds.
  void serviceRateLimitsHoldEventsBack_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<Headers>("headers");
    QTest::addColumn<int>("holdSeconds");  // 0: events keep going
    const auto limits = [](const char* value) { return Headers{{"X-Sentry-Rate-Limits", value}}; };
    QTest::newRow("retry after seconds") << 429 << Headers{{"Retry-After", "30"}} << 30;
    QTest::newRow("retry after a date")
        << 429 << Headers{{"Retry-After", "Sun, 17 Mar 2030 17:47:10 GMT"}} << 30;
    QTest::newRow("429 alone: a minute") << 429 << Headers{} << 60;
    QTest::newRow("503 retry after seconds") << 503 << Headers{{"Retry-After", "30"}} << 30;
    QTest::newRow("503 retry after a date")
        << 503 << Headers{{"Retry-After", "Sun, 17 Mar 2030 17:47:10 GMT"}} << 30;
    QTest::newRow("503 alone: no hold") << 503 << Headers{} << 0;
    QTest::newRow("limit on errors") << 429 << limits("30:error;transaction:organization") << 30;
    // A limit counts on a successful answer too. The first entry names only transactions and is
    // passed over; the second has an empty category list, which covers everything, so the hold is
    // 45 seconds.
    QTest::newRow("limit on everything, on success")
        << 200 << limits("10:transaction:key, 45::organization") << 45;
    QTest::newRow("header wins over retry after")
        << 429 << Headers{{"Retry-After", "600"}, {"X-Sentry-Rate-Limits", "20:error:key"}} << 20;
    // The rate limit header decides alone when it is present: it names no errors, so not even the
    // minute of a bare 429 applies.
    QTest::newRow("limit on other kinds only") << 429 << limits("30:transaction:key") << 0;
    QTest::newRow("malformed limit") << 200 << limits("soon:error:key") << 0;
  }
  void serviceRateLimitsHoldEventsBack() {
    QFETCH(int, status);
    QFETCH(Headers, headers);
    QFETCH(int, holdSeconds);
    EnvelopeSink sink;
    sink.setStatus(status);
    sink.setHeaders(headers);
    QDateTime now(QDate(2030, 3, 17), QTime(17, 46, 40), Qt::UTC);
    Notes notes;
    CrashOptions options = optionsFor(sink.dsn(), &notes);
    // The clock reads the local variable by reference, so changing now below moves the client's
    // time without any waiting. The variable is declared before the client and outlives it.
    options.clock = [&] { return now; };
    CrashClient client;
    QVERIFY(client.start(options));
    QVERIFY(!client.captureException(failure(QStringLiteral("first"))).isEmpty());
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    // From here on the sink accepts everything, so only the client's own hold can keep an event
    // back.
    sink.setStatus(200);
    sink.setHeaders({});

    const QString second = client.captureException(failure(QStringLiteral("second")));
    const QString third = client.captureException(failure(QStringLiteral("third")));
    QVERIFY(client.flush(5s));
    if (holdSeconds == 0) {
      QCOMPARE(sink.received().size(), 3);
      QVERIFY(!notes.mention(QStringLiteral("held back")));
      return;
    }
    // Events captured during a hold are not queued for later: they get an empty id and never reach
    // the sink.
    QVERIFY(second.isEmpty());
    QVERIFY(third.isEmpty());
    QCOMPARE(sink.received().size(), 1);
    // Two captures were held back, yet there is one note, written for the hold and not for each
    // event.
    QCOMPARE(notes.warnings(),
             QStringList{QStringLiteral("crash reports held back for %1 s at the service's request")
                             .arg(holdSeconds)});

    // Checks both sides of the limit. For 30 seconds from 17:46:40, a capture at 17:47:09 is still
    // held and one at exactly 17:47:10 goes out.
    now = now.addSecs(holdSeconds - 1);
    QVERIFY(client.captureException(failure(QStringLiteral("still held"))).isEmpty());
    now = now.addSecs(1);
    QVERIFY(!client.captureException(failure(QStringLiteral("after"))).isEmpty());
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.exceptionValues(),
             (QStringList{QStringLiteral("first"), QStringLiteral("after")}));
    QCOMPARE(notes.warnings().size(), 1);
  }

  // Checks that a stack trace can be resolved by the service: every frame's address must lie
  // inside one of the images sent along, and the test program itself must be among them with
  // matching ids.
  void stackFramesComeWithTheImagesThatHoldThem() {
    EnvelopeSink sink;
    CrashClient client;
    QVERIFY(client.start(optionsFor(sink.dsn())));
    CaptureHints hints;
    hints.stacktrace = currentStackTrace();
    QVERIFY(!client.captureException(failure(QStringLiteral("traced")), hints).isEmpty());
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 1);
    const json event = sink.events()[0];
    const json& frames = event["exception"]["values"][0]["stacktrace"]["frames"];
    const json& images = event["debug_meta"]["images"];
    QVERIFY(!frames.empty());
    QVERIFY(!images.empty());
    for (const auto& frame : frames) {
      const quint64 address = addressOf(frame["instruction_addr"]);
      const bool held = std::any_of(images.begin(), images.end(), [&](const json& image) {
        const quint64 start = addressOf(image["image_addr"]);
        return address >= start && address < start + image["image_size"].get<quint64>();
      });
      QVERIFY2(held, frame.dump().c_str());
    }
    const QString self = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const auto program = std::find_if(images.begin(), images.end(), [&](const json& image) {
      // Only the file name is compared, because the folder in front of it may have been shortened
      // to "~".
      return QString::fromStdString(image["code_file"]).endsWith(u'/' + self);
    });
    QVERIFY(program != images.end());
    QCOMPARE((*program)["type"], "elf");
    const QString codeId = QString::fromStdString((*program)["code_id"]);
    QVERIFY(QRegularExpression(QStringLiteral("^[0-9a-f]{16,}$")).match(codeId).hasMatch());
    // Both ids come from the same build id, so converting code_id again must give debug_id.
    QCOMPARE((*program)["debug_id"],
             debugIdFromBuildId(QByteArray::fromHex(codeId.toLatin1())).toStdString());
  }

  // In the first row b5381a45 becomes 451a38b5, 7906 becomes 0679 and d279 becomes 79d2; the last
  // four of its 20 bytes are cut off. In the second, 0102 is padded to 01020000 before the first
  // field is turned round, which gives 00000201.
  void debugIdsOfBuildIds_data() {
    QTest::addColumn<QByteArray>("buildId");
    QTest::addColumn<QString>("debugId");
    QTest::newRow("sha1 build id")
        << QByteArray::fromHex("b5381a457906d279073822a5ceb24c4bfef94ddb")
        << "451a38b5-0679-79d2-0738-22a5ceb24c4b";
    QTest::newRow("short build id")
        << QByteArray::fromHex("0102") << "00000201-0000-0000-0000-000000000000";
  }
  void debugIdsOfBuildIds() {
    QFETCH(QByteArray, buildId);
    QFETCH(QString, debugId);
    QCOMPARE(debugIdFromBuildId(buildId), debugId);
  }

  void homeFolderIsShortened_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("home");
    QTest::addColumn<QString>("shown");
    QTest::newRow("inside") << "/home/ann/app/libx.so"
                            << "/home/ann"
                            << "~/app/libx.so";
    QTest::newRow("home with a slash") << "/home/ann/libx.so"
                                       << "/home/ann/"
                                       << "~/libx.so";
    // The home folder is a prefix of this path as text but not as a folder, so the path stays
    // whole.
    QTest::newRow("a longer name") << "/home/anna/libx.so"
                                   << "/home/ann"
                                   << "/home/anna/libx.so";
    QTest::newRow("outside") << "/usr/lib/libx.so"
                             << "/home/ann"
                             << "/usr/lib/libx.so";
    // With "/" as home, every absolute path would otherwise begin with "~".
    QTest::newRow("root as home") << "/usr/lib/libx.so"
                                  << "/"
                                  << "/usr/lib/libx.so";
    QTest::newRow("no home") << "/usr/lib/libx.so"
                             << ""
                             << "/usr/lib/libx.so";
  }
  void homeFolderIsShortened() {
    QFETCH(QString, path);
    QFETCH(QString, home);
    QFETCH(QString, shown);
    QCOMPARE(shortenHomePath(path, home), shown);
  }

  // An answer far larger than any the service gives is cut off and counts as a failure of
  // its own name, announced by its length or not.
  void aHugeAnswerIsCutOff_data() {
    QTest::addColumn<bool>("unannounced");
    QTest::newRow("announced") << false;
    QTest::newRow("unannounced") << true;
  }
  void aHugeAnswerIsCutOff() {
    QFETCH(bool, unannounced);
    QTcpServer server;
    QVERIFY(server.listen(QHostAddress::LocalHost, 0));
    connect(&server, &QTcpServer::newConnection, &server, [&server, unannounced] {
      QTcpSocket* socket = server.nextPendingConnection();
      connect(socket, &QTcpSocket::readyRead, socket, [socket, unannounced] {
        socket->readAll();
        // readyRead can fire more than once for one request, so the socket carries a mark that it
        // has been answered.
        if (socket->property("answered").toBool())
          return;
        socket->setProperty("answered", true);
        const qint64 size = 1024LL * 1024 * 1024;
        // Without a Content-Length the body runs until the connection closes, so the client can
        // learn its size only by counting what arrives.
        socket->write(
            "HTTP/1.1 200 OK\r\nConnection: close\r\n" +
            (unannounced ? QByteArray() : "Content-Length: " + QByteArray::number(size) + "\r\n") +
            "\r\n");
        // The function is copied into the connection below, so the remaining count is shared: both
        // copies must count down the same number.
        auto left = std::make_shared<qint64>(size);
        auto more = [socket, left] {
          static const QByteArray piece(64 * 1024, ' ');
          // Stops once 256 KiB (4 pieces of 64 KiB) wait in the socket, so the 1 GiB answer is
          // never held in memory. Each bytesWritten signal tops the buffer up again.
          while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
            const qint64 n = std::min<qint64>(*left, piece.size());
            socket->write(piece.constData(), n);
            *left -= n;
          }
        };
        connect(socket, &QTcpSocket::bytesWritten, socket, more);
        more();
      });
    });
    CrashClient client;
    QVERIFY(client.start(optionsFor(QStringLiteral("http://%1@127.0.0.1:%2/1")
                                        .arg(EnvelopeSink::kKey)
                                        .arg(server.serverPort()))));
    QSignalSpy failed(&client, &CrashClient::eventFailed);
    client.captureException(failure(QStringLiteral("big answer")));
    QVERIFY(client.flush(20s));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(failed[0][1].toString(), QStringLiteral("AnswerTooLarge"));
  }

  // A fatal event that cannot be written whole is not spooled: no empty file waits to be
  // set aside at the next start, and no id is given for it.
  void fatalEventOnAFullDiskLeavesNoFile() {
    EnvelopeSink sink;
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    options.spoolDirectory = spool.path();
    QVERIFY(client.start(options));
    QString id;
    {
      // Lives for this one call, so the disk is back to normal when the folder is listed below.
      SimulatedFullDisk full;
      // Called directly, which exercises the spooling of a fatal event without ending the test
      // process.
      id = client.spoolFatal(std::make_exception_ptr(std::runtime_error("no room")));
    }
    QCOMPARE(id, QString());
    QCOMPARE(QDir(spool.path()).entryList(QDir::Files), QStringList());
  }

  void unreadableSpoolFilesAreKeptAsideAndNotSent() {
    EnvelopeSink sink;
    QTemporaryDir spool;
    QVERIFY(spool.isValid());
    // The files fail at different stages: one is no JSON, one has no event_id, and one has an id
    // that is a path and not an event id.
    const QMap<QString, QByteArray> files{
        {QStringLiteral("garbage.json"), "not json"},
        {QStringLiteral("no-id.json"), "{\"level\":\"fatal\"}"},
        {QStringLiteral("bad-id.json"), "{\"event_id\":\"../../etc\"}"},
    };
    // Each QFile closes at the end of its turn, so the contents are on disk before the client
    // starts.
    for (auto it = files.begin(); it != files.end(); ++it) {
      QFile file(QDir(spool.path()).filePath(it.key()));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(it.value());
    }
    CrashClient client;
    CrashOptions options = optionsFor(sink.dsn());
    options.spoolDirectory = spool.path();
    QVERIFY(client.start(options));
    QVERIFY(client.flush(5s));
    QCOMPARE(sink.received().size(), 0);
    // The files are renamed, not deleted: none keeps the .json ending that a later start would
    // look for, and all three remain for inspection under .bad.
    QCOMPARE(QDir(spool.path()).entryList({QStringLiteral("*.json")}, QDir::Files), QStringList());
    QCOMPARE(QDir(spool.path()).entryList({QStringLiteral("*.bad")}, QDir::Files).size(), 3);
  }
};

// The child roles are settled before the application object is made, because each of them creates
// its own. The exact value "quit" has to be tested first, as the second check accepts any value.
int main(int argc, char** argv) {
  if (qEnvironmentVariable(kChildVariable) == QLatin1String("quit"))
    return runQuittingChild(argc, argv);
  if (qEnvironmentVariableIsSet(kChildVariable))
    return runDyingChild(argc, argv);
  QCoreApplication app(argc, argv);
  CrashClientTest test;
  return QTest::qExec(&test, argc, argv);
}

#include "crash_client_test.moc"
