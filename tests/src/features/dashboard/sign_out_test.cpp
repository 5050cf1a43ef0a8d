// Signing out: at once on this device, whatever the network does, and nothing of the
// account is left behind on disk.

#include "features/dashboard/sign_out.h"

#include "../auth/auth_fixture.h"
#include "core/account/account_settings.h"
#include "core/preferences_provider.h"
#include "features/dashboard/dashboard_data.h"
#include "features/history/history_notifier.h"
#include "features/history/history_store.h"
#include "features/personalization/word_suggestions.h"
#include "features/settings/settings_store.h"
#include "support/log_capture.h"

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
    auto peer = std::make_unique<BackendPeer>();
    QVERIFY(peer->listen());
    ManualClock clock;
    peer->setClock(clock.function());
    const QString adaId = peer->createUser(kAda);
    SessionTestStore session;
    const BackendConnection connection = connectTo(*peer, session, clock);
    QVERIFY(!failureOf(connection.authService->sendCode(kAda)));
    QVERIFY(!failureOf(connection.authService->verifyCode(peer->lastCodeFor(kAda), kAda)));

    QTemporaryDir folder;
    const QString historyFile = folder.filePath(QStringLiteral("history.json"));
    auto preferences = Preferences::inMemory(keptFor(adaId));
    ProviderScope scope(
        {preferencesProvider.overrideWithValue(preferences.get()),
         authServiceProvider.overrideWithValue(connection.authService),
         historyStoreProvider.overrideWithValue(std::make_shared<FileHistoryStore>(historyFile))});
    PublishedUsers published(scope);
    QTRY_COMPARE(userTexts(published.values), QStringList{adaId + QLatin1Char('/') + kAda});
    QVERIFY(!failureOf(scope.notifier(historyProvider).add(QStringLiteral("Dear Lumen, hi."))));
    QVERIFY(QFile::exists(historyFile));
    QCOMPARE(scope.read(settingsProvider).cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(scope.read(wordSuggestionsProvider).size(), 1);

    peer.reset();  // the backend is gone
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
