// What this device keeps for one account (the dictations, the learned suggestions, the
// dictionary's offline changes) stays with that account: the next user sees and sends none
// of it, however the first one left, and a session the server ends clears it as a sign-out.

#include "features/state/dashboard/sign_out.h"

#include "core/speech/asr_provider.h"
#include "features/state/account/settings_store.h"
#include "features/state/dictionary/vocabulary.h"
#include "features/state/history/history_notifier.h"
#include "features/state/personalization/word_suggestions.h"
#include "src/features/settings/account_harness.h"
#include "support/log_capture.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kAda = QStringLiteral("ada@example.com");
const QString kBob = QStringLiteral("bob@example.com");
const QString kVocabularyPath = QStringLiteral("/rest/v1/vocabulary");

template <typename P>
auto loaded(ProviderScope& scope, const P& provider) {
  return tavisor::waitFor(awaited(scope.future(provider)), 10s);
}

QStringList historyTexts(ProviderScope& scope) {
  QStringList texts;
  for (const HistoryEntry& entry : loaded(scope, historyProvider))
    texts << entry.text();
  return texts;
}

QStringList suggestedWords(ProviderScope& scope) {
  QStringList words;
  for (const WordSuggestion& suggestion : scope.read(wordSuggestionsProvider))
    words << suggestion.word;
  return words;
}

QStringList termsOf(ProviderScope& scope) {
  QStringList terms;
  for (const VocabularyTerm& term : loaded(scope, vocabularyProvider))
    terms << term.term();
  return terms;
}

QStringList liveTermsOf(BackendPeer& peer, const QString& userId) {
  QStringList terms;
  for (const Json& row : peer.rowsOf(QStringLiteral("vocabulary"), userId)) {
    if (row["deleted_at"].is_null())
      terms << QString::fromStdString(row["term"].get<std::string>());
  }
  return terms;
}

// A device with Ada signed in: a kept dictation, a name she keeps saying, a cached change of
// her settings, and a dictionary term added while the backend was out of reach.
struct AdasDevice {
  AdasDevice() {
    history = dir.filePath(QStringLiteral("history.json"));
    h.extra = {historyStoreProvider.overrideWithValue(std::make_shared<FileHistoryStore>(history))};
    h.makeScope();
    tavisor::waitFor(h.preferences->setString(HistoryRetentionSetting::preferenceKey,
                                              nameOf(HistoryRetention::forever_)));
    // The root of the application keeps the dictionary loaded.
    dictionary =
        h.scope->listen(vocabularyProvider, [](const AsyncValue<QList<VocabularyTerm>>&) {});
    ada = h.signIn(kAda);
    auto& scope = *h.scope;
    loaded(scope, historyProvider);
    QVERIFY(!runTask(scope.notifier(historyProvider).add(QStringLiteral("Dear Lumen, hi."))));
    for (int i = 0; i < 3; ++i)
      QVERIFY(
          !runTask(scope.notifier(wordSuggestionsProvider).observe(QStringLiteral("Hi Lumen"))));
    loaded(scope, accountSettingsProvider);
    QVERIFY(
        !runTask(scope.notifier(accountSettingsProvider).setCleanupStyle(CleanupStyle::polished)));
    termsOf(scope);
    h.peer.setFault(kVocabularyPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(scope.notifier(vocabularyProvider).add(QStringLiteral("Ada's term"))));
    }
    h.peer.clearFaults();
    QCOMPARE(historyTexts(scope), QStringList{QStringLiteral("Dear Lumen, hi.")});
    QCOMPARE(suggestedWords(scope), QStringList{QStringLiteral("Lumen")});
    QVERIFY(h.preferences->containsKey(Vocabulary::pendingKey));
  }

  // The server no longer takes Ada's session; the next refresh is refused.
  void serverEndsTheSession() {
    h.peer.revokeSessions(ada);
    LogCapture quiet;
    QVERIFY(failureOf(h.connection.client->auth().refreshSession()));
    h.waitForUser(QString());
  }

  QTemporaryDir dir;
  QString history;
  AccountHarness h;
  Subscription dictionary;
  QString ada;
};

}  // namespace

class AccountChangeTest : public QObject {
  Q_OBJECT

