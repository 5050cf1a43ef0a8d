// Signing out: at once on this device, whatever the network does, and nothing of the
// account is left behind on disk.

#include "features/state/dashboard/sign_out.h"

#include "../auth/auth_fixture.h"
#include "core/account/account_settings.h"
#include "core/preferences_provider.h"
#include "features/state/account/settings_store.h"
#include "features/state/dashboard/dashboard_data.h"
#include "features/state/history/history_notifier.h"
#include "features/state/history/history_store.h"
#include "features/state/personalization/word_suggestions.h"
#include "support/log_capture.h"

#include <async/wait.h>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

const QString kAda = QStringLiteral("ada@example.com");

// What this device keeps of an account: a kept dictation, learned suggestions and cached
// settings with a change still to be sent.
QMap<QString, PreferenceValue> keptFor(const QString& userId) {
  return {
      {QStringLiteral("settings.historyRetention"), QStringLiteral("forever")},
      {QStringLiteral("settings.owner"), userId},
      {HistoryNotifier::ownerKey, userId},
      {WordSuggestions::ownerKey, userId},
      {QStringLiteral("settings.cache"),
       AccountSettings().withCleanupStyle(CleanupStyle::polished).encode()},
      {QStringLiteral("settings.pending"), QStringLiteral("{\"cleanup_style\":\"polished\"}")},
      {WordSuggestions::countsKey, QStringLiteral("{\"Lumen\":4}")},
      {WordSuggestions::dismissedKey, QStringList{QStringLiteral("orbit")}},
  };
}

// A history whose file cannot be removed.
class StuckHistoryStore : public HistoryStore {
 public:
  QCoro::Task<QList<HistoryEntry>> load() override { co_return QList<HistoryEntry>(); }
  QCoro::Task<void> save(QList<HistoryEntry>) override { co_return; }
  QCoro::Task<void> clear() override {
    throw FileSystemException(QStringLiteral("read-only"));
    co_return;
  }
};

// Ada signed in through start-up's connection to the backend peer.
struct AdaSignedIn {
  explicit AdaSignedIn(Preferences* preferences = nullptr,
                       std::chrono::milliseconds revokeTimeout = SupabaseOptions().revokeTimeout)
      : peer(std::make_unique<BackendPeer>()) {
    QVERIFY(peer->listen());
    peer->setClock(clock.function());
    adaId = peer->createUser(kAda);
    connection = connectTo(*peer, session, clock, preferences, revokeTimeout);
    QVERIFY(!failureOf(connection.authService->sendCode(kAda)));
    QVERIFY(!failureOf(connection.authService->verifyCode(peer->lastCodeFor(kAda), kAda)));
  }

  // A scope over the connection, the preferences and a history store.
  std::unique_ptr<ProviderScope> scopeOver(Preferences* preferences,
                                           std::shared_ptr<HistoryStore> history) const {
    return std::make_unique<ProviderScope>(
        std::vector<Override>{preferencesProvider.overrideWithValue(preferences),
                              authServiceProvider.overrideWithValue(connection.authService),
                              historyStoreProvider.overrideWithValue(std::move(history))});
  }

  std::unique_ptr<BackendPeer> peer;
  ManualClock clock;
  QString adaId;
  SessionTestStore session;
  BackendConnection connection;
};

void expectNothingKept(const Preferences& preferences, const QString& ownerId) {
  for (const QString& key : {QStringLiteral("settings.cache"), QStringLiteral("settings.pending"),
                             WordSuggestions::countsKey, WordSuggestions::dismissedKey}) {
    QVERIFY2(!preferences.containsKey(key), qPrintable(key));
  }
  // The owner stays, so the same user's next sign-in needs no second discard.
  QCOMPARE(preferences.getString(QStringLiteral("settings.owner")), std::optional(ownerId));
}

}  // namespace

class SignOutTest : public QObject {
  Q_OBJECT

