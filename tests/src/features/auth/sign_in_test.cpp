// Sign-in by e-mail code from start-up's connection to the backend peer: the session in
// the secure item, the published user, a restart, a refresh and sign-out.

#include "auth_fixture.h"

#include "support/log_capture.h"

#include <QtTest/QTest>
#include <nlohmann/json.hpp>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kAda = QStringLiteral("ada@example.com");

// Every message of Qt's own logging while it lives (the backend client logs there).
class QtMessages {
 public:
  QtMessages() {
    messages().clear();
    previous_ = qInstallMessageHandler(
        [](QtMsgType, const QMessageLogContext&, const QString& text) { messages() << text; });
  }
  ~QtMessages() { qInstallMessageHandler(previous_); }
  static QStringList& messages() {
    static QStringList all;
    return all;
  }

 private:
  QtMessageHandler previous_ = nullptr;
};

Json storedSession(const SessionTestStore& store) {
  if (!store.value())
    return Json();
  return Json::parse(store.value()->toStdString(), nullptr, false);
}

QString textAt(const Json& json, const char* key) {
  if (!json.is_object() || !json.contains(key) || !json[key].is_string())
    return {};
  return QString::fromStdString(json[key].get<std::string>());
}

// Signs in through the service with the code the peer "e-mailed".
void signInThrough(AuthService& auth, BackendPeer& peer, const QString& email) {
  const auto sent = failureOf(auth.sendCode(email));
  QVERIFY2(!sent, qPrintable(describeFailure(sent)));
  const QString code = peer.lastCodeFor(email);
  QVERIFY(!code.isEmpty());
  const auto verified = failureOf(auth.verifyCode(code, email));
  QVERIFY2(!verified, qPrintable(describeFailure(verified)));
}

}  // namespace

class SignInTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    clock_ = ManualClock();
    peer_->setClock(clock_.function());
  }
  void cleanup() { peer_.reset(); }

  void signInStoresPublishesRestoresAndSignsOut() {
    LogCapture logs;
    QtMessages qtMessages;
    const QString adaId = peer_->createUser(kAda);
    SessionTestStore store;
    QString code;
    QStringList secrets;

    {
      BackendConnection connection = connectTo(*peer_, store, clock_);
      QVERIFY(connection.connected());
      ProviderScope scope({authServiceProvider.overrideWithValue(connection.authService)});
      PublishedUsers published(scope);
      QCOMPARE(userTexts(published.values), QStringList{QStringLiteral("none")});

      AuthService& auth = *connection.authService;
      QVERIFY(!failureOf(auth.sendCode(kAda)));
      const Json otp = peer_->journalFor(QStringLiteral("/auth/v1/otp")).back().json();
      QCOMPARE(otp.value("create_user", true), false);
      QVERIFY(!otp.contains("data"));
      QCOMPARE(textAt(otp, "code_challenge_method"), QStringLiteral("s256"));
      QVERIFY(!textAt(otp, "code_challenge").isEmpty());

      code = peer_->lastCodeFor(kAda);
      QVERIFY(!failureOf(auth.verifyCode(code, kAda)));

      const auto session = connection.client->auth().currentSession();
      QVERIFY(session);
      const Json stored = storedSession(store);
      QCOMPARE(textAt(stored, "access_token"), session->accessToken);
      QCOMPARE(textAt(stored, "refresh_token"), session->refreshToken);
      secrets << code << session->accessToken << session->refreshToken;

      const AuthUser ada{adaId, kAda};
      QVERIFY(auth.currentUser() == ada);
      // When the account was made, as the service tells it: the heatmap starts there.
      QCOMPARE(auth.currentUser()->createdAt, std::optional<QDateTime>(clock_.now));
      QTRY_COMPARE(userTexts(published.values),
                   (QStringList{QStringLiteral("none"), userText(ada)}));
    }

    // A restart: the stored session is taken up again, without asking for a new one.
    peer_->clearJournal();
    BackendConnection restarted = connectTo(*peer_, store, clock_);
    QVERIFY(restarted.connected());
    const AuthUser ada{adaId, kAda};
    QVERIFY(restarted.authService->currentUser() == ada);
    QCOMPARE(restarted.authService->currentUser()->createdAt, std::optional<QDateTime>(clock_.now));
    QVERIFY(peer_->journalFor(QStringLiteral("/auth/v1/token")).isEmpty());
    ProviderScope scope({authServiceProvider.overrideWithValue(restarted.authService)});
    PublishedUsers published(scope);
    QCOMPARE(userTexts(published.values), QStringList{userText(ada)});

    QVERIFY(!failureOf(restarted.authService->signOut()));
    QVERIFY(!store.value().has_value());
    QVERIFY(!restarted.authService->currentUser().has_value());
    QTRY_COMPARE(peer_->sessionCount(adaId), 0);
    QTRY_COMPARE(userTexts(published.values), (QStringList{userText(ada), QStringLiteral("none")}));

    // And after that nothing comes back at the next start.
    BackendConnection afterSignOut = connectTo(*peer_, store, clock_);
    QVERIFY(!afterSignOut.authService->currentUser().has_value());

    for (const QString& secret : secrets) {
      QVERIFY(!secret.isEmpty());
      QVERIFY2(!logs.anyContains(secret), "a secret reached the log");
      for (const QString& message : QtMessages::messages())
        QVERIFY2(!message.contains(secret), qPrintable(QStringLiteral("logged: ") + message));
    }
  }

  void expiredAccessTokenIsRefreshedOnceAtStart() {
    const QString adaId = peer_->createUser(kAda);
    SessionTestStore store;
    QString oldAccess;
    QString oldRefresh;
    {
      BackendConnection connection = connectTo(*peer_, store, clock_);
      signInThrough(*connection.authService, *peer_, kAda);
      oldAccess = textAt(storedSession(store), "access_token");
      oldRefresh = textAt(storedSession(store), "refresh_token");
    }
    QVERIFY(!oldAccess.isEmpty());

    clock_.now = clock_.now.addSecs(2 * 3600);  // well past the hour the token was good for
    peer_->clearJournal();
    BackendConnection connection = connectTo(*peer_, store, clock_);
    const auto refreshes = peer_->journalFor(QStringLiteral("/auth/v1/token"));
    QCOMPARE(refreshes.size(), 1);
    QCOMPARE(refreshes.front().queryValue(QStringLiteral("grant_type")),
             std::optional<QString>(QStringLiteral("refresh_token")));

    const auto session = connection.client->auth().currentSession();
    QVERIFY(session);
    QVERIFY(session->accessToken != oldAccess);
    QVERIFY(session->refreshToken != oldRefresh);
    QCOMPARE(textAt(storedSession(store), "access_token"), session->accessToken);
    QCOMPARE(textAt(storedSession(store), "refresh_token"), session->refreshToken);
    QVERIFY((connection.authService->currentUser() == AuthUser{adaId, kAda}));

    // The refreshed session is what the service accepts now.
    QVERIFY(!failureOf(connection.client->auth().getUser()));
    QCOMPARE(peer_->journalFor(QStringLiteral("/auth/v1/token")).size(), 1);
  }

  void refusedRefreshAtStartSignsOut() {
    const QString adaId = peer_->createUser(kAda);
    SessionTestStore store;
    {
      BackendConnection connection = connectTo(*peer_, store, clock_);
      signInThrough(*connection.authService, *peer_, kAda);
    }
    peer_->revokeSessions(adaId);
    clock_.now = clock_.now.addSecs(2 * 3600);
    BackendConnection connection = connectTo(*peer_, store, clock_);
    ProviderScope scope({authServiceProvider.overrideWithValue(connection.authService)});
    PublishedUsers published(scope);
    QVERIFY(!connection.authService->currentUser().has_value());
    QVERIFY(!store.value().has_value());
    QCOMPARE(userText(published.values.back()), QStringLiteral("none"));
  }

  void sendCodeAsksForTheAccountWhenSigningUp_data() {
    QTest::addColumn<bool>("signUp");
    QTest::addColumn<int>("age");  // < 0: none
    QTest::addColumn<QString>("data");

    QTest::newRow("sign-in") << false << -1 << QString();
    QTest::newRow("sign-in ignores an age") << false << 16 << QString();
    QTest::newRow("sign-up without an age") << true << -1 << QString();
    QTest::newRow("sign-up with the confirmed age")
        << true << 16
        << QStringLiteral(
               "{\"age_confirmed\":16,\"age_confirmed_at\":\"2030-03-17T17:46:40.000Z\"}");
  }

  void sendCodeAsksForTheAccountWhenSigningUp() {
    QFETCH(bool, signUp);
    QFETCH(int, age);
    QFETCH(QString, data);
    peer_->createUser(kAda);
    SessionTestStore store;
    BackendConnection connection = connectTo(*peer_, store, clock_);
    const std::optional<int> confirmedAge = age < 0 ? std::nullopt : std::optional<int>(age);
    const auto failure = failureOf(connection.authService->sendCode(kAda, confirmedAge, signUp));
    QVERIFY2(!failure, qPrintable(describeFailure(failure)));

    const Json body = peer_->journalFor(QStringLiteral("/auth/v1/otp")).back().json();
    QCOMPARE(textAt(body, "email"), kAda);
    QCOMPARE(body.value("create_user", !signUp), signUp);
    if (data.isEmpty())
      QVERIFY(!body.contains("data") || body["data"].is_null());
    else
      QCOMPARE(QString::fromStdString(body["data"].dump()), data);
  }

  void newAccountCanSignUpAndIn() {
    SessionTestStore store;
    BackendConnection connection = connectTo(*peer_, store, clock_);
    AuthService& auth = *connection.authService;
    QVERIFY(!failureOf(auth.sendCode(QStringLiteral("new@example.com"), 16, true)));
    const QString code = peer_->lastCodeFor(QStringLiteral("new@example.com"));
    QVERIFY(!failureOf(auth.verifyCode(code, QStringLiteral("new@example.com"))));
    const auto user = auth.currentUser();
    QVERIFY(user);
    QCOMPARE(user->id, peer_->userIdFor(QStringLiteral("new@example.com")));
  }

  void accountWithoutEmailHasAnEmptyAddress() {
    const QString id = peer_->createUser(QString());
    const Json session = peer_->createSession(id);
    SessionTestStore store(QString::fromStdString(session.dump()));
    BackendConnection connection = connectTo(*peer_, store, clock_);
    const auto user = connection.authService->currentUser();
    QVERIFY(user);
    QCOMPARE(user->id, id);
    QCOMPARE(user->email, QString());
  }

  void lockedKeychainDoesNotStopSignIn() {
    LogCapture logs;
    const QString adaId = peer_->createUser(kAda);
    SessionTestStore store;
    BackendConnection connection = connectTo(*peer_, store, clock_);
    store.setFailure(QStringLiteral("AccessDenied"));
    signInThrough(*connection.authService, *peer_, kAda);
    QVERIFY((connection.authService->currentUser() == AuthUser{adaId, kAda}));
    QVERIFY(!store.value().has_value());
  }

  void unreadableKeychainStartsSignedOut() {
    SessionTestStore store(QStringLiteral("{\"access_token\":\"x\"}"));
    store.setFailure(QStringLiteral("NoBackendAvailable"));
    BackendConnection connection = connectTo(*peer_, store, clock_);
    QVERIFY(connection.connected());
    QVERIFY(!connection.authService->currentUser().has_value());
  }

  // A desktop without a keychain: every operation fails, from the start-up read on.
  void missingKeychainIsToldOnceAndSignInGoesOn_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<bool>("noKeychain");
    QTest::newRow("no Secret Service") << QStringLiteral("NoBackendAvailable") << true;
    QTest::newRow("not on this platform") << QStringLiteral("NotImplemented") << true;
    // A keychain that is there but refuses says so at every turn, as before.
    QTest::newRow("refusing keychain") << QStringLiteral("AccessDenied") << false;
    QTest::newRow("keychain failing otherwise") << QStringLiteral("OtherError") << false;
    QTest::newRow("keychain too slow") << QStringLiteral("Timeout") << false;
  }
  void missingKeychainIsToldOnceAndSignInGoesOn() {
    QFETCH(QString, code);
    QFETCH(bool, noKeychain);
    LogCapture logs;
    QtMessages qtMessages;
    const QString adaId = peer_->createUser(kAda);
    SessionTestStore store;
    store.setFailure(code);
    BackendConnection connection = connectTo(*peer_, store, clock_);
    QVERIFY(connection.connected());
    QVERIFY(!connection.authService->currentUser().has_value());

    // Signed in, out and in again: the session is written, removed and written.
    signInThrough(*connection.authService, *peer_, kAda);
    QVERIFY((connection.authService->currentUser() == AuthUser{adaId, kAda}));
    // A keychain that refused to delete the item: the user is told, and signed out anyway.
    const auto signedOut = failureOf(connection.authService->signOut());
    QCOMPARE(messageOf(signedOut), noKeychain ? QString() : kSessionNotRemovedMessage);
    QVERIFY(!connection.authService->currentUser());
    signInThrough(*connection.authService, *peer_, kAda);
    QVERIFY((connection.authService->currentUser() == AuthUser{adaId, kAda}));
    QVERIFY(!failureOf(connection.client->auth().getUser()));
    QVERIFY(!store.value().has_value());
    // The pages learn it too: a sign-in here ends with the program.
    QCOMPARE(connection.keepsSession(), !noKeychain);

    const QString told = QStringLiteral(
                             "WARN  [auth] no keychain answers (%1): the session will not be kept "
                             "after quitting")
                             .arg(code);
    if (noKeychain) {
      QCOMPARE(logs.lines(LogLevel::warn), QStringList{told});
      QCOMPARE(qtMessages.messages(), QStringList());
    } else {
      QVERIFY(!logs.contains(told));
      QVERIFY(!qtMessages.messages().isEmpty());
    }
  }

  void incompleteSettingsConnectNothing_data() {
    QTest::addColumn<bool>("withUrl");
    QTest::addColumn<bool>("withKey");
    QTest::newRow("no address") << false << true;
    QTest::newRow("no key") << true << false;
    QTest::newRow("neither") << false << false;
  }

  void incompleteSettingsConnectNothing() {
    QFETCH(bool, withUrl);
    QFETCH(bool, withKey);
    const AppConfig config(withUrl ? peer_->url().toString() : QString(),
                           withKey ? peer_->publishableKey() : QStringLiteral("  "), QString(),
                           QStringLiteral("test"));
    SessionTestStore store;
    const auto connection = tavisor::waitFor(connectBackend(config, &store), 5000ms);
    QVERIFY(!connection.connected());
    QVERIFY(!connection.client);
    QVERIFY(!connection.authService);
    QVERIFY(peer_->journal().isEmpty());
  }

  void clientThatCannotStartFails() {
    const AppConfig config(QStringLiteral("ftp://example.com"), QStringLiteral("key"), QString(),
                           QStringLiteral("test"));
    SessionTestStore store;
    const auto failure = failureOf(connectBackend(config, &store));
    QCOMPARE(typeNameOf(failure), QStringLiteral("ArgumentError"));
  }

 private:
  std::unique_ptr<BackendPeer> peer_;
  ManualClock clock_;
};

QTEST_GUILESS_MAIN(SignInTest)
#include "sign_in_test.moc"
