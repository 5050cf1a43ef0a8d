// The account settings kept offline and synced with the backend peer, and the chosen
// languages.

#include "core/network/network_watch.h"
#include "features/state/account/settings_store.h"
#include "features/state/history/history_notifier.h"

#include "account_harness.h"
#include "support/log_capture.h"

#include <QTemporaryDir>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Change = std::function<QCoro::Task<void>(AccountSettingsNotifier&)>;

// theSettersSendTheirColumns_data has columns of these two types, and QTest::addColumn needs a
// column's type known to Qt's metatype system. The macro specialises a Qt template, so both lines
// stand at global scope, outside the anonymous namespace.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Change)

namespace {

const QString kAda = QStringLiteral("ada@example.com");
const QString kBob = QStringLiteral("bob@example.com");
// Loads and updates of the settings both go to this path, so a fault set on it hits either kind
// and its journal holds both.
const QString kSettingsPath = QStringLiteral("/rest/v1/user_settings");

// Waits until the settings provider has a state, at most 5 seconds. Tests also call it with the
// result unused, to have the row loaded before their next step.
AccountSettingsState stateOf(ProviderScope& scope) {
  return tavisor::waitFor(awaited(scope.future(accountSettingsProvider)), 5s);
}

// The notifier belongs to the scope, so the reference must be taken again after restart() or
// makeScope(), which replace the scope.
AccountSettingsNotifier& settingsOf(ProviderScope& scope) {
  return scope.notifier(accountSettingsProvider);
}

// A user without a row gives a null Json, which columnOf tells apart with is_object().
Json rowOf(BackendPeer& peer, const QString& userId) {
  const Json rows = peer.rowsOf(QStringLiteral("user_settings"), userId);
  return rows.empty() ? Json() : rows.front();
}

// Gives the column as JSON text, so a string keeps its quotes: polished reads as "polished" with
// the quotes in it. A column that is null reads as null, while a missing row or column reads as
// (none), so the two cannot be confused.
std::string columnOf(BackendPeer& peer, const QString& userId, const char* column) {
  const Json row = rowOf(peer, userId);
  return row.is_object() && row.contains(column) ? row[column].dump() : std::string("(none)");
}

// The bodies of the updates the peer received, in order.
QList<Json> updatesSent(BackendPeer& peer) {
  QList<Json> bodies;
  for (const PeerRequest& request : peer.journalFor(kSettingsPath)) {
    // The loads are in the same journal; only the method tells an update from them.
    if (request.method == QByteArrayLiteral("PATCH"))
      bodies << request.json();
  }
  return bodies;
}

// Reads the store and not the notifier, so a test sees what a later start would find.
std::optional<QString> stored(AccountHarness& h, const QString& key) {
  return h.preferences->getString(key);
}

// The settings the program keeps for the next start.
std::optional<AccountSettings> cached(AccountHarness& h) {
  return AccountSettings::decode(stored(h, AccountSettingsNotifier::cacheKey));
}

// A notifier whose failed load is tried again after `first`, then after twice as long.
Override retryingAfter(std::chrono::milliseconds first) {
  // With 20ms the delays are 20 and 40 ms. With an hour no retry can fire while a test runs, so a
  // load that does succeed must come from the trigger under test.
  return accountSettingsProvider.overrideWith([first] {
    return std::make_unique<AccountSettingsNotifier>(
        AccountSettingsNotifier::RetryDelays{first, first * 2});
  });
}

// Keeps only lines with the settings tag, so that warnings from other parts of the program do not
// upset a comparison of the whole list.
QStringList settingsWarnings(const LogCapture& log) {
  QStringList lines = log.lines(LogLevel::warn);
  lines.removeIf([](const QString& line) { return !line.contains("[settings]"); });
  return lines;
}

// Replaces the row instead of adding one, since signing up normally makes a row already. Columns
// left out get what the peer gives a new row, such as null for default_target_language. The user
// id is written last, so it wins over one in the given columns.
void setRow(BackendPeer& peer, const QString& userId, const Json& columns) {
  Json row = columns;
  row["user_id"] = userId.toStdString();
  peer.removeRows(QStringLiteral("user_settings"), userId);
  peer.insertRow(QStringLiteral("user_settings"), row);
}

}  // namespace

// Each test builds its own harness, so no peer, store or session is shared between tests. They
// compare three places that can differ: the state shown by the scope, the text in the preferences,
// and the row at the peer. Faults make requests fail, while the gates of the held backend fix the
// order in which answers arrive. runTask returns the failure, so QVERIFY(!runTask(...)) demands
// that a task ends without one, even where the peer refuses the request.
class AccountSettingsSyncTest : public QObject {
  Q_OBJECT

