// Counting the terms of delivered dictations and offering the frequent ones for the
// dictionary.

#include "features/state/personalization/word_suggestions.h"

#include "core/preferences_provider.h"
#include "features/state/dictionary/vocabulary.h"
#include "support/log_capture.h"

#include <async/wait.h>
#include <state/state.h>

#include <QtTest/QTest>
#include <nlohmann/json.hpp>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// A store in memory and a scope without backend or user: the dictionary is local.
struct Fixture {
  // Takes what the store already holds, so a test can start from saved counts. The scope gets a
  // raw pointer to the preferences, which are therefore declared before it.
  explicit Fixture(QMap<QString, PreferenceValue> stored = {})
      : preferences(Preferences::inMemory(std::move(stored))),
        scope({preferencesProvider.overrideWithValue(preferences.get())}) {}

  WordSuggestions& suggestions() { return scope.notifier(wordSuggestionsProvider); }
  QList<WordSuggestion> visible() { return scope.read(wordSuggestionsProvider); }
  // Each round stands for one delivered dictation and is awaited before the next, so the stored
  // order is the order of the calls.
  void observe(const QString& text, int times = 1) {
    for (int i = 0; i < times; ++i)
      tavisor::waitFor(suggestions().observe(text), 2000ms);
  }
  // "absent" tells a removed key from one that holds an empty object.
  QString counts() const {
    return preferences->getString(WordSuggestions::countsKey).value_or(QStringLiteral("absent"));
  }

  std::unique_ptr<Preferences> preferences;
  ProviderScope scope;
};

// Writes the list as "word=count" in its own order, so one comparison covers words, counts and
// sorting.
QString shown(const QList<WordSuggestion>& list) {
  QStringList out;
  for (const auto& s : list)
    out << s.word + QLatin1Char('=') + QString::number(s.count);
  return out.join(QLatin1Char(' '));
}

}  // namespace

// The texts start with a plain word such as "meet", because a term standing alone at the start is
// not counted.
class WordSuggestionsTest : public QObject {
  Q_OBJECT

 private slots:
  void termsShowAfterThreeDictations() {
    Fixture f;
    f.observe(QStringLiteral("we told Lumen and José García. Lumen knows, Lumen!"));
    // Lumen occurs three times but counts once: the number is of dictations, not of occurrences.
    // Within one text the terms keep the order in which they first appear.
    QCOMPARE(f.counts(), QStringLiteral("{\"Lumen\":1,\"José García\":1}"));
    QCOMPARE(shown(f.visible()), QString());

    f.observe(QStringLiteral("ping José García about the SDK"), 2);
    f.observe(QStringLiteral("ping Lumen"));
    // A term seen again moves to the end. José García and SDK came twice together, then Lumen came
    // last.
    QCOMPARE(f.counts(), QStringLiteral("{\"José García\":3,\"SDK\":2,\"Lumen\":2}"));
    // Three is the least that shows; SDK and Lumen are at two.
    QCOMPARE(shown(f.visible()), QStringLiteral("José García=3"));

    f.observe(QStringLiteral("with the SDK and Lumen"));
    // Equal counts: the most recently seen first.
    QCOMPARE(shown(f.visible()), QStringLiteral("Lumen=3 SDK=3 José García=3"));
    f.observe(QStringLiteral("Lumen"));  // a lone opener is no term: nothing is written
    f.observe(QStringLiteral("ask Lumen"));
    // The count decides first, so Lumen leads with 4; recency only settles the tie at 3.
    QCOMPARE(shown(f.visible()), QStringLiteral("Lumen=4 SDK=3 José García=3"));

    // The counts survive a restart.
    ProviderScope again({preferencesProvider.overrideWithValue(f.preferences.get())});
    QCOMPARE(shown(again.read(wordSuggestionsProvider)),
             QStringLiteral("Lumen=4 SDK=3 José García=3"));
  }

