// The user-facing texts of sign-in failures, the current-user feed and the session's
// secure item.

#include "auth_fixture.h"

#include "features/state/auth/secure_session_storage.h"
#include "support/log_capture.h"

#include <preferences/preferences.h>
#include <secure_storage/keychain_secure_store.h>

#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

const QString kEmailText = QStringLiteral("That email does not look right.");
const QString kWrongCodeText =
    QStringLiteral("That code is wrong or expired. Try again or get a new code.");
const QString kTooManyText =
    QStringLiteral("Too many sign-in emails were sent recently. Please try again later.");
const QString kFailedText = QStringLiteral("Sign-in failed. Please try again.");

// An authentication service whose user and events the test sets.
class FakeAuthService : public AuthService {
 public:
  explicit FakeAuthService(std::optional<AuthUser> user = std::nullopt) : user_(std::move(user)) {}

  void announce(const std::optional<AuthUser>& user) {
    user_ = user;
    controller_.add(user);
  }
  bool listened() const { return controller_.hasListener(); }

  std::optional<AuthUser> currentUser() const override { return user_; }
  Stream<std::optional<AuthUser>> changes() const override { return controller_.stream(); }
  QCoro::Task<void> sendCode(QString, std::optional<int>, bool) override { co_return; }
  QCoro::Task<void> verifyCode(QString, QString) override { co_return; }
  QCoro::Task<void> signOut() override { co_return; }

 private:
  std::optional<AuthUser> user_;
  StreamController<std::optional<AuthUser>> controller_;
};

const AuthUser kAda{QStringLiteral("u-1"), QStringLiteral("ada@example.com")};
const AuthUser kGrace{QStringLiteral("u-2"), QStringLiteral("grace@example.com")};

enum class Step { signIn, signUp, verifyWrong, verifyAfterSend };

}  // namespace

Q_DECLARE_METATYPE(Step)

class AuthServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void describesErrors_data() {
    QTest::addColumn<std::optional<QString>>("code");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("expected");
    const auto code = [](const char* c) { return std::optional<QString>(QString::fromUtf8(c)); };
    const std::optional<QString> none;

