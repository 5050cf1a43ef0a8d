// Every kind of fault on every kind of route reaches the caller as its own typed failure,
// and no request outlives the client's time limit.

#include "support/backend_fixture.h"

#include <QTcpServer>
#include <QtTest/QTest>

#include "test_time.h"

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

Q_DECLARE_METATYPE(tavisor::BackendFault)

namespace {

struct Route {
  const char* name;
  const char* path;
  const char* failureType;  // of a failure the service answers with a status
};

const Route kRoutes[] = {
    {"send code", "/auth/v1/otp", "AuthException"},
    {"refresh", "/auth/v1/token", "AuthException"},
    {"table", "/rest/v1/vocabulary", "PostgrestException"},
    {"procedure", "/rest/v1/rpc/my_keyword_history", "PostgrestException"},
    {"function", "/functions/v1/process", "FunctionException"},
};

QCoro::Task<void> callRoute(SupabaseClient* client, QString route) {
  if (route == QLatin1String("send code")) {
    co_await client->auth().signInWithOtp(QStringLiteral("ada@example.com"));
  } else if (route == QLatin1String("refresh")) {
    co_await client->auth().refreshSession();
  } else if (route == QLatin1String("table")) {
    co_await client->from(QStringLiteral("vocabulary")).select().execute();
  } else if (route == QLatin1String("procedure")) {
    co_await client->rpc(QStringLiteral("my_keyword_history"));
  } else {
    Json body = Json::object();
    body["transcript"] = "hi";
    co_await client->functions().invoke(QStringLiteral("process"), HttpMethod::post, body);
  }
}

// Larger than the client's read buffer: it arrives in several parts.
const QByteArray kLargeAnswer = [] {
  QByteArray bytes(200 * 1024, Qt::Uninitialized);
  for (qsizetype i = 0; i < bytes.size(); ++i)
    bytes[i] = char('a' + i % 23);
  return bytes;
}();

// The client's limit: short, so that the rows that wait it out end soon, and long enough for
// every answer the peer gives at once to arrive, on a busy machine too.
std::chrono::milliseconds requestLimit() {
  return testing::scaled(1s);
}

}  // namespace

class FaultsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    SupabaseOptions options = testOptions();
    options.requestTimeout = requestLimit();
    client_ = clientFor(*peer_, options);
    QVERIFY(signIn(*client_, *peer_, QStringLiteral("ada@example.com")));
  }
  void cleanup() {
    client_.reset();
    peer_.reset();
  }

  void faultsBecomeTypedFailures_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    QTest::addColumn<BackendFault>("fault");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("status");
    const struct {
      const char* name;
      BackendFault fault;
      int status;
    } faults[] = {
        {"no answer", BackendFault::timeout, 0},
        {"reset", BackendFault::reset, 0},
        {"401", BackendFault::unauthorized, 401},
        {"429", BackendFault::rateLimited, 429},
        {"500", BackendFault::serverError, 500},
        {"malformed JSON", BackendFault::malformedJson, 0},
    };
    for (const Route& route : kRoutes) {
      for (const auto& f : faults) {
        QString type = QString::fromLatin1(route.failureType);
        if (f.fault == BackendFault::timeout)
          type = QStringLiteral("TimeoutException");
        if (f.fault == BackendFault::reset)
          type = QStringLiteral("SocketException");
        if (f.fault == BackendFault::malformedJson)
          type = QStringLiteral("FormatException");
        QTest::addRow("%s, %s", route.name, f.name)
            << QString::fromLatin1(route.name) << QString::fromLatin1(route.path) << f.fault << type
            << f.status;
      }
    }
  }

  void faultsBecomeTypedFailures() {
    QFETCH(QString, route);
    QFETCH(QString, path);
    QFETCH(BackendFault, fault);
    QFETCH(QString, type);
    QFETCH(int, status);
    peer_->setFault(path, fault);
    // Well past the client's limit: a request that ignored its limit would hang here.
    auto result = settle(callRoute(client_.get(), route), 10 * requestLimit());
    QVERIFY2(result.error, "the call should have failed");
    QCOMPARE(typeNameOf(result.error), type);
    QCOMPARE(statusOf(result.error), status);
    QVERIFY(!peer_->journalFor(path).isEmpty());
  }

  // An answer far larger than the limit is its own failure on every route, whether its
  // length is announced or only found while reading; it is cut off, not read whole (read
  // whole, 256 MiB would far outlast the 300 ms limit and fail as a timeout).
  void aHugeAnswerIsRefusedOnEveryRoute_data() {
    QTest::addColumn<QString>("route");
    QTest::addColumn<QString>("path");
    QTest::addColumn<BackendFault>("fault");
    for (const Route& route : kRoutes) {
      QTest::addRow("%s, announced", route.name)
          << QString::fromLatin1(route.name) << QString::fromLatin1(route.path)
          << BackendFault::hugeAnswer;
      QTest::addRow("%s, unannounced", route.name)
          << QString::fromLatin1(route.name) << QString::fromLatin1(route.path)
          << BackendFault::hugeUnannouncedAnswer;
    }
  }
  void aHugeAnswerIsRefusedOnEveryRoute() {
    QFETCH(QString, route);
    QFETCH(QString, path);
    QFETCH(BackendFault, fault);
    SupabaseOptions options = testOptions();
    options.requestTimeout = 5s;
    options.maxAnswerBytes = 256 * 1024;
    client_ = clientFor(*peer_, options);
    QVERIFY(signIn(*client_, *peer_, QStringLiteral("ada@example.com")));
    peer_->setFault(path, fault, 1);
    auto result = settle(callRoute(client_.get(), route), 10s);
    QVERIFY2(result.error, "the call should have failed");
    QCOMPARE(typeNameOf(result.error), QStringLiteral("AnswerTooLargeException"));
  }

  // An answer within the limit comes whole, however far past it the limit is, whether the
  // client's or the call's own.
  void anAnswerWithinTheLimitComesWhole_data() {
    QTest::addColumn<qint64>("clientLimit");
    QTest::addColumn<qint64>("callLimit");  // the client's when 0
    const qint64 huge = qint64(1) << 40;
    const qint64 usual = SupabaseOptions().maxAnswerBytes;
    QTest::newRow("the client's limit, huge") << huge << qint64(0);
    QTest::newRow("the call's limit, huge") << usual << huge;
    QTest::newRow("the call's limit, just the answer") << usual << qint64(kLargeAnswer.size());
  }
  void anAnswerWithinTheLimitComesWhole() {
    QFETCH(qint64, clientLimit);
    QFETCH(qint64, callLimit);
    SupabaseOptions options = testOptions();
    options.requestTimeout = 5s;
    options.maxAnswerBytes = clientLimit;
    client_ = clientFor(*peer_, options);
    QVERIFY(signIn(*client_, *peer_, QStringLiteral("ada@example.com")));
    peer_->setFunctionHandler("export", [](const PeerRequest&, const QString&) {
      PeerReply reply;
      reply.body = kLargeAnswer;
      reply.contentType = "application/octet-stream";
      return reply;
    });
    FunctionInvokeOptions call;
    call.body = Json::object();
    if (callLimit > 0)
      call.maxAnswerBytes = callLimit;
    auto result = settle(client_->functions().invoke(QStringLiteral("export"), call), 10s);
    QVERIFY2(!result.error, qPrintable(describe(result.error)));
    QCOMPARE(result.value->status, 200);
    QCOMPARE(result.value->body, kLargeAnswer);
  }

  void aFaultForOneRequestPassesOff() {
    peer_->setFault("/rest/v1/vocabulary", BackendFault::serverError, 1);
    auto first = settle(client_->from("vocabulary").select().execute());
    QCOMPARE(statusOf(first.error), 500);
    AWAIT_OK(second, client_->from("vocabulary").select().execute());
    QVERIFY(second.value->is_array());
  }

  void slowAnswerPastTheLimitTimesOut() {
    peer_->setDelay("/rest/v1/vocabulary", 3 * requestLimit());
    auto result = settle(client_->from("vocabulary").select().execute(), 10 * requestLimit());
    QCOMPARE(typeNameOf(result.error), QStringLiteral("TimeoutException"));
    peer_->setDelay("/rest/v1/vocabulary", 0ms);
    AWAIT_OK(quick, client_->from("vocabulary").select().execute());
  }

  void nobodyListening() {
    QTcpServer probe;
    QVERIFY(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    SupabaseClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(port)),
                          QStringLiteral("sb_publishable_x"), testOptions());
    auto result = settle(client.auth().signInWithOtp(QStringLiteral("ada@example.com")));
    QCOMPARE(typeNameOf(result.error), QStringLiteral("SocketException"));
  }

  void wrongOrMissingKeyIsRefused_data() {
    QTest::addColumn<QString>("key");
    QTest::newRow("wrong key") << "sb_publishable_wrong";
    QTest::newRow("another project's key") << "sb_publishable_devstack0000000000000000000";
  }

  void wrongOrMissingKeyIsRefused() {
    QFETCH(QString, key);
    SupabaseClient client(peer_->url(), key, testOptions());
    auto otp = settle(client.auth().signInWithOtp(QStringLiteral("ada@example.com")));
    QCOMPARE(statusOf(otp.error), 401);
    auto table = settle(client.from("vocabulary").select().execute());
    QCOMPARE(statusOf(table.error), 401);
  }

  void badSettingsAreRefusedAtOnce_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::newRow("no key") << "http://127.0.0.1:1"
                            << "";
    QTest::newRow("not http") << "ftp://example.com"
                              << "sb_publishable_x";
    QTest::newRow("no host") << "https://"
                             << "sb_publishable_x";
  }

  void badSettingsAreRefusedAtOnce() {
    QFETCH(QString, url);
    QFETCH(QString, key);
    QVERIFY_THROWS_EXCEPTION(ArgumentError, SupabaseClient(QUrl(url), key));
  }

 private:
  std::unique_ptr<BackendPeer> peer_;
  std::unique_ptr<SupabaseClient> client_;
};

QTEST_GUILESS_MAIN(FaultsTest)
#include "faults_test.moc"
