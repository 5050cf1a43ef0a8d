// Edge functions through the client against the backend peer.

#include "support/backend_fixture.h"

#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

class FunctionsTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    client_ = clientFor(*peer_);
    QVERIFY(signIn(*client_, *peer_, QStringLiteral("ada@example.com")));
  }
  void cleanup() {
    client_.reset();
    peer_.reset();
  }

  void postSendsTheBodyInItsOrder() {
    Json body = Json::object();
    body["transcript"] = "so um the meeting is at three";
    body["audio_seconds"] = 4.25;
    body["app_category"] = "email";
    body["deadline_ms"] = 2500;
    AWAIT_OK(reply, client_->functions().invoke("process", HttpMethod::post, body));
    QCOMPARE(reply.value->status, 200);
    QCOMPARE(text(reply.value->data["text"]), QStringLiteral("so um the meeting is at three"));

    const PeerRequest sent = peer_->journalFor("/functions/v1/process").back();
    QCOMPARE(sent.method, QByteArray("POST"));
    QCOMPARE(sent.body,
             QByteArray(R"({"transcript":"so um the meeting is at three",)"
                        R"("audio_seconds":4.25,"app_category":"email","deadline_ms":2500})"));
    QCOMPARE(sent.header("Content-Type"), QByteArray("application/json"));
    QCOMPARE(sent.header("apikey"), peer_->publishableKey().toUtf8());
    QCOMPARE(sent.header("Authorization"),
             "Bearer " + client_->auth().currentSession()->accessToken.toUtf8());
  }

  void getAndBodylessPostSendNoBody() {
    AWAIT_OK(warm, client_->functions().invoke("process", HttpMethod::get));
    PeerRequest sent = peer_->journal().back();
    QCOMPARE(sent.method, QByteArray("GET"));
    QVERIFY(sent.body.isEmpty());
    QVERIFY(!sent.hasHeader("Content-Type"));

    AWAIT_OK(grant, client_->functions().invoke("token"));
    sent = peer_->journal().back();
    QCOMPARE(sent.method, QByteArray("POST"));
    QVERIFY(sent.body.isEmpty());
    QCOMPARE(sent.header("Content-Length"), QByteArray("0"));
    QVERIFY(text(grant.value->data["ws_url"]).startsWith(QStringLiteral("ws://")));
  }

  void failureStatusesKeepTheirBody_data() {
    QTest::addColumn<int>("status");
    QTest::newRow("unauthorized") << 401;
    QTest::newRow("payload too large") << 413;
    QTest::newRow("bad request") << 400;
    QTest::newRow("rate limited") << 429;
    QTest::newRow("gateway timeout") << 504;
  }

  void failureStatusesKeepTheirBody() {
    QFETCH(int, status);
    const QByteArray body = R"({"error":"nope","status":)" + QByteArray::number(status) + "}";
    peer_->setFunctionReply("bug-report", status, body);
    auto result = settle(client_->functions().invoke("bug-report", HttpMethod::post,
                                                     Json{{"subject", "s"}, {"body", "b"}}));
    QCOMPARE(typeNameOf(result.error), QStringLiteral("FunctionException"));
    QCOMPARE(statusOf(result.error), status);
    try {
      std::rethrow_exception(result.error);
    } catch (const FunctionException& e) {
      QCOMPARE(e.body(), body);
      QCOMPARE(e.function(), QStringLiteral("bug-report"));
    }
  }

  void answersReadByTheirContentType() {
    peer_->setFunctionHandler("autopilot", [](const PeerRequest&, const QString&) {
      PeerReply reply;
      reply.body = "plain words";
      reply.contentType = "text/plain; charset=utf-8";
      return reply;
    });
    AWAIT_OK(textReply, client_->functions().invoke("autopilot", HttpMethod::post, Json::object()));
    QCOMPARE(text(textReply.value->data), QStringLiteral("plain words"));

    peer_->setFunctionReply("autopilot", 200, QByteArray("{not json"));
    auto broken =
        settle(client_->functions().invoke("autopilot", HttpMethod::post, Json::object()));
    QCOMPARE(typeNameOf(broken.error), QStringLiteral("FormatException"));

    peer_->setFunctionHandler("autopilot", [](const PeerRequest&, const QString&) {
      PeerReply reply;
      reply.body = QByteArray("\x89PNG", 4);
      reply.contentType = "application/octet-stream";
      return reply;
    });
    AWAIT_OK(bytes, client_->functions().invoke("autopilot", HttpMethod::post, Json::object()));
    QVERIFY(bytes.value->data.is_null());
    QCOMPARE(bytes.value->body, QByteArray("\x89PNG", 4));
  }

  void handlerSeesTheCaller() {
    QString seen;
    peer_->setFunctionHandler("autopilot", [&seen](const PeerRequest&, const QString& userId) {
      seen = userId;
      return PeerReply::json(200, Json{{"reason", "unsure"}});
    });
    AWAIT_OK(reply, client_->functions().invoke("autopilot", HttpMethod::post, Json::object()));
    QCOMPARE(seen, client_->auth().currentUser()->id);
  }

  void timeLimitPerCall() {
    peer_->setFunctionReply("autopilot", 200, Json{{"reason", "unsure"}}, 400ms);
    FunctionInvokeOptions quick;
    quick.body = Json::object();
    quick.timeout = 100ms;
    auto late = settle(client_->functions().invoke("autopilot", quick));
    QCOMPARE(typeNameOf(late.error), QStringLiteral("TimeoutException"));

    FunctionInvokeOptions patient;
    patient.body = Json::object();
    patient.timeout = testing::scaled(3s);  // longer than the client's own limit
    AWAIT_OK(reply, client_->functions().invoke("autopilot", patient));
    QCOMPARE(text(reply.value->data["reason"]), QStringLiteral("unsure"));
  }

  void functionsNeedASignedInUser() {
    SupabaseClient anonymous(peer_->url(), peer_->publishableKey(), testOptions());
    auto result = settle(anonymous.functions().invoke("token"));
    QCOMPARE(statusOf(result.error), 401);
    QVERIFY(!peer_->journal().back().hasHeader("Authorization"));
  }

 private:
  std::unique_ptr<BackendPeer> peer_;
  std::unique_ptr<SupabaseClient> client_;
};

QTEST_GUILESS_MAIN(FunctionsTest)
#include "functions_test.moc"
