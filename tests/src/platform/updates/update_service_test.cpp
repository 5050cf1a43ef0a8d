/*
 * Runs the update service and its updater against a small HTTP server on the loopback address and
 * checks what they log, when they check by themselves and what they remember. A typical test
 * scripts the server, starts the service, runs a check and compares the captured log lines.
 * Starting comes first because it gives the updater its feed and schedule; a check without it
 * fails. The schedule tests use short intervals, or a fixed clock with a record in a temporary
 * directory, so they need not wait for real days.
 */
#include "platform/updates/update_service.h"

#include "core/app_config.h"
#include "core/logging.h"
#include "support/log_capture.h"

#include <async/unawaited.h>
#include <async/wait.h>
#include <files/simulated_full_disk.h>
#include <state/state.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// Serves one scripted answer for every request; silent, it accepts and never answers.
class FeedServer : public QObject {
 public:
  // These settings are read when a request is answered, so tests set them before the first one.
  // Silence goes before a streamed answer, and that before status and body.
  int status = 200;
  QByteArray body;
  bool silent = false;
  // When positive, the answer is that many made-up bytes, sent a piece at a time, with
  // their length announced unless `unannounced` (then the connection's end ends them).
  qint64 streamed = 0;
  bool unannounced = false;
  // The requested paths in order of arrival, noted even when silent, so a test can count checks or
  // wait until one is under way.
  QStringList paths;

  // Port 0 lets the system pick a free port, which feedUrl reads back, so the tests depend on no
  // fixed port.
  FeedServer() {
    QVERIFY(server_.listen(QHostAddress::LocalHost, 0));
    connect(&server_, &QTcpServer::newConnection, this, [this] {
      // One signal can stand for several waiting connections, so the loop takes them until none is
      // left.
      while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { answer(socket); });
      }
    });
  }

  QUrl feedUrl() const {
    return QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(server_.serverPort()));
  }

 private:
  void answer(QTcpSocket* socket) {
    // A request may arrive in pieces. They are gathered per socket until the blank line that ends
    // the headers.
    buffer_[socket] += socket->readAll();
    const QByteArray& request = buffer_[socket];
    if (!request.contains("\r\n\r\n"))
      return;
    // The second word of the request line is the path: "GET /appcast.xml HTTP/1.1" gives
    // /appcast.xml.
    paths << QString::fromLatin1(request.split(' ').value(1));
    // The request above is a reference into this table, so it must not be used after the removal.
    buffer_.remove(socket);
    if (silent)
      return;
    if (streamed > 0) {
      socket->write("HTTP/1.1 200 OK\r\nContent-Type: application/xml\r\nConnection: close\r\n" +
                    (unannounced ? QByteArray()
                                 : "Content-Length: " + QByteArray::number(streamed) + "\r\n") +
                    "\r\n");
      // The counter is shared because the lambda outlives this call: the connection below keeps it
      // and goes on counting down.
      auto left = std::make_shared<qint64>(streamed);
      auto more = [socket, left] {
        static const QByteArray piece(64 * 1024, ' ');
        // Another piece is added only while fewer than 256 KiB wait to be sent, so a huge answer
        // never sits in memory whole.
        while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
          const qint64 n = std::min<qint64>(*left, piece.size());
          socket->write(piece.constData(), n);
          *left -= n;
        }
        // The counter moves from 0 to -1, so later bytesWritten signals do not close the
        // connection again.
        if (*left == 0) {
          *left = -1;
          socket->disconnectFromHost();
        }
      };
      connect(socket, &QTcpSocket::bytesWritten, socket, more);
      // The first pieces are written by hand, since bytesWritten comes only after something has
      // been sent.
      more();
      return;
    }
    socket->write("HTTP/1.1 " + QByteArray::number(status) + " X\r\n" +
                  "Content-Type: application/xml\r\nConnection: close\r\nContent-Length: " +
                  QByteArray::number(body.size()) + "\r\n\r\n" + body);
    // disconnectFromHost closes once the queued bytes are written, so the answer is not cut short.
    socket->disconnectFromHost();
  }

  QTcpServer server_;
  QHash<QTcpSocket*, QByteArray> buffer_;
};