    QTest::newRow("invalid address, even with 403")
        << code("email_address_invalid") << "Unable to validate"
        << "403" << kEmailText;
    QTest::newRow("expired code") << code("otp_expired") << "Token has expired"
                                  << "" << kWrongCodeText;
    QTest::newRow("any code with invalid") << code("invalid_credentials") << ""
                                           << "400" << kWrongCodeText;
    QTest::newRow("403 with another code") << code("bad_code_verifier") << ""
                                           << "403" << kWrongCodeText;
    QTest::newRow("403 without a code") << none << "Forbidden"
                                        << "403" << kWrongCodeText;
    QTest::newRow("403 wins over a rate limit")
        << code("over_email_send_rate_limit") << "only request this after 5 seconds"
        << "403" << kWrongCodeText;
    QTest::newRow("rate limit naming 37 seconds")
        << code("over_email_send_rate_limit")
        << "For security purposes, you can only request this after 37 seconds."
        << "429"
        << "Please wait 37 seconds, then try again.";
    QTest::newRow("rate limit naming one second")
        << code("over_email_send_rate_limit")
        << "For security purposes, you can only request this after 1 second."
        << "429"
        << "Please wait 1 seconds, then try again.";
    QTest::newRow("rate-limit code without status")
        << code("over_request_rate_limit") << "after 12 seconds"
        << ""
        << "Please wait 12 seconds, then try again.";
    QTest::newRow("429 without a number") << none << "Request rate limit reached"
                                          << "429" << kTooManyText;
    QTest::newRow("rate-limit code without a number")
        << code("over_email_send_rate_limit") << "Email rate limit exceeded"
        << "429" << kTooManyText;
    QTest::newRow("validation failed") << code("validation_failed") << "bad email"
                                       << "400" << kEmailText;
    QTest::newRow("validation failed with 403") << code("validation_failed") << ""
                                                << "403" << kWrongCodeText;
    QTest::newRow("server failure") << code("unexpected_failure") << "Internal"
                                    << "500" << kFailedText;
    QTest::newRow("nothing known") << none << ""
                                   << "" << kFailedText;
    QTest::newRow("code is case sensitive") << code("OTP_EXPIRED") << ""
                                            << "400" << kFailedText;
  }

  void describesErrors() {
    QFETCH(std::optional<QString>, code);
    QFETCH(QString, message);
    QFETCH(QString, status);
    QFETCH(QString, expected);
    QCOMPARE(describeAuthError(code, message, status), expected);
  }

  void failuresNameThemselves() {
    const AuthFailure failure(QStringLiteral("Sign-in failed. Please try again."));
    QCOMPARE(failure.text(), QStringLiteral("AuthFailure(Sign-in failed. Please try again.)"));
    QCOMPARE(failure.typeName(), QStringLiteral("AuthFailure"));
    const NoAccountFailure none;
    QCOMPARE(none.message(), QStringLiteral("No account uses this email yet."));
    QCOMPARE(none.typeName(), QStringLiteral("NoAccountFailure"));
    const AuthFailure& asBase = none;
    QCOMPARE(asBase.text(), QStringLiteral("AuthFailure(No account uses this email yet.)"));
  }

  void usersCompareByIdAndEmail() {
    const AuthUser same{QStringLiteral("u-1"), QStringLiteral("ada@example.com")};
    const AuthUser otherMail{QStringLiteral("u-1"), QStringLiteral("ada@example.org")};
    QVERIFY(kAda == same);
    QCOMPARE(qHash(kAda), qHash(same));
    QVERIFY(!(kAda == otherMail));
    QVERIFY(!(kAda == kGrace));
  }

  // Failures of the backend, over real sockets, as the user is told of them.
  void failuresReachTheCallerAsAuthFailure_data() {
    QTest::addColumn<Step>("step");
    QTest::addColumn<QString>("faultPath");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("resendSeconds");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("message");
    const int noFault = -1;

    QTest::newRow("sign-in without an account")
        << Step::signIn << QString() << noFault << 0 << "nobody@example.com"
        << "NoAccountFailure"
        << "No account uses this email yet.";
    QTest::newRow("sign-up to a malformed address")
        << Step::signUp << QString() << noFault << 0 << "not-an-address"
        << "AuthFailure" << kEmailText;
    QTest::newRow("wrong code") << Step::verifyWrong << QString() << noFault << 0
                                << "ada@example.com"
                                << "AuthFailure" << kWrongCodeText;
    QTest::newRow("second code too soon")
        << Step::verifyAfterSend << QString() << noFault << 37 << "ada@example.com"
        << "AuthFailure"
        << "Please wait 37 seconds, then try again.";
    QTest::newRow("rate limited") << Step::signIn << "/auth/v1/otp"
                                  << int(BackendFault::rateLimited) << 0 << "ada@example.com"
                                  << "AuthFailure" << kTooManyText;
    QTest::newRow("server error") << Step::signIn << "/auth/v1/otp"
                                  << int(BackendFault::serverError) << 0 << "ada@example.com"
                                  << "AuthFailure" << kFailedText;
    QTest::newRow("connection dropped")
        << Step::signIn << "/auth/v1/otp" << int(BackendFault::reset) << 0 << "ada@example.com"
        << "AuthFailure" << kCouldNotConnectMessage;
    QTest::newRow("no answer") << Step::verifyWrong << "/auth/v1/verify"
                               << int(BackendFault::timeout) << 0 << "ada@example.com"
                               << "AuthFailure" << kCouldNotConnectMessage;
    QTest::newRow("garbled answer") << Step::verifyWrong << "/auth/v1/verify"
                                    << int(BackendFault::malformedJson) << 0 << "ada@example.com"
                                    << "AuthFailure" << kCouldNotConnectMessage;
  }

  void failuresReachTheCallerAsAuthFailure() {
    QFETCH(Step, step);
    QFETCH(QString, faultPath);
    QFETCH(int, fault);
    QFETCH(int, resendSeconds);
    QFETCH(QString, email);
    QFETCH(QString, type);
    QFETCH(QString, message);

    BackendPeer peer;
    QVERIFY(peer.listen());
    ManualClock clock;
    peer.setClock(clock.function());
    peer.createUser(QStringLiteral("ada@example.com"));
    peer.setCodeResendInterval(std::chrono::seconds(resendSeconds));
    SessionTestStore store;
    auto tuning = tuningFor(clock);
    tuning.requestTimeout = 400ms;
    const BackendConnection connection =
        tavisor::waitFor(connectBackend(configFor(peer), &store, tuning), 5000ms);
    QVERIFY(connection.connected());
    AuthService& auth = *connection.authService;

    if (step == Step::verifyAfterSend)
      QVERIFY(!failureOf(auth.sendCode(email)));
    if (fault >= 0)
      peer.setFault(faultPath, BackendFault(fault));

    std::exception_ptr failure;
    switch (step) {
      case Step::signIn:
      case Step::verifyAfterSend:
        failure = failureOf(auth.sendCode(email));
        break;
      case Step::signUp:
        failure = failureOf(auth.sendCode(email, 16, true));
        break;
      case Step::verifyWrong:
        failure = failureOf(auth.verifyCode(QStringLiteral("nope"), email));
        break;
    }
    QVERIFY(failure);
    QCOMPARE(typeNameOf(failure), type);
    try {
      std::rethrow_exception(failure);
    } catch (const AuthFailure& shown) {
      QCOMPARE(shown.message(), message);
    } catch (...) {
      QFAIL(qPrintable(describeFailure(failure)));
    }
    QVERIFY(!auth.currentUser().has_value());
    QVERIFY(!store.value().has_value());
  }

  void signOutEndsTheSessionHereWhateverTheService_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("warned");
    QTest::newRow("revoked") << -1 << false;
    QTest::newRow("connection dropped") << int(BackendFault::reset) << true;
    QTest::newRow("no answer") << int(BackendFault::timeout) << true;
    QTest::newRow("server error") << int(BackendFault::serverError) << true;
    QTest::newRow("session unknown there") << int(BackendFault::unauthorized) << false;
  }

  // The session ends on this device at once; the service is asked to revoke it afterwards,
  // and when it cannot, that is one warning and no failure of the caller's.
  void signOutEndsTheSessionHereWhateverTheService() {
    QFETCH(int, fault);
    QFETCH(bool, warned);
    BackendPeer peer;
    QVERIFY(peer.listen());
    ManualClock clock;
    peer.setClock(clock.function());
    const QString adaId = peer.createUser(QStringLiteral("ada@example.com"));
    SessionTestStore store;
    auto tuning = tuningFor(clock);
    tuning.requestTimeout = 300ms;
    tuning.revokeTimeout = 300ms;
    const BackendConnection connection =
        tavisor::waitFor(connectBackend(configFor(peer), &store, tuning), 5000ms);
    AuthService& auth = *connection.authService;
    const QString email = QStringLiteral("ada@example.com");
    QVERIFY(!failureOf(auth.sendCode(email)));
    QVERIFY(!failureOf(auth.verifyCode(peer.lastCodeFor(email), email)));
    QCOMPARE(peer.sessionCount(adaId), 1);
    if (fault >= 0)
      peer.setFault(QStringLiteral("/auth/v1/logout"), BackendFault(fault));
    ProviderScope scope({authServiceProvider.overrideWithValue(connection.authService)});
    PublishedUsers published(scope);

    LogCapture logs;
    const auto failure = failureOf(auth.signOut());
    QVERIFY2(!failure, qPrintable(describeFailure(failure)));
    QVERIFY(!auth.currentUser().has_value());
    QVERIFY(!store.value().has_value());
    QTRY_COMPARE(userTexts(published.values),
                 (QStringList{userText(AuthUser{adaId, email}), QStringLiteral("none")}));

    QTRY_VERIFY(!peer.journalFor(QStringLiteral("/auth/v1/logout")).isEmpty());
    const QString warning = QStringLiteral("could not end the session on the server: ");
    if (warned) {
      QTRY_COMPARE(logs.lines(LogLevel::warn).size(), 1);
      QVERIFY2(logs.lines(LogLevel::warn).front().contains(warning),
               qPrintable(logs.lines(LogLevel::warn).front()));
    } else {
      if (fault < 0)
        QTRY_COMPARE(peer.sessionCount(adaId), 0);
      QTest::qWait(50);
      QCOMPARE(logs.lines(LogLevel::warn), QStringList());
    }
  }

  void creationTimeAsTheServiceWritesIt_data() {
    QTest::addColumn<QString>("createdAt");
    QTest::addColumn<QDateTime>("expected");
    const QDateTime at(QDate(2024, 5, 1), QTime(10, 0, 0, 123), QTimeZone::utc());
    QTest::newRow("microseconds, Z") << "2024-05-01T10:00:00.123456Z" << at;
    QTest::newRow("offset") << "2024-05-01T12:00:00.123+02:00" << at;
    QTest::newRow("missing") << QString() << QDateTime();
    QTest::newRow("not a time") << "yesterday" << QDateTime();
  }

  void creationTimeAsTheServiceWritesIt() {
    QFETCH(QString, createdAt);
    QFETCH(QDateTime, expected);
    nlohmann::ordered_json json = {{"id", "u-1"}, {"email", "ada@example.com"}};
    if (!createdAt.isNull())
      json["created_at"] = createdAt.toStdString();
    const AuthUser user = AuthUser::fromUser(User::fromJson(json));
    QCOMPARE(user, kAda);
    QCOMPARE(user.createdAt.has_value(), expected.isValid());
    if (expected.isValid())
      QCOMPARE(user.createdAt->toUTC(), expected);
  }

  void withoutServiceTheUserIsNoneOnce() {
    ProviderScope scope;
    PublishedUsers published(scope);
    QCOMPARE(userTexts(published.values), QStringList{QStringLiteral("none")});
  }

  void publishesTheUserThenOnlyRealChanges() {
    auto service = std::make_shared<FakeAuthService>(kAda);
    ProviderScope scope({authServiceProvider.overrideWithValue(service)});
    PublishedUsers published(scope);
    QCOMPARE(userTexts(published.values), QStringList{userText(kAda)});

    service->announce(kAda);  // a replay or a token refresh
    service->announce(kAda);
    service->announce(kGrace);
    service->announce(kGrace);
    service->announce(std::nullopt);
    service->announce(std::nullopt);
    service->announce(kAda);
    QCOMPARE(userTexts(published.values), (QStringList{userText(kAda), userText(kGrace),
                                                       QStringLiteral("none"), userText(kAda)}));
  }

  void signedOutServicePublishesNoneThenTheSignIn() {
    auto service = std::make_shared<FakeAuthService>();
    ProviderScope scope({authServiceProvider.overrideWithValue(service)});
    PublishedUsers published(scope);
    service->announce(std::nullopt);
    service->announce(kGrace);
    QCOMPARE(userTexts(published.values), (QStringList{QStringLiteral("none"), userText(kGrace)}));
  }

  void startsAgainWhenTheServiceChanges() {
    auto first = std::make_shared<FakeAuthService>(kAda);
    auto second = std::make_shared<FakeAuthService>(kGrace);
    auto current = std::make_shared<std::shared_ptr<AuthService>>(first);
    ProviderScope scope({authServiceProvider.overrideWith([current](Ref) { return *current; })});
    PublishedUsers published(scope);
    QVERIFY(first->listened());

    *current = second;
    scope.invalidate(authServiceProvider);
    QTRY_COMPARE(userTexts(published.values), (QStringList{userText(kAda), userText(kGrace)}));
    QVERIFY(!first->listened());
    first->announce(std::nullopt);  // the old service no longer counts
    second->announce(kGrace);
    QCOMPARE(userTexts(published.values), (QStringList{userText(kAda), userText(kGrace)}));
  }

  void sessionItemReadsWritesAndRemoves() {
    SessionTestStore store;
    SecureSessionStorage storage(&store);
    QCOMPARE(tavisor::waitFor(storage.contains()), false);
    QCOMPARE(tavisor::waitFor(storage.read()), std::optional<QString>());

    tavisor::waitFor(storage.write(QStringLiteral("{\"a\":1}")));
    tavisor::waitFor(storage.write(QStringLiteral("{\"a\":2}")));
    QCOMPARE(store.value(), std::optional<QString>(QStringLiteral("{\"a\":2}")));
    QCOMPARE(tavisor::waitFor(storage.contains()), true);
    QCOMPARE(tavisor::waitFor(storage.read()), std::optional<QString>(QStringLiteral("{\"a\":2}")));

    tavisor::waitFor(storage.remove());
    QCOMPARE(store.value(), std::optional<QString>());
    QCOMPARE(tavisor::waitFor(storage.contains()), false);
    tavisor::waitFor(storage.remove());  // nothing left to remove is fine
  }

  // The client asks whether a session is stored and then reads it: one trip to the keychain,
  // which may be slow to answer; what comes after that asks the keychain again.
  void whetherAndWhatIsStoredTakeOneTripToTheKeychain() {
    struct CountingStore : SessionTestStore {
      using SessionTestStore::SessionTestStore;
      QCoro::Task<std::optional<QString>> read() override {
        ++reads;
        co_return co_await SessionTestStore::read();
      }
      int reads = 0;
    } store(QStringLiteral("{\"a\":1}"));
    SecureSessionStorage storage(&store);
    QVERIFY(tavisor::waitFor(storage.contains()));
    QCOMPARE(tavisor::waitFor(storage.read()), std::optional<QString>(QStringLiteral("{\"a\":1}")));
    QCOMPARE(store.reads, 1);
    QCOMPARE(tavisor::waitFor(storage.read()), std::optional<QString>(QStringLiteral("{\"a\":1}")));
    QCOMPARE(store.reads, 2);
    // A write between the two is read back, not what was there before it.
    QVERIFY(tavisor::waitFor(storage.contains()));
    tavisor::waitFor(storage.write(QStringLiteral("{\"a\":2}")));
    QCOMPARE(tavisor::waitFor(storage.read()), std::optional<QString>(QStringLiteral("{\"a\":2}")));
    QCOMPARE(store.reads, 4);
  }

  // The preferences name, in the clear, the account whose session the keychain holds, so
  // that the next start can draw it signed in at once; never the session itself, and only
  // while the keychain really holds one.
  void theKeptSessionsAccountIsNamedInThePreferences() {
    const QString ada =
        QStringLiteral(R"({"access_token":"secret","user":{"email":"ada@example.com"}})");
    const QString grace =
        QStringLiteral(R"({"access_token":"other","user":{"email":"grace@example.com"}})");
    auto preferences = Preferences::inMemory({});
    const QString key = SecureSessionStorage::keptAccountKey;
    SessionTestStore store;
    SecureSessionStorage storage(&store, preferences.get());
    tavisor::waitFor(storage.write(ada));
    QCOMPARE(preferences->getString(key),
             std::optional<QString>(QStringLiteral("ada@example.com")));
    for (const QString& k : preferences->keys())
      QVERIFY2(!preferences->getString(k).value_or(QString()).contains(QLatin1String("secret")),
               qPrintable(k));
    tavisor::waitFor(storage.remove());
    QCOMPARE(preferences->getString(key), std::optional<QString>());

    // A session found in the keychain names its account too (one kept before the name was);
    // a keychain found empty leaves no name behind.
    SessionTestStore earlier(grace);
    SecureSessionStorage found(&earlier, preferences.get());
    QCOMPARE(tavisor::waitFor(found.read()), std::optional<QString>(grace));
    QCOMPARE(preferences->getString(key),
             std::optional<QString>(QStringLiteral("grace@example.com")));
    tavisor::waitFor(earlier.remove());  // gone from the keychain behind the program's back
    QCOMPARE(tavisor::waitFor(found.read()), std::optional<QString>());
    QCOMPARE(preferences->getString(key), std::optional<QString>());

    // Where no keychain keeps anything, no start will find the session: nothing is named.
    store.setFailure(QStringLiteral("NoBackendAvailable"));
    testing::LogCapture quiet;
    tavisor::waitFor(storage.write(ada));
    QCOMPARE(preferences->getString(key), std::optional<QString>());
  }

  void sessionItemFailuresPassOnToTheClient() {
    SessionTestStore store(QStringLiteral("{\"kept\":true}"));
    SecureSessionStorage storage(&store);
    store.setFailure(QStringLiteral("AccessDenied"));
    QCOMPARE(typeNameOf(failureOf(storage.write(QStringLiteral("{}")))),
             QStringLiteral("SecureStorageException"));
    QCOMPARE(typeNameOf(failureOf(storage.remove())), QStringLiteral("SecureStorageException"));
    QCOMPARE(typeNameOf(failureOf(storage.contains())), QStringLiteral("SecureStorageException"));
    store.setFailure(std::nullopt);
    QCOMPARE(store.value(), std::optional<QString>(QStringLiteral("{\"kept\":true}")));
  }

  void sessionLivesInTheApplicationsKeychainItem() {
    const auto store = makeSessionKeychainStore();
    const auto* keychain = dynamic_cast<const KeychainSecureStore*>(store.get());
    QVERIFY(keychain);
    QCOMPARE(keychain->service(), QStringLiteral("io.pemro.tavisor"));
    QCOMPARE(keychain->key(), QStringLiteral("tavisor.supabase.session"));
  }
};

QTEST_GUILESS_MAIN(AuthServiceTest)
#include "auth_service_test.moc"