 private slots:
  // The empty key list shows that reading the settings while signed out writes no owner, cache or
  // patch to the store.
  void signedOutShowsTheDefaultsAndTouchesNothing() {
    AccountHarness h;
    QCOMPARE(stateOf(*h.scope), AccountSettingsState());
    QCOMPARE(h.scope->read(settingsProvider), AccountSettings());
    QCOMPARE(h.preferences->keys(), QStringList());
    QCOMPARE(tavisor::waitFor(awaited(h.scope->future(languagesProvider))), QStringList());
  }

  void theFirstSignInLoadsTheRowAndCachesIt() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    // The row is set before stateOf, the first call here that asks for the settings, so the first
    // load already reads these values.
    setRow(h.peer, ada, Json{{"languages", {"ja", "en"}}, {"cleanup_style", "polished"}});
    const AccountSettingsState state = stateOf(*h.scope);
    QCOMPARE(state.pendingSync(), false);
    QCOMPARE(state.settings().languages(), QStringList({"ja", "en"}));
    QCOMPARE(state.settings().cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(stored(h, AccountSettingsNotifier::ownerKey), ada);
    QCOMPARE(cached(h), state.settings());
    QCOMPARE(h.scope->read(settingsProvider), state.settings());
    // The languages provider follows the settings asynchronously and may still be loading here,
    // hence the retry and the empty fallback.
    QTRY_COMPARE(h.scope->read(languagesProvider).valueOr({}), QStringList({"ja", "en"}));
  }

  void anOfflineChangeIsShownAtOnceAndSentLater() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    LogCapture log;
    // Set only after the load has succeeded, so the update alone meets the error.
    h.peer.setFault(kSettingsPath, BackendFault::serverError);
    // The setter ends without a failure although the peer answered with an error. The caller
    // learns of it from pendingSync(), and the change stays in the stored patch for a later flush.
    QVERIFY(!runTask(settingsOf(*h.scope).setCleanupStyle(CleanupStyle::polished)));
    AccountSettingsState state = stateOf(*h.scope);
    QVERIFY(state.pendingSync());
    QCOMPARE(state.settings().cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(cached(h)->cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(stored(h, AccountSettingsNotifier::pendingKey),
             QStringLiteral("{\"cleanup_style\":\"polished\"}"));
    QCOMPARE(log.lines(LogLevel::warn),
             QStringList({"WARN  [settings] settings not synced yet: PostgrestException"}));
    QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"light\""));