 private slots:
  void theNextUserGetsNothingOfThePreviousOne_data() {
    QTest::addColumn<bool>("sessionEndedByServer");
    QTest::newRow("signed in over the previous user") << false;
    QTest::newRow("after the server ended the previous session") << true;
  }
  void theNextUserGetsNothingOfThePreviousOne() {
    QFETCH(bool, sessionEndedByServer);
    AdasDevice device;
    AccountHarness& h = device.h;
    if (sessionEndedByServer)
      device.serverEndsTheSession();
    const QString bob = h.signIn(kBob);
    auto& scope = *h.scope;

    QCOMPARE(historyTexts(scope), QStringList());
    QVERIFY(!QFile::exists(device.history));
    QCOMPARE(suggestedWords(scope), QStringList());
    // Bob's dictations count from nothing: twice more is not yet three times.
    for (int i = 0; i < 2; ++i)
      QVERIFY(
          !runTask(scope.notifier(wordSuggestionsProvider).observe(QStringLiteral("Hi Lumen"))));
    QCOMPARE(suggestedWords(scope), QStringList());
    QVERIFY(!runTask(scope.notifier(historyProvider).add(QStringLiteral("Bob's words"))));
    QCOMPARE(historyTexts(scope), QStringList{QStringLiteral("Bob's words")});

    // Ada's offline term stays hers: it never reaches Bob's dictionary, nor his list.
    QVERIFY(!runTask(scope.notifier(vocabularyProvider).flush()));
    QCOMPARE(liveTermsOf(h.peer, bob), QStringList());
    QTRY_COMPARE(termsOf(scope), QStringList());
    QCOMPARE(h.preferences->getString(Vocabulary::ownerKey), std::optional<QString>(bob));
  }

  // Ada's access token still looks good here, but the service has ended her session: the
  // first refused dictation finds that out, and the session ends here as a sign-out would.
  void aSessionTheServerEndedEndsHereAsASignOut() {
    AdasDevice device;
    AccountHarness& h = device.h;
    const Subscription watcher = forgetAccountWhenSessionEnds(*h.scope);
    h.peer.setFunctionsCheckSession(true);
    h.peer.revokeSessions(device.ada);

    LogCapture quiet;
    try {
      tavisor::waitFor(h.backend->fetchDictationGrant(), 10s);
      QFAIL("the grant of an ended session");
    } catch (const AsrException& error) {
      QCOMPARE(error.kind(), AsrFailure::unauthorized);
    }
    h.waitForUser(QString());
    QVERIFY(!h.session.value().has_value());
    auto& scope = *h.scope;
    QTRY_VERIFY(!QFile::exists(device.history));
    QTRY_VERIFY(!h.preferences->containsKey(AccountSettingsNotifier::cacheKey));
    for (const QString& key : {AccountSettingsNotifier::pendingKey, WordSuggestions::countsKey,
                               WordSuggestions::dismissedKey})
      QVERIFY2(!h.preferences->containsKey(key), qPrintable(key));
    QCOMPARE(suggestedWords(scope), QStringList());

    // Nothing of it comes back at the next start.
    h.restart();
    QVERIFY(!h.connection.authService->currentUser());
  }

  // Ada's session was ended by the server while the program was not running: the start
  // finds it refused, and clears as a sign-out does, though nobody was ever signed in.
  void aSessionRefusedAtStartClearsThisDevice() {
    AdasDevice device;
    AccountHarness& h = device.h;
    h.peer.revokeSessions(device.ada);
    h.clock.now = h.clock.now.addSecs(2 * 3600);  // the next start must refresh
    {
      LogCapture quiet;
      h.restart();
    }
    QVERIFY(h.connection.storedSessionRefused);
    QVERIFY(!h.connection.authService->currentUser());
    const Subscription watcher =
        forgetAccountWhenSessionEnds(*h.scope, h.connection.storedSessionRefused);
    QTRY_VERIFY(!QFile::exists(device.history));
    QTRY_VERIFY(!h.preferences->containsKey(AccountSettingsNotifier::cacheKey));
    QVERIFY(!h.preferences->containsKey(WordSuggestions::countsKey));
  }
};

QTEST_GUILESS_MAIN(AccountChangeTest)
#include "account_change_test.moc"
