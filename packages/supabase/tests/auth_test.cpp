// Sign-in by e-mail code, PKCE, the stored session, refresh and sign-out, against the
// backend peer over real sockets.

#include "support/backend_fixture.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTimeZone>
#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The JSON type keeps keys in the order they were inserted or parsed, so comparing this list
// checks the order of the fields as well as their presence.
QStringList keysOf(const Json& object) {
  QStringList keys;
  for (const auto& [key, value] : object.items())
    keys << QString::fromStdString(key);
  return keys;
}

// Collects the events of one listener.
struct EventLog {
  // The listener holds a pointer to this log, so the log must stay where it was built while the
  // subscription delivers. Copying or moving one would leave the listener writing to the old
  // object.
  explicit EventLog(const GoTrueClient& auth) {
    subscription =
        auth.onAuthStateChange().listen([this](const AuthState& state) { events.append(state); });
  }
  QList<AuthChangeEvent> kinds() const {
    QList<AuthChangeEvent> out;
    for (const auto& e : events)
      out << e.event;
    return out;
  }
  QList<AuthState> events;
  // Declared after the events, so it is destroyed before them.
  Subscription subscription;
};

// The tests' clock: a whole second to start from, running with real time, and moved on
// by hand. The peer and the client share it.
// Runs with the machine's time unless told to stand still, as it must where a figure the
// service reports comes from it: a busy machine's slow second would show in it.
struct TestClock {
  enum class Motion { running, still };
  explicit TestClock(Motion motion = Motion::running) : motion(motion) { elapsed.start(); }
  // Base plus the hand-set offset, plus real time when running. A still clock advanced by 23 s
  // reads exactly 1,900,000,023 s since the epoch, however long the test has taken.
  QDateTime now() const {
    return base.addMSecs(offsetMs + (motion == Motion::running ? elapsed.elapsed() : 0));
  }
  void advance(std::chrono::seconds by) { offsetMs += by.count() * 1000; }
  // The function refers to this clock instead of copying it, so a later advance shows at once in
  // everything that was given the function. It may be called only while the clock lives.
  std::function<QDateTime()> function() {
    return [this] { return now(); };
  }

  QDateTime base = QDateTime::fromSecsSinceEpoch(1'900'000'000, QTimeZone::utc());
  Motion motion;
  qint64 offsetMs = 0;
  QElapsedTimer elapsed;
};

}  // namespace