  void theLeastRecentlySeenGoesFirst() {
    Fixture f;
    QStringList many;
    for (int i = 1; i <= 300; ++i)
      many << QStringLiteral("X%1").arg(i);
    // Fills the store up to its limit of 300 in a single dictation.
    f.observe(many.join(QLatin1Char(' ')));
    f.observe(QStringLiteral("then X1 again"));
    // X1 has just moved to the end, which leaves X2 as the oldest. X301 would be the 301st entry,
    // so X2 is dropped and X3 becomes the first.
    f.observe(QStringLiteral("and X301"));
    // The ordered variant keeps the stored order of the keys. Plain json sorts them by name, which
    // would make the checks of the first and last key meaningless.
    const auto json = nlohmann::ordered_json::parse(f.counts().toStdString());
    QCOMPARE(json.size(), std::size_t(300));
    QVERIFY(!json.contains("X2"));
    QCOMPARE(QString::fromStdString(json.begin().key()), QStringLiteral("X3"));
    QCOMPARE(QString::fromStdString((--json.end()).key()), QStringLiteral("X301"));
    QVERIFY(json.contains("X1"));
  }

  void dictionaryTermsAreNeitherCountedNorShown() {
    Fixture f;
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    QCOMPARE(shown(f.visible()), QStringLiteral("Orbit=3 Lumen=3"));
    // Added in lower case on purpose: the dictionary's "orbit" has to cover the counted "Orbit".
    tavisor::waitFor(f.scope.notifier(vocabularyProvider).add(QStringLiteral("orbit")), 2000ms);
    QTRY_COMPARE(shown(f.visible()), QStringLiteral("Lumen=3"));
    f.observe(QStringLiteral("meet Lumen and Orbit"));
    // Orbit keeps its old count and place while Lumen goes on to 4. A known term is hidden and no
    // longer counted, but what was stored stays.
    QCOMPARE(f.counts(), QStringLiteral("{\"Orbit\":3,\"Lumen\":4}"));
  }

  void acceptAddsToTheDictionaryAndForgets() {
    Fixture f;
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    tavisor::waitFor(f.suggestions().accept(QStringLiteral("Lumen")), 2000ms);
    // The accepted word leaves the counts, the other one stays.
    QCOMPARE(f.counts(), QStringLiteral("{\"Orbit\":3}"));
    const auto terms = f.scope.read(vocabularyProvider).value();
    QCOMPARE(terms.size(), 1);
    QCOMPARE(terms.front().term(), QStringLiteral("Lumen"));
    QVERIFY(!terms.front().neverTranslate());
    QCOMPARE(shown(f.visible()), QStringLiteral("Orbit=3"));

    // The dictionary refuses what it has: the refusal reaches the caller, nothing is forgotten.
    f.observe(QStringLiteral("meet LUMEN"), 3);
    QVERIFY(f.counts().contains(QStringLiteral("LUMEN")) == false);  // known: not counted
    // Observing cannot produce this state, since known terms are not counted, so the count is
    // written straight to the store.
    tavisor::waitFor(f.preferences->setString(WordSuggestions::countsKey,
                                              QStringLiteral("{\"LUMEN\":5,\"Orbit\":3}")));
    bool refused = false;
    try {
      tavisor::waitFor(f.suggestions().accept(QStringLiteral("LUMEN")), 2000ms);
    } catch (const VocabularyException&) {
      refused = true;
    }
    QVERIFY(refused);
    // The counts are as they were: a word is forgotten only after the dictionary has taken it.
    QCOMPARE(f.counts(), QStringLiteral("{\"LUMEN\":5,\"Orbit\":3}"));
  }

  void dismissedTermsAreCountedButNeverShown() {
    Fixture f;
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    tavisor::waitFor(f.suggestions().dismiss(QStringLiteral("Lumen")), 2000ms);
    QCOMPARE(shown(f.visible()), QStringLiteral("Orbit=3"));
    // Dismissing also drops the count, so the next sighting starts again from one.
    QCOMPARE(f.counts(), QStringLiteral("{\"Orbit\":3}"));
    f.observe(QStringLiteral("meet Lumen, LUMEN and Lumen"), 3);
    // Spellings are counted apart, each once per dictation, though Lumen occurs twice in the text.
    QCOMPARE(f.counts(), QStringLiteral("{\"Orbit\":3,\"Lumen\":3,\"LUMEN\":3}"));
    // Both spellings have reached three, but dismissal ignores case, so the one dismissed word
    // hides the two of them.
    QCOMPARE(shown(f.visible()), QStringLiteral("Orbit=3"));
    // The word is stored in lower case, so dismissing another spelling adds no second entry.
    tavisor::waitFor(f.suggestions().dismiss(QStringLiteral("LUMEN")), 2000ms);
    QCOMPARE(f.preferences->getStringList(WordSuggestions::dismissedKey),
             std::optional<QStringList>(QStringList{QStringLiteral("lumen")}));
  }