// Makes one item per version, with the version as an attribute of the enclosure. An empty list
// gives a valid feed without items.
QByteArray feedWith(const QStringList& versions) {
  QByteArray items;
  for (const QString& v : versions) {
    items += "<item><title>Tavisor " + v.toUtf8() +
             "</title><enclosure url=\"https://example.invalid/t.zip\" sparkle:version=\"" +
             v.toUtf8() + "\" length=\"0\" type=\"application/octet-stream\"/></item>";
  }
  return "<?xml version=\"1.0\"?><rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
         "<channel><title>Tavisor</title>" +
         items + "</channel></rss>";
}

// Expected lines go through formatLogLine, so the tests need not spell out the layout of a log
// line.
QString updatesLine(LogLevel level, const QString& message) {
  return formatLogLine(level, QStringLiteral("updates"), message);
}

}  // namespace

// The server lives in the same thread as the service, so it answers only while the event loop
// runs, as it does during the waits. The time given to waitFor is a limit, not a delay.
class UpdateServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void aCheckReportsWhatTheFeedSays_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("expected");

    const QString upToDate = updatesLine(LogLevel::info, QStringLiteral("already up to date"));
    QTest::newRow("newer") << 200 << feedWith({"1.3.0"})
                           << updatesLine(LogLevel::info,
                                          QStringLiteral("update available: 1.3.0"));
    // The service under test is version 1.2.5. Both 1.2.9 and 1.2.10 are newer, and the larger
    // last part wins though it is not first.
    QTest::newRow("newest of several")
        << 200 << feedWith({"1.2.9", "1.2.10", "1.1.0"})
        << updatesLine(LogLevel::info, QStringLiteral("update available: 1.2.10"));
    QTest::newRow("equal") << 200 << feedWith({"1.2.5"}) << upToDate;
    QTest::newRow("older") << 200 << feedWith({"1.2.4", "0.9"}) << upToDate;
    // 1.2.5b1 comes before 1.2.5, so it is not offered as an update.
    QTest::newRow("pre-release of this version") << 200 << feedWith({"1.2.5b1"}) << upToDate;
    QTest::newRow("no items") << 200 << feedWith({}) << upToDate;
    // A bad answer is a warning and ends the check; waiting for it still succeeds.
    QTest::newRow("server error")
        << 500 << QByteArray("oops")
        << updatesLine(LogLevel::warn,
                       QStringLiteral("updater stopped: the feed answered HTTP 500"));
    QTest::newRow("not found") << 404 << QByteArray()
                               << updatesLine(LogLevel::warn,
                                              QStringLiteral(
                                                  "updater stopped: the feed answered HTTP 404"));
    QTest::newRow("not RSS")
        << 200 << QByteArray("<html><body>hello</body></html>")
        << updatesLine(LogLevel::warn,
                       QStringLiteral("updater stopped: the feed is not an RSS document"));
    QTest::newRow("malformed") << 200 << QByteArray("<rss><channel><item></channel></rss>")
                               << updatesLine(
                                      LogLevel::warn,
                                      QStringLiteral("updater stopped: malformed feed at line 1"));
  }

  void aCheckReportsWhatTheFeedSays() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, expected);
    FeedServer server;
    server.status = status;
    server.body = body;
    // The capture begins before the service exists, so lines logged while starting would be seen
    // as well.
    LogCapture logs;
    DesktopUpdateService service(server.feedUrl(), QStringLiteral("1.2.5"));
    tavisor::waitFor(service.start(), 5s);

    tavisor::waitFor(service.checkNow(), 5s);

    // One request in all: the daily schedule set by start must not add another to the check asked
    // for.
    QCOMPARE(server.paths, QStringList{QStringLiteral("/appcast.xml")});
    const QStringList lines = logs.lines();
    // The complete log is compared, so starting has to stay quiet and the check writes exactly its
    // beginning and its result.
    QCOMPARE(lines,
             (QStringList{updatesLine(LogLevel::info, QStringLiteral("checking for updates")),
                          expected}));
  }

  void aFeedThatNeverAnswersTimesOut() {
    FeedServer server;
    server.silent = true;
    LogCapture logs;
    // The updater gives up on an answer after 100ms, well within the 5s the test waits for the
    // check.
    DesktopUpdateService service(server.feedUrl(), QStringLiteral("1.0"),
                                 DesktopUpdateService::kDailyInterval, 100ms);
    tavisor::waitFor(service.start(), 5s);
    tavisor::waitFor(service.checkNow(), 5s);
    QVERIFY(logs.contains(updatesLine(
        LogLevel::warn, QStringLiteral("updater stopped: the feed did not answer in time"))));
  }

  void anUnreachableFeedIsALoggedFailure() {
    quint16 port = 0;
    {
      // The probe finds a free port and closes at the end of the block, so nothing listens there
      // when the service connects and the connection is refused.
      QTcpServer probe;
      QVERIFY(probe.listen(QHostAddress::LocalHost, 0));
      port = probe.serverPort();
    }
    LogCapture logs;
    DesktopUpdateService service(QUrl(QStringLiteral("http://127.0.0.1:%1/appcast.xml").arg(port)),
                                 QStringLiteral("1.0"));
    tavisor::waitFor(service.start(), 5s);
    tavisor::waitFor(service.checkNow(), 5s);
    QVERIFY(logs.contains(updatesLine(
        LogLevel::warn, QStringLiteral("updater stopped: the feed could not be fetched"))));
    // Being offline is an ordinary condition, so it must not be logged as an error.
    QVERIFY(logs.lines(LogLevel::error).isEmpty());
  }

  void startSetsTheFeedAndTheScheduleWhichChecksByItself() {
    FeedServer server;
    server.body = feedWith({"1.0"});
    // With an interval of 30ms and no call of checkNow, the two requests awaited below can come
    // only from the schedule.
    DesktopUpdateService service(server.feedUrl(), QStringLiteral("1.0"), 30ms);
    tavisor::waitFor(service.start(), 5s);

    QCOMPARE(service.updater().feedUrl(), server.feedUrl());
    QCOMPARE(service.updater().scheduledCheckInterval(), 30ms);
    QTRY_VERIFY(server.paths.size() >= 2);
  }

  void aProgramStartedAnewStillChecksDaily_data() {
    QTest::addColumn<int>("lastCheckHoursAgo");  // -1: never, -2: a broken record
    QTest::addColumn<bool>("checksAtStart");
    QTest::addColumn<int>("hoursToTheNext");
    QTest::newRow("never checked") << -1 << true << 24;
    QTest::newRow("a broken record") << -2 << true << 24;
    QTest::newRow("a day ago") << 24 << true << 24;
    QTest::newRow("two days ago") << 48 << true << 24;
    // 24 hours less the one already passed leaves 23, and no check is made at the start.
    QTest::newRow("an hour ago") << 1 << false << 23;
    // Subtracting -30 hours puts the record 30 hours ahead of the clock. It counts as due at once;
    // plain arithmetic would wait 54 hours.
    QTest::newRow("in the future") << -30 << true << 24;
  }
  void aProgramStartedAnewStillChecksDaily() {
    QFETCH(int, lastCheckHoursAgo);
    QFETCH(bool, checksAtStart);
    QFETCH(int, hoursToTheNext);
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("updates/last-check"));
    const QDateTime now(QDate(2030, 3, 17), QTime(9, 0), QTimeZone::utc());
    QDir().mkpath(dir.filePath(QStringLiteral("updates")));
    // For -1 no file is written, which is how a program that has never checked finds its state.
    if (lastCheckHoursAgo != -1) {
      QFile file(state);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(
          lastCheckHoursAgo == -2
              ? QByteArray("yesterday")
              : now.addSecs(-3600 * lastCheckHoursAgo).toString(Qt::ISODateWithMs).toLatin1());
    }
    FeedServer server;
    server.body = feedWith({"1.0"});
    DesktopUpdateService service(server.feedUrl(), QStringLiteral("1.0"),
                                 DesktopUpdateService::kDailyInterval, 5s, state);
    // The clock is set before start, because start works out from it and the record when the next
    // check is due.
    service.updater().setClock([now] { return now; });
    tavisor::waitFor(service.start(), 5s);

    const auto next = service.updater().nextScheduledCheck();
    QVERIFY(next);
    // The remaining time may be off by a minute, since real time passes while the service starts:
    // 23 hours are 82800000 ms.
    QVERIFY(qAbs(next->count() - hoursToTheNext * 3600 * 1000LL) < 60 * 1000);
    if (checksAtStart) {
      // The check at the start runs by itself and is not waited for, so the request is polled. The
      // clock stands still, so its time is exactly now.
      QTRY_COMPARE(server.paths.size(), 1);
      QCOMPARE(service.updater().lastCheck(), std::optional<QDateTime>(now));
    } else {
      // There is no event to wait for when nothing should happen, so an unwanted request gets 50ms
      // to show up.
      QTest::qWait(50);
      QCOMPARE(server.paths.size(), 0);
      // The one row without a check at the start is the one of an hour ago, so the remembered time
      // must still be now less 3600 seconds.
      QCOMPARE(service.updater().lastCheck(), std::optional<QDateTime>(now.addSecs(-3600)));
    }
  }

  // A check on a full disk cannot write when it started: the time of the one before stays
  // readable instead of an empty record, and the failure is logged once.
  void aFullDiskKeepsTheLastRememberedCheck() {
    testing::LogCapture log;
    QTemporaryDir dir;
    const QString state = dir.filePath(QStringLiteral("last-check"));
    const QDateTime now(QDate(2030, 3, 17), QTime(9, 0), QTimeZone::utc());
    const QDateTime before = now.addDays(-2);
    {
      QFile file(state);
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write(before.toString(Qt::ISODateWithMs).toLatin1());
    }
    FeedServer server;
    server.body = feedWith({"1.0"});
    Updater updater(QStringLiteral("1.0"), 5s);
    updater.setStatePath(state);
    updater.setClock([now] { return now; });
    tavisor::waitFor(updater.setFeedUrl(server.feedUrl()), 5s);
    // The check has to start while the disk is full and be awaited after it is not, so the task is
    // kept outside the block.
    std::optional<QCoro::Task<void>> check;
    {
      SimulatedFullDisk full;
      // The attempt to write the time belongs to the beginning of the check, so the full disk need
      // only last for this call.
      check.emplace(updater.checkForUpdates());
    }
    tavisor::waitFor(std::move(*check), 5s);
    // The remembered time is still that of two days ago, not the time of the check that could not
    // be written.
    QCOMPARE(updater.lastCheck(), std::optional<QDateTime>(before));
    QCOMPARE(
        log.lines(LogLevel::warn),
        QStringList{updatesLine(LogLevel::warn, QStringLiteral("could not remember the check"))});
  }

  // A feed far past its limit fails the check, whether its length is announced or found
  // while reading; it is cut off rather than read whole.
  void aHugeFeedIsRefused_data() {
    QTest::addColumn<bool>("unannounced");
    QTest::newRow("announced") << false;
    QTest::newRow("unannounced") << true;
  }
  void aHugeFeedIsRefused() {
    QFETCH(bool, unannounced);
    // Collects the error texts. It is declared before the updater, which is given its address, so
    // it is destroyed after it.
    struct Errors : UpdaterListener {
      QStringList texts;
      void onUpdaterError(const QString& text) override { texts << text; }
    } errors;
    FeedServer server;
    // One GiB, sent as spaces. The size is refused before the bytes are looked at as XML, or the
    // error would speak of a malformed feed.
    server.streamed = 1024LL * 1024 * 1024;
    server.unannounced = unannounced;
    // The limit of 20s leaves enough time for the size to be noticed, so the error expected is
    // about size and not about a late answer.
    Updater updater(QStringLiteral("1.0"), 20s);
    updater.addListener(&errors);
    tavisor::waitFor(updater.setFeedUrl(server.feedUrl()), 5s);
    tavisor::waitFor(updater.checkForUpdates(), 30s);
    QCOMPARE(errors.texts, QStringList{QStringLiteral("the feed is larger than it may be")});
  }

  // Losing the cache does little harm: a missing record counts as never checked and just brings
  // the next check forward.
  void theBuildsServiceRemembersItsChecksInItsCache() {
    const QString path = defaultUpdaterStatePath();
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::CacheLocation)));
    QVERIFY(path.endsWith(QStringLiteral("/updates/last-check")));
  }

  void theDefaultScheduleIsDaily() {
    DesktopUpdateService service(QUrl(QStringLiteral("https://updates.example/appcast.xml")),
                                 QStringLiteral("1.0"));
    tavisor::waitFor(service.start(), 5s);
    // The day is written out in milliseconds, so a change of the default constant fails here.
    QCOMPARE(service.updater().scheduledCheckInterval(), std::chrono::milliseconds(86400 * 1000));
  }

  void aBadFeedUrlLogsOneErrorAndLeavesTheScheduleUnset_data() {
    QTest::addColumn<QUrl>("url");
    QTest::newRow("not http") << QUrl(QStringLiteral("ftp://updates.example/appcast.xml"));
    // Three slashes leave the host empty, though the scheme and path are valid.
    QTest::newRow("no host") << QUrl(QStringLiteral("https:///appcast.xml"));
    QTest::newRow("empty") << QUrl();
  }

  void aBadFeedUrlLogsOneErrorAndLeavesTheScheduleUnset() {
    QFETCH(QUrl, url);
    LogCapture logs;
    DesktopUpdateService service(url, QStringLiteral("1.0"), 10ms);
    tavisor::waitFor(service.start(), 5s);

    // The bad address is caught within start, which still completes, and the log names the kind of
    // error.
    QCOMPARE(logs.lines(LogLevel::error),
             QStringList{updatesLine(
                 LogLevel::error, QStringLiteral("could not start the updater: ArgumentError"))});
    // Zero stands for no schedule. With the 10ms asked for, a schedule would have checked several
    // times within the 50ms below.
    QCOMPARE(service.updater().scheduledCheckInterval(), std::chrono::milliseconds(0));
    QTest::qWait(50);
    QVERIFY(!logs.contains(updatesLine(LogLevel::info, QStringLiteral("checking for updates"))));
  }

  // Leaving out start means the updater has no feed. The complete log is compared, so not even the
  // line that announces a check may appear, and the failure is an error where a bad answer is a
  // warning.
  void aCheckBeforeTheFeedIsSetIsALoggedFailure() {
    LogCapture logs;
    DesktopUpdateService service(QUrl(QStringLiteral("https://updates.example/appcast.xml")),
                                 QStringLiteral("1.0"));
    tavisor::waitFor(service.checkNow(), 5s);
    QCOMPARE(logs.lines(),
             QStringList{
                 updatesLine(LogLevel::error, QStringLiteral("update check failed: StateError"))});
  }

  void theServiceCanGoWhileACheckIsUnderWay() {
    FeedServer server;
    server.silent = true;
    // Held by a pointer so that the test decides when the service is destroyed.
    auto service = std::make_unique<DesktopUpdateService>(server.feedUrl(), QStringLiteral("1.0"));
    tavisor::waitFor(service->start(), 5s);
    unawaited(service->checkNow(), QStringLiteral("test"));
    // The arrived request proves that the check is under way; the silent server then keeps it
    // waiting.
    QTRY_COMPARE(server.paths.size(), 1);
    service.reset();
    // Running the event loop once more lets late replies or a resumed check run after the service
    // is gone, so a use of the destroyed object could show here.
    QTest::qWait(20);
  }

  void laterEventsAreLoggedWithTheItemsVersion() {
    LogCapture logs;
    DesktopUpdateService service(QUrl(QStringLiteral("https://updates.example/appcast.xml")),
                                 QStringLiteral("1.0"));
    // Version and display version differ, so the expected lines show that 2.1.0 is logged and not
    // 2.1. The handlers are called directly; nothing is downloaded.
    const AppcastItem item{
        QStringLiteral("Tavisor"), QStringLiteral("2.1.0"), QStringLiteral("2.1"), {}};
    service.onUpdateDownloaded(item);
    service.onBeforeQuitAndInstall(item);
    QCOMPARE(
        logs.lines(),
        (QStringList{updatesLine(LogLevel::info, QStringLiteral("update downloaded: 2.1.0")),
                     updatesLine(LogLevel::info, QStringLiteral("quitting to install 2.1.0"))}));
  }

  void theBuildsFeedHostChoosesTheService_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("canCheck");
    QTest::addColumn<QUrl>("feed");
    QTest::newRow("no host") << QString() << false << QUrl();
    // A host of blanks counts as no host and gives the inactive service.
    QTest::newRow("blank host") << QStringLiteral("  ") << false << QUrl();
    QTest::newRow("host") << QStringLiteral("tavisor.example") << true
                          << QUrl(QStringLiteral("https://tavisor.example/appcast.xml"));
    // The port stays in the address, between the host and the fixed path of the feed.
    QTest::newRow("host and port")
        << QStringLiteral("tavisor.example:8443") << true
        << QUrl(QStringLiteral("https://tavisor.example:8443/appcast.xml"));
  }

  void theBuildsFeedHostChoosesTheService() {
    QFETCH(QString, host);
    QFETCH(bool, canCheck);
    QFETCH(QUrl, feed);
    LogCapture logs;
    const AppConfig config(QStringLiteral("https://backend.example"), QStringLiteral("key"),
                           QString(), QStringLiteral("dev"), host, QStringLiteral("1.0.0"));
    const auto service = updateServiceFor(config);
    QCOMPARE(service->canCheck(), canCheck);
    // The cast tells which kind was chosen. The inactive one has no feed address, so the feed
    // column matters only in this branch.
    if (auto* desktop = dynamic_cast<DesktopUpdateService*>(service.get())) {
      QCOMPARE(desktop->feedUrl(), feed);
    } else {
      QVERIFY(!canCheck);
      // The inactive service is one shared object, so the same instance is expected. The cast
      // gives both sides the same type for the comparison.
      QCOMPARE(service, std::static_pointer_cast<UpdateService>(NoUpdateService::instance()));
      // The inactive service never checks anything.
      tavisor::waitFor(service->start(), 5s);
      tavisor::waitFor(service->checkNow(), 5s);
      QVERIFY(logs.lines().isEmpty());
    }
  }

  void theProviderGivesTheInactiveServiceUnlessOverridden() {
    ProviderScope plain;
    QVERIFY(!plain.read(updateServiceProvider)->canCheck());

    auto desktop = std::make_shared<DesktopUpdateService>(
        QUrl(QStringLiteral("https://tavisor.example/appcast.xml")), QStringLiteral("1.0"));
    // The value is passed as a pointer to the base type, which is what the provider hands out.
    ProviderScope overridden(
        {updateServiceProvider.overrideWithValue(std::shared_ptr<UpdateService>(desktop))});
    // Comparing the addresses shows that the very object given is returned, not an equal one.
    QCOMPARE(overridden.read(updateServiceProvider).get(), desktop.get());
  }
};

QTEST_GUILESS_MAIN(UpdateServiceTest)
#include "update_service_test.moc"