// Each slot works against a peer of its own and usually builds its own client. AWAIT_OK stands
// where a call has to succeed, settle where the test wants to look at the error itself. Events are
// waited for with the QTRY macros, which keep the event loop running until the condition holds or
// time runs out.
class AuthTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this before every test function and again for every data row, so codes, sessions,
  // faults and the request journal of one row cannot reach the next.
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
  }
  void cleanup() { peer_.reset(); }

 private:
  // Sessions of a minute, each refreshed by the timer some 300 ms after it was granted.
  SupabaseOptions refreshDueSoon(TestClock& clock, SessionStorage* storage = nullptr) {
    // Peer and client must read the same clock: the one stamps the expiry and the other decides
    // from it when to refresh.
    peer_->setClock(clock.function());
    peer_->setAccessTokenLifetime(60s);
    SupabaseOptions options = testOptions(storage);
    options.clock = clock.function();
    // 60,000 ms of lifetime less a margin of 59,700 ms leaves the 300 ms. Tests that set up a
    // fault after signing in have to do so within that time.
    options.refreshMargin = 59'700ms;
    return options;
  }

 private slots:

  // Follows one sign-in through every place it should show: the mailed code, the returned session,
  // the current user, the event, the stored text and the two request bodies.
  void signInWithCodeHoldsStoresAndAnnouncesTheSession() {
    MemorySessionStorage storage;
    auto client = clientFor(*peer_, testOptions(&storage));
    EventLog log(client->auth());
    QSignalSpy mailed(peer_.get(), &BackendPeer::codeSent);

    // Given in mixed case on purpose. The signal checked below must carry the lower-case form, so
    // the test also covers the folding of the address.
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("Ada@Example.com")));
    const QString code = peer_->lastCodeFor(QStringLiteral("ada@example.com"));
    QCOMPARE(code.size(), 6);
    QCOMPARE(mailed.size(), 1);
    QCOMPARE(mailed.front(), (QVariantList{QStringLiteral("ada@example.com"), code}));
    AWAIT_OK(verified, client->auth().verifyOtp(QStringLiteral("ada@example.com"), code));

    const QString userId = peer_->userIdFor(QStringLiteral("ada@example.com"));
    QVERIFY(!userId.isEmpty());
    QCOMPARE(verified.value->user.id, userId);
    QCOMPARE(client->auth().currentUser()->email, QStringLiteral("ada@example.com"));
    // Compares the whole list, so an additional event ahead of the sign-in would fail the test
    // too.
    QTRY_COMPARE(log.kinds(), QList<AuthChangeEvent>{AuthChangeEvent::signedIn});
    QCOMPARE(log.events.front().session->accessToken, verified.value->accessToken);

    QVERIFY(storage.value().has_value());
    const Json stored = parse(storage.value()->toUtf8());
    // Pins the stored format, order included. A session written in this form has to be readable
    // when a later client restores it.
    QCOMPARE(keysOf(stored), (QStringList{"access_token", "token_type", "expires_in", "expires_at",
                                          "refresh_token", "user"}));
    QCOMPARE(QString::fromStdString(stored["refresh_token"].get<std::string>()),
             verified.value->refreshToken);

    const Json otpBody = parse(peer_->journalFor("/auth/v1/otp").front().body);
    // With no flow type set here the request carries a PKCE challenge;
    // implicitFlowSendsNoChallenge covers the other case. No "data" key appears when no user data
    // was given.
    QCOMPARE(keysOf(otpBody),
             (QStringList{"email", "create_user", "code_challenge", "code_challenge_method"}));
    const Json verifyBody = parse(peer_->journalFor("/auth/v1/verify").front().body);
    QCOMPARE(keysOf(verifyBody), (QStringList{"email", "token", "type"}));
    // dump gives JSON text, so the expected string includes the quotation marks.
    QCOMPARE(dump(verifyBody["type"]), QStringLiteral("\"email\""));
  }

  // Checks the position of "data" between the address and "create_user", and that its values come
  // back as the user's metadata once the code is verified.
  void signUpSendsTheUserDataInItsPlace() {
    auto client = clientFor(*peer_);
    OtpOptions options;
    options.shouldCreateUser = true;
    options.data = Json{{"age_confirmed", 16}, {"age_confirmed_at", "2030-01-01T00:00:00Z"}};
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("new@example.com"), options));
    const QByteArray body = peer_->journalFor("/auth/v1/otp").front().body;
    // Compares raw bytes, which fixes key order and spacing, but stops after "create_user": the
    // challenge that follows is not known to the test.
    QVERIFY2(body.startsWith(R"({"email":"new@example.com","data":{"age_confirmed":16,)"
                             R"("age_confirmed_at":"2030-01-01T00:00:00Z"},"create_user":true,)"),
             body.constData());
    AWAIT_OK(verified,
             client->auth().verifyOtp(QStringLiteral("new@example.com"),
                                      peer_->lastCodeFor(QStringLiteral("new@example.com"))));
    // The text is 16 without quotation marks, so the value is still a number after the round trip.
    QCOMPARE(dump(verified.value->user.userMetadata["age_confirmed"]), QStringLiteral("16"));
  }

  // The figures lie far beyond a signed 64-bit count of seconds, which ends near 9.2e18. The
  // negative row covers the other end, where a check of the upper bound alone would let the value
  // through.
  void aSessionWhoseExpiryNoClockHoldsIsRefused_data() {
    QTest::addColumn<QString>("field");
    QTest::addColumn<double>("seconds");
    QTest::newRow("expires_in") << "expires_in" << 3.6e30;
    QTest::newRow("expires_at") << "expires_at" << 1.7e30;
    QTest::newRow("expires_at, far before") << "expires_at" << -1.7e30;
  }
  void aSessionWhoseExpiryNoClockHoldsIsRefused() {
    QFETCH(QString, field);
    QFETCH(double, seconds);
    // The least a session needs here: both tokens and a user with an id. The row's field is added
    // on top, so each row has just one source for the expiry.
    nlohmann::ordered_json json = {
        {"access_token", "a"}, {"refresh_token", "r"}, {"user", {{"id", "u1"}}}};
    json[field.toStdString()] = seconds;
    const QDateTime now = QDateTime::fromSecsSinceEpoch(1'700'000'000, QTimeZone::utc());
    QVERIFY_THROWS_EXCEPTION(FormatException, Session::fromJson(json, now));
    // The same JSON with a modest number must be accepted, which shows that the size caused the
    // refusal. As "expires_in" it means an hour after now; as "expires_at" it means 01:00 on 1
    // January 1970, long past but still a valid date.
    json[field.toStdString()] = 3600;
    QCOMPARE(Session::fromJson(json, now).expiresAt.isValid(), true);
  }

  // The fault column tells the test which step to spoil. Where it is empty, the address or the
  // sign-in-only option is enough to make the first request fail.
  void codeFailuresCarryStatusAndCode_data() {
    QTest::addColumn<QString>("email");
    QTest::addColumn<bool>("createUser");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("code");

    QTest::newRow("no account, sign-in only")
        << "nobody@example.com" << false << "" << 422 << "otp_disabled";
    QTest::newRow("address without a domain")
        << "nobody" << true << "" << 400 << "email_address_invalid";
    QTest::newRow("second code too soon")
        << "ada@example.com" << true << "resend" << 429 << "over_email_send_rate_limit";
    QTest::newRow("second code too soon, the first one used")
        << "ada@example.com" << true << "resend after verify" << 429
        << "over_email_send_rate_limit";
    QTest::newRow("wrong code") << "ada@example.com" << true << "wrong" << 403 << "otp_expired";
    QTest::newRow("code past its lifetime")
        << "ada@example.com" << true << "expired" << 403 << "otp_expired";
    QTest::newRow("code used twice")
        << "ada@example.com" << true << "reuse" << 403 << "otp_expired";
  }

  // The failure can come from the first request for a code, from a second request or from the
  // verification, depending on the row. Whichever it is ends up in one variable and passes the
  // same checks of type, status and code.
  void codeFailuresCarryStatusAndCode() {
    QFETCH(QString, email);
    QFETCH(bool, createUser);
    QFETCH(QString, fault);
    QFETCH(int, status);
    QFETCH(QString, code);

    // Must stand still, because the message checked below quotes the seconds left. A running clock
    // could turn the expected 37 into another figure on a slow machine.
    TestClock clock(TestClock::Motion::still);
    peer_->setClock(clock.function());
    peer_->setUserExists(QStringLiteral("ada@example.com"), true);
    peer_->setCodeLifetime(600s);
    const bool resend = fault.startsWith(QLatin1String("resend"));
    // These two rows verify a code successfully on the way, so a session is rightly left over and
    // the last check skips them.
    const bool signedIn =
        fault == QLatin1String("reuse") || fault == QLatin1String("resend after verify");
    if (resend)
      peer_->setCodeResendInterval(60s);
    auto client = clientFor(*peer_);

    OtpOptions options;
    options.shouldCreateUser = createUser;
    auto sent = settle(client->auth().signInWithOtp(email, options));
    std::exception_ptr failure = sent.error;
    // If the first request already failed, both branches are skipped and that error is the one
    // examined.
    if (!failure && resend) {
      // Using up the first code must not lift the wait for the next one, so this row expects the
      // same refusal as the plain resend.
      if (fault == QLatin1String("resend after verify"))
        QVERIFY(!settle(client->auth().verifyOtp(email, peer_->lastCodeFor(email))).error);
      // 23 s into an interval of 60 s leaves 37 s, the number the message must name.
      clock.advance(23s);
      failure = settle(client->auth().signInWithOtp(email, options)).error;
      QVERIFY(messageOf(failure).contains(QStringLiteral("after 37 seconds")));
    } else if (!failure) {
      QString token = peer_->lastCodeFor(email);
      // Picks a code that is certain to be wrong: normally 000000, but 111111 if the peer happened
      // to issue 000000.
      if (fault == QLatin1String("wrong"))
        token = token == "000000" ? "111111" : "000000";
      // One second past the lifetime of 600 s set above.
      if (fault == QLatin1String("expired"))
        clock.advance(601s);
      // The first use must succeed; otherwise the failure below would not prove that a code works
      // only once.
      if (fault == QLatin1String("reuse")) {
        auto first = settle(client->auth().verifyOtp(email, token));
        QVERIFY(!first.error);
      }
      failure = settle(client->auth().verifyOtp(email, token)).error;
    }
    QVERIFY2(failure, "the call should have failed");
    QCOMPARE(typeNameOf(failure), QStringLiteral("AuthException"));
    QCOMPARE(statusOf(failure), status);
    QCOMPARE(codeOf(failure), code);
    if (!signedIn)
      QVERIFY(!client->auth().currentSession());
  }

  // Four kinds of error body that must come out as the same exception type, with the code and
  // message each row expects.
  void errorShapesOfTheServiceReadAlike_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    QTest::newRow("versioned") << 403
                               << QByteArray(
                                      R"({"code":"otp_expired","message":"Token has expired"})")
                               << "otp_expired"
                               << "Token has expired";
    // Here "code" holds the number 422 and the textual code sits in "error_code", so "code" can be
    // used only when it is text.
    QTest::newRow("unversioned")
        << 422
        << QByteArray(R"({"code":422,"error_code":"otp_disabled","msg":"Signups not allowed"})")
        << "otp_disabled"
        << "Signups not allowed";
    QTest::newRow("oauth style")
        << 400
        << QByteArray(R"({"error":"invalid_grant","error_description":"Invalid Refresh Token"})")
        << "invalid_grant"
        << "Invalid Refresh Token";
    // The body yields nothing to read, so the code is empty and the message is made from the
    // status.
    QTest::newRow("not JSON") << 502 << QByteArray("<html>Bad gateway</html>") << ""
                              << "request failed with status 502";
  }

  // Uses a bare server instead of the backend peer, so that the exact bytes of the answer can be
  // chosen.
  void errorShapesOfTheServiceReadAlike() {
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    QFETCH(QString, code);
    QFETCH(QString, message);
    // Gives the row's answer to any request, whatever its path. Status and body are captured by
    // value, so the handler has its own copies.
    PeerHttpServer server([status, body](const PeerRequest&) {
      PeerOutcome outcome;
      outcome.reply.status = status;
      outcome.reply.body = body;
      return outcome;
    });
    QVERIFY(server.listen());
    SupabaseClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(server.port())),
                          QStringLiteral("sb_publishable_x"), testOptions());
    // Any call to the auth service would do; the server looks at neither the address nor the code.
    auto result = settle(client.auth().verifyOtp(QStringLiteral("a@example.com"), "123456"));
    QCOMPARE(typeNameOf(result.error), QStringLiteral("AuthException"));
    QCOMPARE(statusOf(result.error), status);
    QCOMPARE(codeOf(result.error), code);
    QCOMPARE(messageOf(result.error), message);
  }

  // Checks both halves of PKCE: the challenge sent with the sign-in must be the hash of the
  // verifier sent with the exchange.
  void pkceExchangeProvesTheVerifier() {
    auto client = clientFor(*peer_);
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    const Json otpBody = parse(peer_->journalFor("/auth/v1/otp").front().body);
    // The method name is expected in lower case.
    QCOMPARE(dump(otpBody["code_challenge_method"]), QStringLiteral("\"s256\""));

    AWAIT_OK(session, client->auth().exchangeCodeForSession(
                          peer_->lastAuthCodeFor(QStringLiteral("ada@example.com"))));
    QCOMPARE(session.value->user.email, QStringLiteral("ada@example.com"));

    const Json tokenBody = parse(peer_->journalFor("/auth/v1/token").front().body);
    QCOMPARE(keysOf(tokenBody), (QStringList{"auth_code", "code_verifier"}));
    QCOMPARE(peer_->journalFor("/auth/v1/token").front().queryValue("grant_type"),
             std::optional<QString>("pkce"));
    const QByteArray verifier =
        QByteArray::fromStdString(tokenBody["code_verifier"].get<std::string>());
    // The PKCE standard, RFC 7636, allows a verifier of 43 to 128 characters.
    QVERIFY(verifier.size() >= 43 && verifier.size() <= 128);
    // The 32 bytes of SHA-256 become 43 characters of URL-safe base64 once the padding is dropped.
    // With padding, or with the ordinary alphabet, the comparison would fail.
    const QByteArray challenge =
        QCryptographicHash::hash(verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QCOMPARE(QByteArray::fromStdString(otpBody["code_challenge"].get<std::string>()), challenge);

    // The code is spent.
    auto again = settle(client->auth().exchangeCodeForSession(
        QString::fromStdString(tokenBody["auth_code"].get<std::string>())));
    QVERIFY(again.error);
  }

  // Each client keeps the verifier of its own sign-in, so a code issued to the first is of no use
  // to the second.
  void pkceExchangeRefusesAnotherClientsVerifier() {
    auto first = clientFor(*peer_);
    auto second = clientFor(*peer_);
    AWAIT_OK(a, first->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    const QString authCode = peer_->lastAuthCodeFor(QStringLiteral("ada@example.com"));
    // The second client needs a sign-in of its own under way. Without one it would have no
    // verifier, and the exchange would fail locally with pkce_code_verifier_not_found instead of
    // being judged by the peer.
    AWAIT_OK(b, second->auth().signInWithOtp(QStringLiteral("bob@example.com")));
    auto stolen = settle(second->auth().exchangeCodeForSession(authCode));
    QCOMPARE(statusOf(stolen.error), 400);
    QCOMPARE(codeOf(stolen.error), QStringLiteral("bad_code_verifier"));
    QVERIFY(!second->auth().currentSession());
    const auto answers = peer_->journalFor("/auth/v1/token");
    // Shows that the request did reach the peer, so the refusal is the service's own.
    QVERIFY(!answers.isEmpty());
  }

  void pkceExchangeOfAnExpiredFlowFails() {
    TestClock clock;
    peer_->setClock(clock.function());
    // This lifetime also bounds the sign-in flow behind the auth code, so a wait of 301 s makes
    // the exchange one second late.
    peer_->setCodeLifetime(300s);
    SupabaseOptions options = testOptions();
    options.clock = clock.function();
    auto client = clientFor(*peer_, options);
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    clock.advance(301s);
    auto late = settle(client->auth().exchangeCodeForSession(
        peer_->lastAuthCodeFor(QStringLiteral("ada@example.com"))));
    QCOMPARE(statusOf(late.error), 422);
    QCOMPARE(codeOf(late.error), QStringLiteral("flow_state_expired"));
    QVERIFY(!client->auth().currentSession());
  }

  // With no verifier to send, the client has to fail by itself; the empty journal shows that no
  // request went out.
  void pkceExchangeWithoutASignInFails() {
    auto client = clientFor(*peer_);
    auto result = settle(client->auth().exchangeCodeForSession(QStringLiteral("whatever")));
    QCOMPARE(typeNameOf(result.error), QStringLiteral("AuthException"));
    QCOMPARE(codeOf(result.error), QStringLiteral("pkce_code_verifier_not_found"));
    QVERIFY(peer_->journalFor("/auth/v1/token").isEmpty());
  }

  // The counterpart of the PKCE sign-in: the same request without the two challenge fields.
  void implicitFlowSendsNoChallenge() {
    SupabaseOptions options = testOptions();
    options.flowType = AuthFlowType::implicit;
    auto client = clientFor(*peer_, options);
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    const Json body = parse(peer_->journalFor("/auth/v1/otp").front().body);
    QCOMPARE(keysOf(body), (QStringList{"email", "create_user"}));
  }

  void storedSessionIsRestored() {
    MemorySessionStorage storage;
    QString accessToken;
    {
      // The first client is destroyed at the end of this block, so the session survives only in
      // the storage.
      auto client = clientFor(*peer_, testOptions(&storage));
      const auto session = signIn(*client, *peer_, QStringLiteral("ada@example.com"));
      QVERIFY(session);
      accessToken = session->accessToken;
    }
    auto restored = clientFor(*peer_, testOptions(&storage));
    // Building a client does not restore the session; initialize does, and has to be awaited
    // before the session can be relied on.
    QVERIFY(!restored->auth().currentSession());
    EventLog log(restored->auth());
    AWAIT_OK(init, restored->auth().initialize());
    QCOMPARE(restored->auth().currentUser()->email, QStringLiteral("ada@example.com"));
    QCOMPARE(restored->auth().currentSession()->accessToken, accessToken);
    QTRY_COMPARE(log.kinds(), QList<AuthChangeEvent>{AuthChangeEvent::initialSession});
    QCOMPARE(log.events.front().session->user.email, QStringLiteral("ada@example.com"));
    // The stored session is not near its expiry, so restoring it must cost no refresh.
    QVERIFY(peer_->journalFor("/auth/v1/token").isEmpty());
    // Reading the item leaves it in place.
    QCOMPARE(text(parse(storage.value().value_or(QString()).toUtf8())["access_token"]),
             accessToken);

    // The restored token works.
    AWAIT_OK(rows, restored->from(QStringLiteral("user_settings")).select().execute());
    // A request without a session gets no rows from this table, as the sign-out test shows, so one
    // row means the token was accepted.
    QCOMPARE(rows.value->size(), std::size_t(1));
  }

  // Having nothing stored is not an error: initialize succeeds and still announces an initial
  // session, an empty one, so listeners learn that the start is over.
  void initializeWithoutAStoredSessionAnnouncesNone() {
    auto client = clientFor(*peer_);
    AWAIT_OK(init, client->auth().initialize());
    EventLog late(client->auth());  // a listener arriving later still hears the latest event
    QTRY_COMPARE(late.kinds(), QList<AuthChangeEvent>{AuthChangeEvent::initialSession});
    QVERIFY(!late.events.front().session);
  }

  // Separates a refresh that gets no answer from one that is refused. Offline, the old session is
  // kept in memory and in storage; revoked, it is dropped from both.
  void restoringAnExpiringSessionRefreshesItFirst_data() {
    QTest::addColumn<QString>("situation");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<bool>("stillStored");
    QTest::newRow("service answers") << "ok" << true << true;
    QTest::newRow("service unreachable") << "offline" << true << true;
    QTest::newRow("session revoked") << "revoked" << false << false;
  }

  void restoringAnExpiringSessionRefreshesItFirst() {
    QFETCH(QString, situation);
    QFETCH(bool, signedIn);
    QFETCH(bool, stillStored);

    MemorySessionStorage storage;
    const QString userId = peer_->createUser(QStringLiteral("ada@example.com"));
    Json granted = peer_->createSession(userId);
    // Overwrites the granted expiry so that the session is still valid but due for refresh. No
    // test clock is set here, so the value is taken from the machine's time.
    granted["expires_at"] = QDateTime::currentSecsSinceEpoch() + 5;  // inside the margin
    storage.setValue(QString::fromStdString(granted.dump()));
    if (situation == QLatin1String("offline")) {
      peer_->setFault("/auth/v1/token", BackendFault::reset);
    }
    // Has to follow createSession, so that the session already in the storage is the one revoked.
    if (situation == QLatin1String("revoked"))
      peer_->revokeSessions(userId);

    auto client = clientFor(*peer_, testOptions(&storage));
    EventLog log(client->auth());
    AWAIT_OK(init, client->auth().initialize());
    // Holds for all three rows: even in the offline case the attempt reaches the peer and is
    // journaled before the connection drops.
    QVERIFY(!peer_->journalFor("/auth/v1/token").isEmpty());
    QCOMPARE(client->auth().currentSession().has_value(), signedIn);
    QCOMPARE(storage.value().has_value(), stillStored);
    QTRY_VERIFY(!log.events.isEmpty());
    // The first event must already show the outcome of the refresh. Listeners are not told of the
    // old session first and corrected afterwards.
    QCOMPARE(log.events.front().event, AuthChangeEvent::initialSession);
    QCOMPARE(log.events.front().session.has_value(), signedIn);
    if (situation == QLatin1String("ok")) {
      // A refresh replaces the refresh token, so the new one must be both in use and in the
      // storage. Keeping the old one stored would leave the next start with a spent token.
      QVERIFY(client->auth().currentSession()->refreshToken !=
              QString::fromStdString(granted["refresh_token"].get<std::string>()));
      QCOMPARE(text(parse(storage.value()->toUtf8())["refresh_token"]),
               client->auth().currentSession()->refreshToken);
    }
  }

  void unreadableStoredSessionIsDropped() {
    MemorySessionStorage storage;
    // JSON cut off in the middle, which cannot be parsed. initialize must still succeed, end
    // without a session and remove the item.
    storage.setValue(QStringLiteral("{\"access_token\": 12"));
    auto client = clientFor(*peer_, testOptions(&storage));
    AWAIT_OK(init, client->auth().initialize());
    QVERIFY(!client->auth().currentSession());
    QVERIFY(!storage.value().has_value());
  }

  // Covers the refresh made on demand: the table request finds the session close to its expiry,
  // renews it and only then goes out with the new token.
  void requestNearExpiryRefreshesFirstAndTheTokenRotates() {
    TestClock clock;
    peer_->setClock(clock.function());
    SupabaseOptions options = testOptions();
    options.clock = clock.function();
    auto client = clientFor(*peer_, options);
    const auto session = signIn(*client, *peer_, QStringLiteral("ada@example.com"));
    QVERIFY(session);
    EventLog log(client->auth());
    QTRY_COMPARE(log.kinds().size(), 1);  // the replayed sign-in

    clock.advance(3570s);  // 30 s left, inside the 60 s margin
    // Drops the sign-in's requests, so that entry 0 is the refresh and entry 1 the table request.
    peer_->clearJournal();
    AWAIT_OK(rows, client->from(QStringLiteral("user_settings")).select().execute());
    QCOMPARE(peer_->journal().size(), 2);
    QCOMPARE(peer_->journal()[0].path, QByteArray("/auth/v1/token"));
    QCOMPARE(peer_->journal()[1].path, QByteArray("/rest/v1/user_settings"));
    const Session fresh = *client->auth().currentSession();
    QVERIFY(fresh.refreshToken != session->refreshToken);
    // The request must carry the new token; the old one would mean that the headers were built
    // before the refresh.
    QCOMPARE(peer_->journal()[1].header("Authorization"), "Bearer " + fresh.accessToken.toUtf8());
    QTRY_COMPARE(log.kinds().back(), AuthChangeEvent::tokenRefreshed);

    // Whoever still holds the old refresh token, as after an answer that got lost, is
    // handed the session's active one and stays signed in.
    MemorySessionStorage stale;
    stale.setValue(QString::fromUtf8(QByteArray::fromStdString(session->toJson().dump())));
    auto other = clientFor(*peer_, testOptions(&stale));
    AWAIT_OK(init, other->auth().initialize());
    // Presents the replaced token. The other client ends up with the same refresh token as the
    // first, so the peer handed out the active one without rotating it again.
    AWAIT_OK(retried, other->auth().refreshSession());
    QVERIFY(other->auth().currentSession());
    QCOMPARE(other->auth().currentSession()->refreshToken, fresh.refreshToken);
  }

  // The two waits lie on either side of the peer's reuse interval. The clock also runs with real
  // time, which adds the test's own duration to them.
  void spentRefreshTokensPastTheReuseIntervalRevokeTheFamily_data() {
    QTest::addColumn<int>("waitSeconds");
    QTest::addColumn<bool>("handedTheActiveToken");
    QTest::newRow("within the reuse interval") << 5 << true;
    QTest::newRow("past it") << 11 << false;
  }
  void spentRefreshTokensPastTheReuseIntervalRevokeTheFamily() {
    QFETCH(int, waitSeconds);
    QFETCH(bool, handedTheActiveToken);
    TestClock clock;
    peer_->setClock(clock.function());
    SupabaseOptions options = testOptions();
    options.clock = clock.function();
    auto client = clientFor(*peer_, options);
    const auto first = signIn(*client, *peer_, QStringLiteral("ada@example.com"));
    QVERIFY(first);
    // Two rotations: the first token is now a grandparent of the active one.
    AWAIT_OK(second, client->auth().refreshSession());
    // The explicit calls rotate the token each time, although the session is nowhere near its
    // expiry.
    AWAIT_OK(third, client->auth().refreshSession());
    const Session active = *client->auth().currentSession();
    // Counted from the second rotation, which has just been made.
    clock.advance(std::chrono::seconds(waitSeconds));

    MemorySessionStorage stale;
    stale.setValue(QString::fromUtf8(QByteArray::fromStdString(first->toJson().dump())));
    auto thief = clientFor(*peer_, testOptions(&stale));
    AWAIT_OK(init, thief->auth().initialize());
    auto reused = settle(thief->auth().refreshSession());
    // Within the interval the old token still yields the active one and nothing is revoked, so the
    // checks below do not apply to this row.
    if (handedTheActiveToken) {
      QVERIFY(!reused.error);
      QCOMPARE(thief->auth().currentSession()->refreshToken, active.refreshToken);
      return;
    }
    QCOMPARE(statusOf(reused.error), 400);
    QCOMPARE(codeOf(reused.error), QStringLiteral("refresh_token_already_used"));
    // A refused refresh also ends the session in the client that asked, not just at the service.
    QVERIFY(!thief->auth().currentSession());
    // The whole family went with it: the rightful holder is signed out at its next refresh.
    auto after = settle(client->auth().refreshSession());
    QVERIFY(after.error);
    QVERIFY(!client->auth().currentSession());
  }

  void authErrorsNameTheirShapesVersion() {
    // Asked without the version, as an older client would: the answer names it all the same.
    QNetworkAccessManager network;
    QNetworkRequest request(peer_->url().resolved(QUrl(QStringLiteral("/auth/v1/verify"))));
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    request.setRawHeader("apikey", peer_->publishableKey().toUtf8());
    // Posted without the library's client, to see the raw headers. The body lacks the address and
    // the code, so the call fails with 403; what matters is the version header on that failure.
    QNetworkReply* reply = network.post(request, QByteArrayLiteral(R"({"type":"email"})"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 403);
    QCOMPARE(reply->rawHeader("X-Supabase-Api-Version"), QByteArray("2024-01-01"));
    reply->deleteLater();
  }

  // Two requests that both find the session due for refresh must wait for the same renewal.
  void overlappingRequestsShareOneRefresh() {
    TestClock clock;
    peer_->setClock(clock.function());
    SupabaseOptions options = testOptions();
    options.clock = clock.function();
    auto client = clientFor(*peer_, options);
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    // With an hour's lifetime this leaves 10 s, well inside the refresh margin, so either request
    // alone would trigger a refresh.
    clock.advance(3590s);
    // Keeps the refresh under way long enough for the second request to ask for a token as well.
    // Without the delay the first could be finished before the two overlap.
    peer_->setDelay("/auth/v1/token", 100ms);
    peer_->clearJournal();

    // Takes the client as a parameter instead of capturing it: a coroutine copies its parameters
    // into its own frame, while captures stay in the lambda object.
    auto both = [](SupabaseClient* c) -> QCoro::Task<int> {
      // Both calls are made before either is awaited. Awaiting the first at once would run them
      // one after the other and prove nothing about sharing.
      auto first = c->from(QStringLiteral("user_settings")).select().execute();
      auto second = c->rpc(QStringLiteral("my_keyword_history"));
      const auto a = co_await std::move(first);
      const auto b = co_await std::move(second);
      co_return static_cast<int>(a.size() + b.size());
    };
    AWAIT_OK(result, both(client.get()));
    // A second refresh would present a spent token and end the session.
    QCOMPARE(peer_->journalFor("/auth/v1/token").size(), 1);
    QVERIFY(client->auth().currentSession());
  }

  // A refresh for one user is overtaken by the sign-in of another; its late answer must not
  // replace the newer session.
  void signInDuringARefreshStands() {
    auto client = clientFor(*peer_);
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    // The code is requested beforehand, so that only the verification has to fit into the time the
    // refresh is held back.
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("bob@example.com")));
    // Delays the token path alone. The verification uses another path and can finish during the
    // 200 ms.
    peer_->setDelay("/auth/v1/token", 200ms);
    auto refresh = client->auth().refreshSession();
    AWAIT_OK(bob, client->auth().verifyOtp(QStringLiteral("bob@example.com"),
                                           peer_->lastCodeFor(QStringLiteral("bob@example.com"))));
    auto refreshed = settle(std::move(refresh));
    QVERIFY2(!refreshed.error, qPrintable(describe(refreshed.error)));
    // The overtaken refresh does not fail: it returns the session now in force, which is Bob's and
    // not a renewed one of Ada's.
    QCOMPARE(refreshed.value->user.email, QStringLiteral("bob@example.com"));
    QCOMPARE(client->auth().currentSession()->accessToken, bob.value->accessToken);
    QCOMPARE(client->auth().currentUser()->email, QStringLiteral("bob@example.com"));
  }

  // After the sign-in the test makes no request, so a refresh can only come from the timer.
  void timerRefreshesBeforeExpiry() {
    TestClock clock;
    SupabaseOptions options = refreshDueSoon(clock);
    auto client = clientFor(*peer_, options);
    const auto session = signIn(*client, *peer_, QStringLiteral("ada@example.com"));
    QVERIFY(session);
    EventLog log(client->auth());
    // Asks whether the event is among those seen instead of comparing the list, because every new
    // session falls due again after some 300 ms and more refreshes may follow.
    QTRY_VERIFY(log.kinds().contains(AuthChangeEvent::tokenRefreshed));
    QVERIFY(client->auth().currentSession()->refreshToken != session->refreshToken);
  }

  // Only a refusal of the session itself ends it. A server error or a dropped connection says
  // nothing about the session, so it is kept.
  void backgroundRefreshRefusedEndsTheSession_data() {
    QTest::addColumn<QString>("refusal");
    QTest::addColumn<bool>("signedIn");
    QTest::newRow("sessions revoked") << "revoked" << false;
    QTest::newRow("server error") << "500" << true;
    QTest::newRow("connection dropped") << "reset" << true;
  }

  void backgroundRefreshRefusedEndsTheSession() {
    QFETCH(QString, refusal);
    QFETCH(bool, signedIn);
    TestClock clock;
    MemorySessionStorage storage;
    SupabaseOptions options = refreshDueSoon(clock, &storage);
    options.refreshRetryDelay = 10min;  // one attempt within the test
    options.refreshBackoffFirst = 10min;
    auto client = clientFor(*peer_, options);
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    // Arranged after the sign-in, which must succeed and creates the session to be revoked, but
    // before the timer fires.
    if (refusal == QLatin1String("revoked")) {
      peer_->revokeSessions(peer_->userIdFor(QStringLiteral("ada@example.com")));
    } else if (refusal == QLatin1String("500")) {
      peer_->setFault("/auth/v1/token", BackendFault::serverError);
    } else {
      peer_->setFault("/auth/v1/token", BackendFault::reset);
    }
    LogCapture logs;
    EventLog log(client->auth());
    // While the session is kept there is no event to wait for, so the logged failure marks the
    // attempt. Without this wait the checks below could pass before the timer had fired.
    if (signedIn) {
      QTRY_VERIFY(logs.contains(QStringLiteral("session refresh failed")));
    } else {
      QTRY_VERIFY(!log.kinds().isEmpty() && log.kinds().back() == AuthChangeEvent::signedOut);
    }
    QCOMPARE(client->auth().currentSession().has_value(), signedIn);
    // The stored item must share the fate of the session in memory; otherwise a restart would
    // bring back a session that has ended.
    QCOMPARE(storage.value().has_value(), signedIn);
  }

  // Each wait doubles the one before it, up to the longest. 128 s becomes 256 s, but 256 s would
  // become 512 s and is cut to 300 s, where it stays.
  void offlineRefreshWaitsLongerEachTime_data() {
    QTest::addColumn<int>("previousSeconds");  // < 0: the first failure
    QTest::addColumn<int>("nextSeconds");
    QTest::newRow("first failure") << -1 << 1;
    QTest::newRow("second") << 1 << 2;
    QTest::newRow("doubling") << 64 << 128;
    QTest::newRow("below the longest") << 128 << 256;
    QTest::newRow("capped") << 256 << 300;
    QTest::newRow("stays at the longest") << 300 << 300;
  }
  void offlineRefreshWaitsLongerEachTime() {
    QFETCH(int, previousSeconds);
    QFETCH(int, nextSeconds);
    // The defaults supply the first wait of 1 s and the limit of 300 s that the rows expect. The
    // calculation is called directly, so no time has to pass.
    const SupabaseOptions defaults;
    // Left empty for the row with -1, which stands for no earlier failure; the answer is then the
    // first wait and not a doubled one.
    std::optional<std::chrono::milliseconds> previous;
    if (previousSeconds >= 0)
      previous = std::chrono::seconds(previousSeconds);
    QCOMPARE(nextRefreshBackoff(previous, defaults).count(), nextSeconds * 1000);
  }

  void aChangeOfTheNetworkTriesAWaitingRefreshAtOnce() {
    TestClock clock;
    SupabaseOptions options = refreshDueSoon(clock);
    // With the next automatic try 10 minutes away, a refresh seen at the end must come from
    // networkChanged.
    options.refreshBackoffFirst = 10min;  // no second try of its own within the test
    auto client = clientFor(*peer_, options);
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    EventLog log(client->auth());
    // The network is gone when the refresh falls due.
    peer_->setFault("/auth/v1/token", BackendFault::reset);
    LogCapture logs;
    // The first attempt has to have failed before the network returns; otherwise the ordinary
    // timer could account for the success.
    QTRY_VERIFY(logs.contains(QStringLiteral("session refresh failed")));
    QVERIFY(client->auth().currentSession());

    // Cleared before the change is reported, since the waiting refresh is then tried at once and
    // would meet the fault again.
    peer_->clearFault("/auth/v1/token");
    client->auth().networkChanged();
    QTRY_VERIFY(log.kinds().contains(AuthChangeEvent::tokenRefreshed));
  }

  // Signing out must show in the client, in the storage, at the service and to the listeners.
  void signOutEndsTheSessionHereAndThere() {
    MemorySessionStorage storage;
    auto client = clientFor(*peer_, testOptions(&storage));
    const auto session = signIn(*client, *peer_, QStringLiteral("ada@example.com"));
    QVERIFY(session);
    const QString userId = session->user.id;
    QCOMPARE(peer_->sessionCount(userId), 1);
    EventLog log(client->auth());
    // Waits for the replayed sign-in, so that the last event checked below belongs to the
    // sign-out.
    QTRY_COMPARE(log.kinds().size(), 1);

    AWAIT_OK(out, client->auth().signOut());
    QVERIFY(!client->auth().currentSession());
    QVERIFY(!storage.value().has_value());
    QCOMPARE(peer_->sessionCount(userId), 0);
    QTRY_COMPARE(log.kinds().back(), AuthChangeEvent::signedOut);
    QVERIFY(!log.events.back().session);
    const PeerRequest logout = peer_->journalFor("/auth/v1/logout").front();
    // No scope was passed, so this is the default: only this session ends, not the user's others.
    QCOMPARE(logout.queryValue("scope"), std::optional<QString>("local"));
    // The service identifies the session by its token, so the request must be built before the
    // session is dropped.
    QCOMPARE(logout.header("Authorization"), "Bearer " + session->accessToken.toUtf8());
    // The request has no body, and its length must be stated as zero.
    QCOMPARE(logout.header("Content-Length"), QByteArray("0"));

    // Signed out, requests carry the key alone.
    AWAIT_OK(rows, client->from(QStringLiteral("user_settings")).select().execute());
    // Without a token the table answers with no rows and not with an error, so the header check
    // that follows is the stricter proof.
    QVERIFY(rows.value->empty());
    QVERIFY(!peer_->journal().back().hasHeader("Authorization"));
  }

  // If the sign-out gets no answer, the session may still be alive at the service. The call
  // reports the error and keeps the session, so that it can be tried again.
  void signOutThatCannotReachTheServiceKeepsTheSession() {
    MemorySessionStorage storage;
    auto client = clientFor(*peer_, testOptions(&storage));
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    peer_->setFault("/auth/v1/logout", BackendFault::reset);
    auto out = settle(client->auth().signOut());
    QCOMPARE(typeNameOf(out.error), QStringLiteral("SocketException"));
    QVERIFY(client->auth().currentSession());
    QVERIFY(storage.value().has_value());
  }

  // The opposite case: the service answers that it does not accept the session, so there is
  // nothing left to end there and the local sign-out goes through without an error.
  void signOutOfASessionTheServiceForgotStillSignsOut() {
    auto client = clientFor(*peer_);
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    peer_->setFault("/auth/v1/logout", BackendFault::unauthorized);
    AWAIT_OK(out, client->auth().signOut());
    QVERIFY(!client->auth().currentSession());
  }

  void getUserAsksTheService() {
    auto client = clientFor(*peer_);
    // With nobody signed in there is no user to ask for, and the error has a type of its own.
    auto none = settle(client->auth().getUser());
    QCOMPARE(typeNameOf(none.error), QStringLiteral("AuthSessionMissingException"));
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    AWAIT_OK(user, client->auth().getUser());
    QCOMPARE(user.value->email, QStringLiteral("ada@example.com"));
  }

  // An account need not have an address. Restoring its session must succeed and give an empty
  // text, while the id still identifies the user.
  void accountWithoutAnEmailHasAnEmptyOne() {
    MemorySessionStorage storage;
    const QString userId = peer_->createUser(QString());
    storage.setValue(QString::fromStdString(peer_->createSession(userId).dump()));
    auto client = clientFor(*peer_, testOptions(&storage));
    AWAIT_OK(init, client->auth().initialize());
    QCOMPARE(client->auth().currentUser()->id, userId);
    QCOMPARE(client->auth().currentUser()->email, QString());
  }

  // Events go to every listener, and cancelling one subscription leaves the other working.
  void everyListenerHearsEveryEvent() {
    auto client = clientFor(*peer_);
    EventLog first(client->auth());
    EventLog second(client->auth());
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    AWAIT_OK(out, client->auth().signOut());
    const QList<AuthChangeEvent> expected{AuthChangeEvent::signedIn, AuthChangeEvent::signedOut};
    QTRY_COMPARE(first.kinds(), expected);
    QTRY_COMPARE(second.kinds(), expected);
    first.subscription.cancel();
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    // Once the second listener has its third event, the sign-in has been announced, so the first
    // one's unchanged list shows that the cancellation took effect.
    QTRY_COMPARE(second.kinds().size(), 3);
    QCOMPARE(first.kinds(), expected);
  }

  // Storage is a convenience for the next start. If it fails, the error goes to the log, while
  // sign-in and sign-out still succeed.
  void failedStorageIsLoggedAndTheSignInStands() {
    FailingStorage storage;
    // Set up before the client, so that no message is missed.
    LogCapture logs;
    auto client = clientFor(*peer_, testOptions(&storage));
    QVERIFY(signIn(*client, *peer_, QStringLiteral("ada@example.com")));
    QVERIFY(client->auth().currentSession());
    QVERIFY(logs.contains(QStringLiteral("could not store the session (StateError)")));
    AWAIT_OK(out, client->auth().signOut());
    QVERIFY(!client->auth().currentSession());
    QVERIFY(logs.contains(QStringLiteral("could not remove the session (StateError)")));
  }

  // A verification still under way when its client is destroyed must complete, yet leave no
  // session behind in the storage.
  void destroyedClientLeavesTheStorageAlone() {
    MemorySessionStorage storage;
    auto client = clientFor(*peer_, testOptions(&storage));
    AWAIT_OK(sent, client->auth().signInWithOtp(QStringLiteral("ada@example.com")));
    // Holds the answer back so that the client is certain to be gone when it arrives.
    peer_->setDelay("/auth/v1/verify", 100ms);
    auto verify = client->auth().verifyOtp(QStringLiteral("ada@example.com"),
                                           peer_->lastCodeFor(QStringLiteral("ada@example.com")));
    client.reset();
    auto outcome = settle(std::move(verify));
    // The caller still gets its result, because the pending call does not depend on the client
    // object.
    QVERIFY(!outcome.error);
    QVERIFY(!storage.value().has_value());
  }

 private:
  // Replaced for each test. Clients are locals of the test functions, so they are destroyed before
  // cleanup takes the peer away.
  std::unique_ptr<BackendPeer> peer_;
};

// Sockets and timers need an event loop but no display, so the tests run without a GUI
// application. The include below brings in the meta-object code, needed because the Q_OBJECT class
// is defined in a source file.
QTEST_GUILESS_MAIN(AuthTest)
#include "auth_test.moc"