  void offLeavesTheStoreAloneAndShowsNothing() {
    LogCapture logs;
    Fixture f;
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    // Creates the dismissed list, so that both keys exist before the switch goes off.
    tavisor::waitFor(f.suggestions().dismiss(QStringLiteral("Orbit")), 2000ms);
    auto& enabled = f.scope.notifier(wordSuggestionsEnabledProvider);
    tavisor::waitFor(enabled.set(false), 2000ms);
    QCOMPARE(f.scope.read(wordSuggestionsEnabledProvider), false);
    QCOMPARE(f.preferences->getBool(WordSuggestionsEnabled::preferenceKey), std::optional(false));
    QVERIFY(!f.preferences->containsKey(WordSuggestions::countsKey));
    QVERIFY(!f.preferences->containsKey(WordSuggestions::dismissedKey));
    QVERIFY(logs.contains(formatLogLine(LogLevel::info, QStringLiteral("personalization"),
                                        QStringLiteral("dictionary suggestions cleared"))));

    // Three dictations would be enough to show both words if suggestions were on.
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    QVERIFY(!f.preferences->containsKey(WordSuggestions::countsKey));
    QCOMPARE(shown(f.visible()), QString());

    tavisor::waitFor(enabled.set(true), 2000ms);
    f.observe(QStringLiteral("meet Orbit"));
    // Counting starts from one: neither the earlier sightings nor the dismissal of Orbit has come
    // back.
    QCOMPARE(f.counts(), QStringLiteral("{\"Orbit\":1}"));
  }

  void clearForgetsEverything() {
    Fixture f;
    f.observe(QStringLiteral("meet Lumen and Orbit"), 3);
    tavisor::waitFor(f.suggestions().dismiss(QStringLiteral("Orbit")), 2000ms);
    tavisor::waitFor(f.suggestions().clear(), 2000ms);
    QVERIFY(!f.preferences->containsKey(WordSuggestions::countsKey));
    QVERIFY(!f.preferences->containsKey(WordSuggestions::dismissedKey));
    QCOMPARE(shown(f.visible()), QString());
    // Clearing empties the store but leaves the switch on, unlike switching off, which does both.
    QCOMPARE(f.scope.read(wordSuggestionsEnabledProvider), true);
  }

  void storedCounts_data() {
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("visible");
    QTest::newRow("not JSON") << "{\"Lumen\":" << QString();
    // Valid JSON, but not an object with words as its keys.
    QTest::newRow("an array") << "[3,4]" << QString();
    // One bad value voids the whole text: Orbit has 4 and would show on its own.
    QTest::newRow("a text count") << "{\"Lumen\":\"5\",\"Orbit\":4}" << QString();
    // 3.9 becomes 3 and just shows, 2.99 becomes 2 and does not. Rounding would have shown both.
    QTest::newRow("fractions are truncated") << "{\"Lumen\":3.9,\"Orbit\":2.99}"
                                             << "Lumen=3";
    // The last key counts as the most recent, so equal counts come out in the reverse of the
    // stored order.
    QTest::newRow("order is last sighting") << "{\"Orbit\":3,\"Lumen\":3}"
                                            << "Lumen=3 Orbit=3";
  }

  void storedCounts() {
    QFETCH(QString, stored);
    QFETCH(QString, visible);
    // The text is in the store before the notifier is first read, as it would be after a restart.
    Fixture f({{WordSuggestions::countsKey, stored}});
    QCOMPARE(shown(f.visible()), visible);
  }
};

// Notifiers and preferences alone need no GUI application.
QTEST_GUILESS_MAIN(WordSuggestionsTest)
#include "word_suggestions_test.moc"
