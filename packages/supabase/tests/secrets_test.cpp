// No key, token, code or verifier ever reaches a log line, whatever the client goes
// through: sign-in, the code exchange, refreshes that work and that fail, storage that
// fails, refused requests and sign-out.

#include "support/backend_fixture.h"

#include <QElapsedTimer>
#include <QLoggingCategory>
#include <QTimeZone>
#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// One test drives a single client and peer through a session's whole life while LogCapture gathers
// the log. It then builds the list of secrets from the peer's journal and the first session, and
// looks for each of them in each captured line. The search has to come last, because tokens from
// refreshes and later sign-ins are known only once those requests are in the journal.
class SecretsTest : public QObject {
  Q_OBJECT

 private slots:
  // Without debug output the most detailed lines would never reach the capture, and a leak in one
  // of them would pass unseen.
  void initTestCase() { QLoggingCategory::setFilterRules(QStringLiteral("*.debug=true")); }

  void noSecretInAnyLogLine() {
    LogCapture logs;
    BackendPeer peer;
    QVERIFY(peer.listen());
    QElapsedTimer running;
    running.start();
    qint64 jump = 0;
    const QDateTime base = QDateTime::fromSecsSinceEpoch(1'900'000'000, QTimeZone::utc());
    // The lambda reads jump by reference, so raising jump moves the peer and the client forward
    // together, on top of the time that really passes.
    auto clock = [&] { return base.addMSecs(jump + running.elapsed()); };
    peer.setClock(clock);

    FailingStorage failing;
    SupabaseOptions options = testOptions(&failing);
    options.clock = clock;
    auto client = clientFor(peer, options);
    const auto session = signIn(*client, peer, QStringLiteral("ada@example.com"));
    QVERIFY(session);

    // The code exchange of the sign-in link.
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    AWAIT_OK(exchanged, client->auth().exchangeCodeForSession(
                            peer.lastAuthCodeFor(QStringLiteral("ada@example.com"))));

    // A refresh that works, one the service cannot answer and one it refuses.
    jump += 3590'000;
    AWAIT_OK(rows, client->from("vocabulary").select().execute());
    // The jumps add up: 3,590,000 ms twice puts the clock 7,180 s past base, plus the real running
    // time.
    jump += 3590'000;
    peer.setFault("/auth/v1/token", BackendFault::serverError, 1);
    AWAIT_OK(stillRows, client->from("vocabulary").select().execute());
    peer.revokeSessions(session->user.id);
    AWAIT_OK(anonymousRows, client->from("vocabulary").select().execute());
    QVERIFY(!client->auth().currentSession());

    // Refused requests, a restore of rubbish and sign-out.
    QVERIFY(signIn(*client, peer, QStringLiteral("ada@example.com")));
    peer.setFunctionReply("bug-report", 413, QByteArray(R"({"error":"too large"})"));
    // This call is expected to fail, so it uses settle and checks the error; AWAIT_OK would end
    // the test here.
    auto refused = settle(client->functions().invoke("bug-report", HttpMethod::post,
                                                     Json{{"subject", "s"}, {"body", "b"}}));
    QVERIFY(refused.error);
    MemorySessionStorage rubbish;
    // The closing brace is missing, so this is not valid JSON. The restore must still succeed, and
    // the token inside is on the secrets list in case a log line quotes the stored text.
    rubbish.setValue(QStringLiteral("{\"access_token\":\"eyJ.secret.x\""));
    auto restored = clientFor(peer, testOptions(&rubbish));
    AWAIT_OK(init, restored->auth().initialize());
    AWAIT_OK(out, client->auth().signOut());

    QStringList secrets{peer.publishableKey(), QStringLiteral("eyJ.secret.x")};
    auto add = [&secrets](const QString& s) {
      // An empty string is contained in every line and a very short one may turn up by chance, so
      // either would fail the test without a leak.
      if (s.size() >= 6)
        secrets << s;
    };
    for (const PeerRequest& request : peer.journal()) {
      // Skips the seven characters of "Bearer ", so "Bearer abcdef" adds "abcdef". An absent
      // header leaves an empty string, which add drops.
      add(QString::fromUtf8(request.header("Authorization").mid(7)));
      const Json body = parse(request.body);
      if (!body.is_object())
        continue;
      for (const char* key : {"refresh_token", "token", "code_verifier", "auth_code"}) {
        if (body.contains(key))
          add(text(body[key]));
      }
    }
    add(session->accessToken);
    add(session->refreshToken);
    // Guards against a search that passes because hardly anything was collected. Repeated values
    // count too, since the list is not made unique.
    QVERIFY(secrets.size() > 10);

    const QStringList lines = logs.lines();
    // These two messages show that the failing refresh and the failing storage really were logged,
    // so the search below covers those paths.
    QVERIFY(logs.contains(QStringLiteral("session refresh failed")));
    QVERIFY(logs.contains(QStringLiteral("could not store the session (StateError)")));
    for (const QString& line : lines) {
      for (const QString& secret : secrets) {
        QVERIFY2(!line.contains(secret), qPrintable(QStringLiteral("logged a secret: ") + line));
      }
    }
  }
};

QTEST_GUILESS_MAIN(SecretsTest)
#include "secrets_test.moc"