    // The network is back and the window gains focus.
    h.peer.clearFaults();
    // flush() sends the stored patch again. Once the peer has confirmed it, the pending key is
    // removed altogether, not left as an empty object.
    QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    state = stateOf(*h.scope);
    QVERIFY(!state.pendingSync());
    QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
  }

  // A change the account refuses for good (no row to change, or a refusal that is no
  // matter of time or sign-in) is dropped with one warning and said as not saved, instead
  // of being sent again at every flush.
  void aChangeRefusedForGoodIsDroppedAndSaid_data() {
    QTest::addColumn<bool>("noRow");
    QTest::newRow("200 without a row") << true;
    QTest::newRow("a column the table has not") << false;
  }
  // Both cases must end alike: not saved, nothing pending, one warning. Without a row the update
  // succeeds but changes nothing, so success alone does not count as confirmation.
  void aChangeRefusedForGoodIsDroppedAndSaid() {
    QFETCH(bool, noRow);
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    LogCapture log;
    if (noRow) {
      h.peer.removeRows(QStringLiteral("user_settings"), ada);
      QVERIFY(!runTask(settingsOf(*h.scope).setCleanupStyle(CleanupStyle::polished)));
    } else {
      // No setter writes an unknown column, so the patch is put straight into the store, from
      // where flush() picks it up.
      QVERIFY(tavisor::waitFor(h.preferences->setString(AccountSettingsNotifier::pendingKey,
                                                        QStringLiteral("{\"no_such\":1}"))));
      QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    }
    const AccountSettingsState state = stateOf(*h.scope);
    QVERIFY(state.notSaved());
    QVERIFY(!state.pendingSync());
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
    QCOMPARE(settingsWarnings(log),
             QStringList({"WARN  [settings] settings change refused; dropped"}));
    // Counts the updates before and after one more flush; an equal count shows that the dropped
    // change is not sent again.
    const qsizetype sent = updatesSent(h.peer).size();
    QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    QCOMPARE(updatesSent(h.peer).size(), sent);
  }

  // Here sent is the whole body of the one expected update, so a column too many fails as well as
  // one too few.
  void theSettersSendTheirColumns_data() {
    QTest::addColumn<Json>("row");  // the row before
    QTest::addColumn<Change>("change");
    QTest::addColumn<Json>("sent");
    // The row has ja and fr with fr as target. Setting the languages to ja alone takes the
    // target's language away, so the same update must set the target to null; otherwise the row
    // would name a target outside its languages.
    QTest::newRow("removing the default target clears it in the same patch")
        << Json{{"languages", {"ja", "fr"}}, {"default_target_language", "fr"}}
        << Change([](auto& n) { return n.setLanguages({"ja"}); })
        << Json{{"languages", {"ja"}}, {"default_target_language", nullptr}};
    // Here ja goes but the target fr stays in the list, so the update has no
    // default_target_language key.
    QTest::newRow("keeping the default target leaves it alone")
        << Json{{"languages", {"ja", "fr"}}, {"default_target_language", "fr"}}
        << Change([](auto& n) { return n.setLanguages({"fr"}); }) << Json{{"languages", {"fr"}}};
    QTest::newRow("target") << Json::object() << Change([](auto& n) {
      return n.setTargetLanguage(QStringLiteral("de"));
    }) << Json{{"default_target_language", "de"}};
    // No target is sent as an explicit null, because a column left out of an update keeps its old
    // value.
    QTest::newRow("no target") << Json{{"default_target_language", "de"}}
                               << Change([](auto& n) { return n.setTargetLanguage(std::nullopt); })
                               << Json{{"default_target_language", nullptr}};
    QTest::newRow("quality") << Json::object()
                             << Change([](auto& n) { return n.setQuality(CleanupQuality::high); })
                             << Json{{"llm_quality", "high"}};
    // The column is replaced as a whole, so the update carries the entire map. Setting ja to the
    // default removes its entry, and from ja polite and fr casual only fr casual is left to send.
    QTest::newRow("formality to default sends the rest of the map")
        << Json{{"formality", {{"ja", "polite"}, {"fr", "casual"}}}} << Change([](auto& n) {
             return n.setFormality(QStringLiteral("ja"), Formality::byDefault);
           })
        << Json{{"formality", {{"fr", "casual"}}}};
    // Json is an ordered_json, whose objects are equal only when their keys come in the same order
    // too. The expected maps must therefore list keys as the notifier writes them: de before fr
    // here, email before code in the next row.
    QTest::newRow("formality of a new language")
        << Json{{"formality", {{"fr", "casual"}}}}
        << Change([](auto& n) { return n.setFormality(QStringLiteral("de"), Formality::polite); })
        << Json{{"formality", {{"de", "polite"}, {"fr", "casual"}}}};
    QTest::newRow("tone sends the whole map")
        << Json{{"app_tones", {{"email", "casual"}}}}
        << Change([](auto& n) { return n.setTone(AppCategory::code, Tone::formal); })
        << Json{{"app_tones", {{"email", "casual"}, {"code", "formal"}}}};
  }
  void theSettersSendTheirColumns() {
    QFETCH(Json, row);
    QFETCH(Change, change);
    QFETCH(Json, sent);
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    setRow(h.peer, ada, row);
    stateOf(*h.scope);
    // Leaves only what the setter itself causes in the journal.
    h.peer.clearJournal();
    QVERIFY(!runTask(change(settingsOf(*h.scope))));
    const QList<Json> updates = updatesSent(h.peer);
    QCOMPARE(updates.size(), 1);
    QCOMPARE(updates.front(), sent);
    QVERIFY(!stateOf(*h.scope).pendingSync());
    // Parses the peer's text back, so that strings, maps and null are all compared as JSON values.
    for (const auto& [key, value] : sent.items())
      QCOMPARE(Json::parse(columnOf(h.peer, ada, key.c_str())), value);
  }

  // A confirmation may clear a pending value only if it is still the one that was sent. The patch
  // goes from high to standard while the first update waits; when high is confirmed, standard must
  // stay pending and be sent by its own update.
  void aValueChangedWhileItsUpdateRunsStaysPending() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    h.held->holdUpdates = true;
    // A QCoro task starts running at the call, so the setter gets as far as its gate without being
    // awaited, and the second can start while the first is still held.
    auto first = settingsOf(*h.scope).setQuality(CleanupQuality::high);
    QTRY_COMPARE(h.held->updateGates.size(), 1);
    auto second = settingsOf(*h.scope).setQuality(CleanupQuality::standard);
    QTRY_COMPARE(h.held->updateGates.size(), 2);
    HeldBackend::releaseFirst(h.held->updateGates);
    QTRY_COMPARE(columnOf(h.peer, ada, "llm_quality"), std::string("\"high\""));
    // The first success leaves the second value pending.
    QTRY_COMPARE(stored(h, AccountSettingsNotifier::pendingKey),
                 QStringLiteral("{\"llm_quality\":\"standard\"}"));
    QVERIFY(stateOf(*h.scope).pendingSync());
    // Now the second update gets through, and its value matches the pending one, so nothing is
    // left to sync.
    HeldBackend::releaseFirst(h.held->updateGates);
    QTRY_VERIFY(!stateOf(*h.scope).pendingSync());
    QCOMPARE(columnOf(h.peer, ada, "llm_quality"), std::string("\"standard\""));
    QCOMPARE(stateOf(*h.scope).settings().llmQuality(), CleanupQuality::standard);
  }

  void theCacheShowsAtOnceAndThePatchWaitsForTheNetwork() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    // A reset connection shows up as a SocketException, where a server error gives a
    // PostgrestException; the expected warnings below depend on this.
    h.peer.setFault(kSettingsPath, BackendFault::reset);
    {
      LogCapture quiet;
      QVERIFY(!runTask(settingsOf(*h.scope).setTone(AppCategory::email, Tone::casual)));
    }

    LogCapture log;
    h.restart();
    // The new scope learns of the user from the session asynchronously. Reading the settings
    // earlier could give the signed-out defaults.
    h.waitForUser(ada);
    AccountSettingsState state = stateOf(*h.scope);
    QVERIFY(state.pendingSync());
    QCOMPARE(state.settings().appTones().value(AppCategory::email), Tone::casual);
    // With a cache present the load and the sending of the patch go on behind the shown state, so
    // their warnings arrive later. The load's comes first, then the patch's.
    QTRY_COMPARE(log.lines(LogLevel::warn),
                 QStringList({"WARN  [settings] could not load settings: SocketException",
                              "WARN  [settings] settings not synced yet: SocketException"}));
    // The failed load must leave the cached settings on show and not fall back to the defaults.
    QCOMPARE(stateOf(*h.scope).settings().appTones().value(AppCategory::email), Tone::casual);

    h.peer.clearFaults();
    QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    QCOMPARE(columnOf(h.peer, ada, "app_tones"), std::string("{\"email\":\"casual\"}"));
    QVERIFY(!stateOf(*h.scope).pendingSync());
  }

  void aChangeDuringTheBackgroundLoadIsNotRevertedByIt_data() {
    QTest::addColumn<bool>("confirmedBeforeTheLoadReturns");
    QTest::newRow("still pending") << false;
    QTest::newRow("already confirmed") << true;
  }
  // The load's answer holds the row as it was before the change, with the style light. Applied as
  // it stands it would undo polished, whether the update is still pending or already confirmed
  // when the answer comes.
  void aChangeDuringTheBackgroundLoadIsNotRevertedByIt() {
    QFETCH(bool, confirmedBeforeTheLoadReturns);
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);  // cached
    h.restart();
    h.waitForUser(ada);
    h.held->holdFetches = true;
    // Fetches are held in both cases. Updates are held only in the pending case, so in the other
    // one the change is confirmed while the old row still waits at its gate.
    h.held->holdUpdates = !confirmedBeforeTheLoadReturns;
    // Returns although the fetch is held, since the state comes from the cache.
    QCOMPARE(stateOf(*h.scope).settings().cleanupStyle(), CleanupStyle::light);
    QTRY_COMPARE(h.held->fetchGates.size(), 1);  // the row was read; its answer is late

    auto changing = settingsOf(*h.scope).setCleanupStyle(CleanupStyle::polished);
    if (confirmedBeforeTheLoadReturns)
      QTRY_COMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));
    else
      QTRY_COMPARE(h.held->updateGates.size(), 1);
    HeldBackend::releaseFirst(h.held->fetchGates);
    // When all is well nothing visible changes as the old row arrives, so there is no condition to
    // wait for. The pause gives that answer time to be handled; without it the checks could pass
    // before it had any effect.
    QTest::qWait(100);
    QCOMPARE(stateOf(*h.scope).settings().cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(cached(h)->cleanupStyle(), CleanupStyle::polished);
    // The hold is lifted before the gates are opened, so that the flush below does not stop at a
    // new gate.
    h.held->holdUpdates = false;
    HeldBackend::releaseAll(h.held->updateGates);
    QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));
    QVERIFY(!stateOf(*h.scope).pendingSync());
  }

  // A change from before the start, sent at the window's focus while the cached settings'
  // row loads, lands after the row was read and is confirmed before the row's answer.
  void aChangeConfirmedWhileTheBackgroundLoadRunsIsNotRevertedByIt() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);  // cached
    // Leaves polished in the stored patch, unsent, to be found by the next scope.
    h.peer.setFault(kSettingsPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(settingsOf(*h.scope).setCleanupStyle(CleanupStyle::polished)));
    }
    h.peer.clearFaults();
    h.restart();
    h.waitForUser(ada);
    // Must come before the first stateOf of the new scope, which starts the load; otherwise the
    // fetch could slip through without a gate.
    h.held->holdFetches = true;
    QVERIFY(stateOf(*h.scope).pendingSync());
    QTRY_COMPARE(h.held->fetchGates.size(), 1);  // the row was read; its answer is late
    QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));

    // A change held on its way keeps something pending, so that the flush which follows the
    // load shows the load is over.
    h.held->holdUpdates = true;
    auto changing = settingsOf(*h.scope).setQuality(CleanupQuality::high);
    QTRY_COMPARE(h.held->updateGates.size(), 1);
    HeldBackend::releaseFirst(h.held->fetchGates);
    // The first gate is the setter's own update, the second the same pending quality sent by the
    // flush after the load. With two gates the old row has been dealt with, so the checks below
    // need no fixed pause.
    QTRY_COMPARE(h.held->updateGates.size(), 2);
    QCOMPARE(stateOf(*h.scope).settings().cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(cached(h)->cleanupStyle(), CleanupStyle::polished);

    h.held->holdUpdates = false;
    HeldBackend::releaseAll(h.held->updateGates);
    QVERIFY(!runTask(std::move(changing)));
    // The setter's task may end before the flush's update does, so the state is polled.
    QTRY_VERIFY(!stateOf(*h.scope).pendingSync());
    QCOMPARE(stateOf(*h.scope).settings().cleanupStyle(), CleanupStyle::polished);
    QCOMPARE(stateOf(*h.scope).settings().llmQuality(), CleanupQuality::high);
    QCOMPARE(columnOf(h.peer, ada, "llm_quality"), std::string("\"high\""));
  }

  // Ada leaves both kinds of change behind: a quality the backend has confirmed and a target
  // language still pending. Neither may show in Bob's state, and the pending one may not be sent
  // with his session.
  void anotherUserNeverSeesThePreviousUsersSettings() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    setRow(h.peer, ada, Json{{"languages", {"ja"}}, {"cleanup_style", "polished"}});
    const AccountSettings adas = stateOf(*h.scope).settings();
    QVERIFY(!runTask(settingsOf(*h.scope).setQuality(CleanupQuality::high)));
    h.peer.setFault(kSettingsPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(settingsOf(*h.scope).setTargetLanguage(QStringLiteral("ja"))));
    }
    h.peer.clearFaults();

    // Bob signs in on the same machine without Ada signing out.
    const QString bob = h.peer.createUser(kBob);
    setRow(h.peer, bob, Json{{"languages", {"fr"}}});
    QList<AccountSettings> shown;
    // Listening starts before Bob signs in, so the states passed through on the way are recorded
    // as well as the last. The subscription is declared after the list its callback writes to, and
    // is therefore destroyed first.
    auto listening = h.scope->listen(accountSettingsProvider,
                                     [&](const AsyncValue<AccountSettingsState>& value) {
                                       if (value.hasValue())
                                         shown << value.value().settings();
                                     });
    h.signIn(kBob);
    QTRY_VERIFY(!shown.isEmpty() && shown.back().languages() == QStringList({"fr"}));
    // Defaults or Bob's settings may appear in between. The copy in adas is from before the
    // quality change and no longer equals Ada's latest settings; the check on the language ja
    // catches those too, since the defaults have no languages and Bob has fr.
    for (const AccountSettings& each : shown)
      QVERIFY(each != adas && each.languages() != QStringList({"ja"}));
    QCOMPARE(h.scope->read(settingsProvider).languages(), QStringList({"fr"}));
    QCOMPARE(stored(h, AccountSettingsNotifier::ownerKey), bob);
    QVERIFY(!stateOf(*h.scope).pendingSync());
    // Ada's pending target never reached Bob's row.
    QCOMPARE(columnOf(h.peer, bob, "default_target_language"), std::string("null"));
    // Her own row has not received the target either, as it was never sent successfully.
    QCOMPARE(columnOf(h.peer, ada, "default_target_language"), std::string("null"));
  }

  void forgettingTheLocalCopyKeepsTheOwner() {
    AccountHarness h;
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    h.peer.setFault(kSettingsPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(settingsOf(*h.scope).setQuality(CleanupQuality::high)));
    }
    h.peer.clearFaults();
    QVERIFY(!runTask(settingsOf(*h.scope).forgetLocal()));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::cacheKey));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
    QCOMPARE(stored(h, AccountSettingsNotifier::ownerKey), ada);
    h.signOut();
    QCOMPARE(stateOf(*h.scope), AccountSettingsState());
    h.signIn(kAda);
    // The forgotten patch had high. Signing in again shows the row's standard, so the unsent
    // change did not come back.
    QCOMPARE(stateOf(*h.scope).settings().llmQuality(), CleanupQuality::standard);
  }

  void aCorruptCacheOrPatchReadsAsNothing_data() {
    QTest::addColumn<QString>("cache");
    QTest::addColumn<QString>("pending");
    QTest::newRow("not JSON") << "{"
                              << "nope";
    QTest::newRow("arrays") << "[]"
                            << "[1]";
    // Both texts are valid JSON of the wrong shape: a string where languages needs a list, and a
    // string where the patch needs an object.
    QTest::newRow("wrong kinds") << "{\"languages\":\"ja\"}"
                                 << "\"text\"";
  }
  void aCorruptCacheOrPatchReadsAsNothing() {
    QFETCH(QString, cache);
    QFETCH(QString, pending);
    AccountHarness h;
    // The account is made before the sign-in because its id is needed for the owner key. signIn
    // then finds the existing account and does not create a second.
    const QString ada = h.peer.createUser(kAda);
    setRow(h.peer, ada, Json{{"languages", {"ko"}}});
    // With Ada as owner the stored texts count as her own, so they have to be rejected for their
    // content and not because they belong to someone else.
    tavisor::waitFor(h.preferences->setString(AccountSettingsNotifier::ownerKey, ada));
    tavisor::waitFor(h.preferences->setString(AccountSettingsNotifier::cacheKey, cache));
    tavisor::waitFor(h.preferences->setString(AccountSettingsNotifier::pendingKey, pending));
    h.signIn(kAda);
    const AccountSettingsState state = stateOf(*h.scope);
    QCOMPARE(state.settings().languages(), QStringList({"ko"}));
    QVERIFY(!state.pendingSync());
  }

  void aFailedLoadShowsTheDefaults() {
    AccountHarness h;
    // Without a row the load fails for a user who is signed in. The state still has a value, equal
    // to the defaults, so stateOf returns normally.
    h.peer.setSettingsRowOnSignUp(false);
    LogCapture log;
    h.signIn(kAda);
    QCOMPARE(stateOf(*h.scope), AccountSettingsState());
    QCOMPARE(log.lines(LogLevel::warn),
             QStringList({"WARN  [settings] could not load settings: PostgrestException"}));
  }

  void aFailedFirstLoadIsTriedAgain_data() {
    QTest::addColumn<QString>("trigger");
    QTest::newRow("on a timer that backs off") << QStringLiteral("timer");
    QTest::newRow("at the window's focus") << QStringLiteral("focus");
    QTest::newRow("at a change of the network") << QStringLiteral("network");
  }
  void aFailedFirstLoadIsTriedAgain() {
    QFETCH(QString, trigger);
    const bool timer = trigger == QLatin1String("timer");
    AccountHarness h;
    auto network = std::make_shared<NetworkWatch>();
    h.extra = {retryingAfter(timer ? 20ms : std::chrono::milliseconds(1h)),
               networkWatchProvider.overrideWithValue(network)};
    // The harness has already made a scope in its constructor, and extra is read only when a scope
    // is made, so a new one is needed for the overrides to count.
    h.makeScope();
    const QString ada = h.peer.createUser(kAda);
    setRow(h.peer, ada, Json{{"languages", {"ja"}}, {"app_tones", {{"email", "casual"}}}});
    // The timer's first try fails as well.
    h.peer.setFault(kSettingsPath, BackendFault::serverError, timer ? 2 : 1);
    LogCapture log;
    h.signIn(kAda);
    const AccountSettingsState first = stateOf(*h.scope);
    // With the timer a later try may have succeeded by now, so the defaults are checked only where
    // nothing can have loaded yet.
    if (!timer)
      QCOMPARE(first.settings(), AccountSettings());
    if (trigger == QLatin1String("focus"))
      QVERIFY(!runTask(settingsOf(*h.scope).flush()));
    if (trigger == QLatin1String("network"))
      emit network->changed();
    QTRY_COMPARE(stateOf(*h.scope).settings().languages(), QStringList({"ja"}));
    QCOMPARE(stateOf(*h.scope).settings().appTones().value(AppCategory::email), Tone::casual);
    QCOMPARE(cached(h), stateOf(*h.scope).settings());
    // The first failure is told; the tries after it are not.
    QCOMPARE(settingsWarnings(log),
             QStringList({"WARN  [settings] could not load settings: PostgrestException"}));
    // Three requests: the first load and the first retry use up the two faults, and the second
    // retry gets the row.
    if (timer)
      QCOMPARE(h.peer.journalFor(kSettingsPath).size(), 3);
  }

  void aChangeOfAMapBeforeAnyLoadWaitsForOne_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("failed, loaded at the window's focus") << QStringLiteral("focus");
    // The row is read before the focus's update lands and answered after it was confirmed.
    QTest::newRow("failed, loaded at the window's focus, answered after its update")
        << QStringLiteral("focus, answered late");
    QTest::newRow("failed, loaded after a restart") << QStringLiteral("restart");
    QTest::newRow("while the first load is on its way") << QStringLiteral("during");
  }
  // Maps and lists are sent whole, so a change made before the row is known cannot be sent: it
  // would replace entries nobody has seen yet. Such changes are held, shown over the defaults, and
  // merged into the row once a load succeeds. The cases differ only in how that load comes about,
  // and all must reach the same merged settings.
  void aChangeOfAMapBeforeAnyLoadWaitsForOne() {
    QFETCH(QString, when);
    const bool restart = when == QLatin1String("restart");
    const bool during = when == QLatin1String("during");
    const bool late = when == QLatin1String("focus, answered late");
    AccountHarness h;
    h.extra = {retryingAfter(1h)};
    h.makeScope();
    const QString ada = h.peer.createUser(kAda);
    setRow(h.peer, ada,
           Json{{"languages", {"ja"}},
                {"default_target_language", "ja"},
                {"formality", {{"ja", "polite"}}},
                {"app_tones", {{"email", "casual"}, {"code", "formal"}}}});
    if (during)
      h.held->holdFetches = true;
    else
      h.peer.setFault(kSettingsPath, BackendFault::reset);
    {
      LogCapture quiet;
      h.signIn(kAda);
      if (during) {
        // A plain read starts the load without waiting for it. stateOf would wait for an answer
        // that is held at the gate.
        h.scope->read(accountSettingsProvider);
        QTRY_COMPARE(h.held->fetchGates.size(), 1);  // the row was read; its answer is late
      } else {
        stateOf(*h.scope);
      }
      auto& settings = settingsOf(*h.scope);
      // This change, the formality and the added language each build on a whole map or list. The
      // cleanup style after them stands alone and may be sent before any load.
      QVERIFY(!runTask(settings.setTone(AppCategory::messaging, Tone::formal)));
      QVERIFY(!runTask(settings.setFormality(QStringLiteral("fr"), Formality::casual)));
      QVERIFY(!runTask(h.scope->notifier(languagesProvider).add(QStringLiteral("fr"))));
      QVERIFY(!runTask(settings.setCleanupStyle(CleanupStyle::polished)));
    }
    // Shown at once, over the defaults, and not taken for the account's settings.
    const AsyncValue<AccountSettingsState> shown = h.scope->read(accountSettingsProvider);
    QVERIFY(shown.hasValue());
    const AccountSettingsState state = shown.value();
    QVERIFY(state.pendingSync());
    QCOMPARE(state.settings().appTones(),
             (AccountSettings::ToneMap{{AppCategory::messaging, Tone::formal}}));
    QCOMPARE(state.settings().formality(),
             (AccountSettings::FormalityMap{{QStringLiteral("fr"), Formality::casual}}));
    QCOMPARE(state.settings().languages(), QStringList({"fr"}));
    QCOMPARE(state.settings().cleanupStyle(), CleanupStyle::polished);
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::cacheKey));
    // No map built from the defaults was sent.
    for (const Json& update : updatesSent(h.peer)) {
      // An update with only messaging in app_tones, for example, would wipe the row's tones for
      // email and code.
      for (const char* column : {"app_tones", "formality", "languages"})
        QVERIFY2(!update.contains(column), update.dump().c_str());
    }

    if (restart) {
      h.restart();
      h.waitForUser(ada);
    }
    // In the restart case this has to come before the new scope's first stateOf. A failed load
    // there would not be tried again for an hour.
    h.peer.clearFaults();
    if (during) {
      h.held->holdFetches = false;
      HeldBackend::releaseFirst(h.held->fetchGates);
    } else if (restart) {
      stateOf(*h.scope);
    } else {
      // In the late case both gates are closed before the flush, which starts a load and also
      // sends the cleanup style. The style is then let through first, so the row's answer, read
      // before it landed, still says light.
      h.held->holdFetches = late;
      h.held->holdUpdates = late;
      auto focus = settingsOf(*h.scope).flush();
      if (late) {
        QTRY_COMPARE(h.held->fetchGates.size(), 1);
        QTRY_COMPARE(h.held->updateGates.size(), 1);
        h.held->holdUpdates = false;
        HeldBackend::releaseFirst(h.held->updateGates);
      }
      // In the late case this ends while the fetch is still held, so the flush does not wait for
      // the load's answer.
      QVERIFY(!runTask(std::move(focus)));
      if (late) {
        QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));
        QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
        h.held->holdFetches = false;
        HeldBackend::releaseFirst(h.held->fetchGates);
      }
    }
    // The row's entries and the held changes together: fr joins ja, the target ja stays as its
    // language does, fr casual joins ja polite, and messaging joins email and code. The style is
    // the changed one, and the quality, never touched, is standard.
    const AccountSettings merged(
        {"ja", "fr"}, QStringLiteral("ja"),
        {{QStringLiteral("ja"), Formality::polite}, {QStringLiteral("fr"), Formality::casual}},
        CleanupStyle::polished, CleanupQuality::standard,
        {{AppCategory::email, Tone::casual},
         {AppCategory::code, Tone::formal},
         {AppCategory::messaging, Tone::formal}});
    // The held changes can only be sent after the row has arrived, so the peer's row reaches this
    // value some time after the steps above.
    QTRY_COMPARE(AccountSettings::fromRow(rowOf(h.peer, ada)), merged);
    QTRY_VERIFY(!stateOf(*h.scope).pendingSync());
    QTRY_COMPARE(stateOf(*h.scope).settings(), merged);
    QCOMPARE(cached(h), merged);
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::heldKey));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
  }

  void signingOutLeavesNothingOfTheUserForTheNextOne() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("history.json"));
    AccountHarness h;
    // A real file lets the test check that the history is gone from the disk and not only from the
    // scope.
    h.extra = {historyStoreProvider.overrideWithValue(std::make_shared<FileHistoryStore>(file))};
    h.makeScope();
    tavisor::waitFor(h.preferences->setString(HistoryRetentionSetting::preferenceKey,
                                              nameOf(HistoryRetention::forever_)));
    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    // This change is confirmed at the peer, while the quality below stays pending. The end of the
    // test tells them apart: Ada's row keeps polished but never gets high.
    QVERIFY(!runTask(settingsOf(*h.scope).setCleanupStyle(CleanupStyle::polished)));
    h.peer.setFault(kSettingsPath, BackendFault::serverError);
    {
      LogCapture quiet;
      QVERIFY(!runTask(settingsOf(*h.scope).setQuality(CleanupQuality::high)));
    }
    h.peer.clearFaults();
    QVERIFY(!runTask(h.scope->notifier(historyProvider).add(QStringLiteral("Ada's own words"))));
    QVERIFY(QFile::exists(file));

    // What signing out does here, in its order.
    h.signOut();
    // Clearing the history and forgetting the settings both have to work with no user signed in,
    // since the sign-out comes first.
    QVERIFY(!runTask(h.scope->notifier(historyProvider).clearAll()));
    QVERIFY(!runTask(settingsOf(*h.scope).forgetLocal()));
    QVERIFY(!QFile::exists(file));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::cacheKey));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
    // The owner key stays, naming the last user whose settings were kept on this machine.
    QCOMPARE(stored(h, AccountSettingsNotifier::ownerKey), ada);

    // Bob signs in next on this machine.
    const QString bob = h.peer.createUser(kBob);
    setRow(h.peer, bob, Json{{"languages", {"de"}}});
    h.signIn(kBob);
    const AccountSettingsState state = stateOf(*h.scope);
    QCOMPARE(state.settings().languages(), QStringList({"de"}));
    // Ada had polished and high, Bob's row has neither, so a leak of either value would show here.
    QCOMPARE(state.settings().cleanupStyle(), CleanupStyle::light);
    QCOMPARE(state.settings().llmQuality(), CleanupQuality::standard);
    QVERIFY(!state.pendingSync());
    QCOMPARE(tavisor::waitFor(awaited(h.scope->future(historyProvider))), QList<HistoryEntry>());
    // Ada's change that never reached the backend went with her local copy.
    QCOMPARE(columnOf(h.peer, ada, "llm_quality"), std::string("\"standard\""));
    QCOMPARE(columnOf(h.peer, ada, "cleanup_style"), std::string("\"polished\""));
  }

  void languagesFollowTheSettingsUpToThree() {
    AccountHarness h;
    // Taken while signed out and used again after the sign-in, so the same notifier has to follow
    // the change of user.
    auto& languages = h.scope->notifier(languagesProvider);
    try {
      // Awaited directly and not through runTask, because both the type and the message of the
      // failure are checked.
      tavisor::waitFor(languages.add(QStringLiteral("ja")));
      QFAIL("signed out");
    } catch (const LanguagesException& error) {
      QCOMPARE(error.message(), QStringLiteral("Sign in to choose your languages."));
    }

    const QString ada = h.signIn(kAda);
    stateOf(*h.scope);
    // Four calls give three languages: the second ja changes nothing, and a code that is not known
    // is accepted like any other.
    for (const char* code : {"ja", "fr", "ja", "xx-unknown"})
      QVERIFY(!runTask(languages.add(QString::fromLatin1(code))));
    QCOMPARE(tavisor::waitFor(awaited(h.scope->future(languagesProvider))),
             QStringList({"ja", "fr", "xx-unknown"}));
    QCOMPARE(columnOf(h.peer, ada, "languages"), std::string("[\"ja\",\"fr\",\"xx-unknown\"]"));
    QVERIFY(!runTask(languages.add(QStringLiteral("fr"))));  // already there, even at three
    try {
      tavisor::waitFor(languages.add(QStringLiteral("de")));
      QFAIL("a fourth language");
    } catch (const LanguagesException& error) {
      QCOMPARE(error.message(),
               QStringLiteral("You can have up to 3 languages. Remove one first."));
    }
    // Removing one brings the list from three to two and keeps the order of the rest, in the
    // provider, the settings and the peer's row alike.
    QVERIFY(!runTask(languages.remove(QStringLiteral("ja"))));
    QCOMPARE(tavisor::waitFor(awaited(h.scope->future(languagesProvider))),
             QStringList({"fr", "xx-unknown"}));
    QCOMPARE(h.scope->read(settingsProvider).languages(), QStringList({"fr", "xx-unknown"}));
    QCOMPARE(columnOf(h.peer, ada, "languages"), std::string("[\"fr\",\"xx-unknown\"]"));
  }
};

// Makes the application object that the timers and network replies of these tests need. The class
// with Q_OBJECT is in a .cpp file, so its moc file has to be included after it.
QTEST_MAIN(AccountSettingsSyncTest)
#include "account_settings_sync_test.moc"