 private slots:
  void signsOutAndClearsWithTheBackendDown() {
    AdaSignedIn ada;
    const QString adaId = ada.adaId;
    const BackendConnection& connection = ada.connection;
    SessionTestStore& session = ada.session;
    QTemporaryDir folder;
    const QString historyFile = folder.filePath(QStringLiteral("history.json"));
    auto preferences = Preferences::inMemory(keptFor(adaId));
    auto scopeHolder =
        ada.scopeOver(preferences.get(), std::make_shared<FileHistoryStore>(historyFile));
    ProviderScope& scope = *scopeHolder;
    PublishedUsers published(scope);
    QTRY_COMPARE(userTexts(published.values), QStringList{adaId + QLatin1Char('/') + kAda});
    QVERIFY(!failureOf(scope.notifier(historyProvider).add(QStringLiteral("Dear Lumen, hi."))));
    QVERIFY(QFile::exists(historyFile));
    QCOMPARE(scope.read(settingsProvider).cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(scope.read(wordSuggestionsProvider).size(), 1);

    ada.peer.reset();  // the backend is gone
    LogCapture logs;
    const auto failure = failureOf(signOut(scope));
    QVERIFY2(!failure, qPrintable(describeFailure(failure)));

    QVERIFY(!connection.authService->currentUser());
    QVERIFY(!session.value());
    QTRY_COMPARE(userTexts(published.values),
                 (QStringList{adaId + QLatin1Char('/') + kAda, QStringLiteral("none")}));
    QVERIFY(!QFile::exists(historyFile));
    QVERIFY(scope.read(historyProvider).value().isEmpty());
    expectNothingKept(*preferences, adaId);
    QCOMPARE(scope.read(wordSuggestionsProvider), QList<WordSuggestion>());
    QCOMPARE(scope.read(settingsProvider), AccountSettings());
    QCOMPARE(scope.read(dashboardDataProvider), DashboardData::signedOut());

    // The server could not be told: that, and only that, is one warning.
    QTRY_COMPARE(logs.lines(LogLevel::warn).size(), 1);
    QVERIFY2(logs.lines(LogLevel::warn)
                 .front()
                 .contains(QStringLiteral("[auth] could not end the session on the server: ")),
             qPrintable(logs.lines(LogLevel::warn).front()));
  }

  // A quit while the server is being asked must find nothing of the user left on disk, so
  // the device is cleared before the request goes out, and sign-out does not wait for it.
  void theDeviceIsClearBeforeTheServerIsAsked() {
    AdaSignedIn ada(nullptr, 300ms);
    BackendPeer& peer = *ada.peer;
    SessionTestStore& session = ada.session;
    QTemporaryDir folder;
    const QString historyFile = folder.filePath(QStringLiteral("history.json"));
    const QString preferencesFile = folder.filePath(QStringLiteral("preferences.json"));
    auto preferences = tavisor::waitFor(Preferences::open(preferencesFile));
    for (const auto& [key, value] : keptFor(ada.adaId).asKeyValueRange())
      QVERIFY(tavisor::waitFor(preferences->set(key, value)));
    auto scopeHolder =
        ada.scopeOver(preferences.get(), std::make_shared<FileHistoryStore>(historyFile));
    ProviderScope& scope = *scopeHolder;
    QVERIFY(!failureOf(scope.notifier(historyProvider).add(QStringLiteral("Dear Lumen, hi."))));
    QVERIFY(QFile::exists(historyFile));

    // What a quit at the moment the server is asked would leave behind.
    peer.setFault(QStringLiteral("/auth/v1/logout"), BackendFault::timeout);
    QStringList leftOnDisk;
    bool asked = false;
    QObject::connect(&peer, &BackendPeer::requestReceived, &peer, [&](const PeerRequest& request) {
      if (request.decodedPath() != QLatin1String("/auth/v1/logout"))
        return;
      asked = true;
      if (QFile::exists(historyFile))
        leftOnDisk << QStringLiteral("history");
      if (session.value())
        leftOnDisk << QStringLiteral("session");
      QFile file(preferencesFile);
      const QByteArray stored = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
      for (const QString& key :
           {QStringLiteral("settings.cache"), QStringLiteral("settings.pending"),
            WordSuggestions::countsKey, WordSuggestions::dismissedKey}) {
        if (stored.contains(key.toUtf8()))
          leftOnDisk << key;
      }
    });

    LogCapture logs;
    const auto failure = failureOf(signOut(scope));
    QVERIFY2(!failure, qPrintable(describeFailure(failure)));
    QVERIFY(!ada.connection.authService->currentUser());
    // Sign-out did not wait for the server's answer.
    QVERIFY(logs.lines(LogLevel::warn).isEmpty());
    QTRY_VERIFY(asked);
    QCOMPARE(leftOnDisk, QStringList());
    // The server never answers; the request ends at its own limit, with one warning.
    QTRY_COMPARE(logs.lines(LogLevel::warn),
                 QStringList{QStringLiteral(
                     "WARN  [auth] could not end the session on the server: TimeoutException")});
  }

  // The keychain would not delete the session: the user is told, and the next start does
  // not sign them back in, even where the server could not be told either.
  void aSessionTheKeychainKeptIsToldAndNeverTakenUpAgain() {
    auto preferences = Preferences::inMemory();
    AdaSignedIn ada(preferences.get());
    const QString adaId = ada.adaId;
    BackendPeer& peer = *ada.peer;
    SessionTestStore& session = ada.session;
    for (const auto& [key, value] : keptFor(adaId).asKeyValueRange())
      QVERIFY(tavisor::waitFor(preferences->set(key, value)));
    {
      auto scopeHolder = ada.scopeOver(preferences.get(), std::make_shared<StuckHistoryStore>());
      // This run ends with the scope: nothing else holds its connection.
      const BackendConnection connection = std::exchange(ada.connection, {});
      ProviderScope& scope = *scopeHolder;
      peer.setFault(QStringLiteral("/auth/v1/logout"), BackendFault::reset);
      session.setFailure(QStringLiteral("AccessDenied"));
      LogCapture quiet;
      const auto failure = failureOf(signOut(scope));
      QCOMPARE(typeNameOf(failure), QStringLiteral("AuthFailure"));
      QCOMPARE(messageOf(failure), kSessionNotRemovedMessage);
      QVERIFY(!connection.authService->currentUser());
      expectNothingKept(*preferences, adaId);
      QTRY_VERIFY(!peer.journalFor(QStringLiteral("/auth/v1/logout")).isEmpty());
    }
    QVERIFY(session.value().has_value());
    QCOMPARE(peer.sessionCount(adaId), 1);  // still good on the server

    // The keychain answers again at the next start.
    session.setFailure(std::nullopt);
    LogCapture logs;
    const BackendConnection restarted = connectTo(peer, session, ada.clock, preferences.get());
    QVERIFY(!restarted.authService->currentUser());
    QVERIFY(!session.value().has_value());
    // A later sign-in is kept as ever.
    QVERIFY(!failureOf(restarted.authService->sendCode(kAda)));
    QVERIFY(!failureOf(restarted.authService->verifyCode(peer.lastCodeFor(kAda), kAda)));
    const BackendConnection again = connectTo(peer, session, ada.clock, preferences.get());
    QVERIFY((again.authService->currentUser() == AuthUser{adaId, kAda}));
  }

  void aFailedStepDoesNotKeepTheOthersFromClearing() {
    auto preferences = Preferences::inMemory(keptFor(QStringLiteral("u-1")));
    ProviderScope scope(
        {preferencesProvider.overrideWithValue(preferences.get()),
         historyStoreProvider.overrideWithValue(std::make_shared<StuckHistoryStore>())});
    const auto failure = failureOf(signOut(scope));
    QCOMPARE(typeNameOf(failure), QStringLiteral("FileSystemException"));
    expectNothingKept(*preferences, QStringLiteral("u-1"));
  }
};

QTEST_GUILESS_MAIN(SignOutTest)
#include "sign_out_test.moc"
