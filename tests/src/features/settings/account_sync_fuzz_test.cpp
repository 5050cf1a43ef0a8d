// A long, seeded run of dictionary and settings changes against a backend peer that fails
// now and then (server errors, dropped connections, silence, answers lost after the change
// was made) and a program that restarts now and then. Throughout, the device shows what the
// user asked for; once the faults stop and a last flush has run, so does the backend.

#include "features/state/account/settings_store.h"
#include "features/state/dictionary/vocabulary.h"

#include "src/features/settings/account_harness.h"
#include "support/log_capture.h"

#include <QtTest>

#include <algorithm>
#include <random>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Terms = QList<VocabularyTerm>;

namespace {

const QString kAda = QStringLiteral("ada@example.com");
const QString kVocabularyPath = QStringLiteral("/rest/v1/vocabulary");
const QString kSettingsPath = QStringLiteral("/rest/v1/user_settings");

// Terms are matched by their lowered spelling, so each word must lower to the same text whether or
// not it was upper-cased first, as Zürich does by way of ZÜRICH. The run has 120 adds and 60
// removals over 25 words: at most 25 + 60 = 85 adds can succeed, so at least 35 meet a duplicate.
const QStringList kWords{"Kubernetes", "Tavisor",    "Zürich",   "OAuth",   "gRPC",
                         "Ångström",   "PostgreSQL", "iPhone",   "Nguyễn",  "Dvořák",
                         "McIntyre",   "naïve",      "Qt",       "QCoro",   "Supabase",
                         "Wi-Fi",      "e-mail",     "LaTeX",    "Rust",    "TypeScript",
                         "東京",       "Škoda",      "Llanfair", "O'Neill", "Ünal"};
const QStringList kCodes{"en", "ja", "fr", "de", "es", "zh-TW"};

// A focus step flushes both notifiers; a settings step calls one of six setters; the other three
// change the vocabulary.
enum class Step { add, toggle, remove, focus, settings };

// What the user asked for last: the terms by their lowered spelling, and the settings.
struct Intent {
  QMap<QString, VocabularyTerm> terms;
  AccountSettings settings;

  // Uses the same text form as describe and liveRows, "Qt!" for a marked term and "Qt" for a plain
  // one, so the lists can be compared directly. Sorting keeps the order of the map, the device and
  // the backend out of the comparison.
  QStringList describedTerms() const {
    QStringList out;
    for (const VocabularyTerm& term : terms)
      out << term.term() + (term.neverTranslate() ? QStringLiteral("!") : QString());
    out.sort();
    return out;
  }
};

QStringList describe(const Terms& terms) {
  QStringList out;
  for (const VocabularyTerm& term : terms)
    out << term.term() + (term.neverTranslate() ? QStringLiteral("!") : QString());
  out.sort();
  return out;
}

// A removed term may stay in the table with deleted_at set, so only rows where it is null count as
// live. Duplicates are kept in the list, which lets the final comparison catch a term stored
// twice.
QStringList liveRows(BackendPeer& peer, const QString& userId) {
  QStringList out;
  for (const Json& row : peer.rowsOf(QStringLiteral("vocabulary"), userId)) {
    if (row["deleted_at"].is_null()) {
      out << QString::fromStdString(row["term"].get<std::string>()) +
                 (row["never_translate"].get<bool>() ? QStringLiteral("!") : QString());
    }
  }
  out.sort();
  return out;
}

Terms termsOf(ProviderScope& scope) {
  return tavisor::waitFor(awaited(scope.future(vocabularyProvider)), 10s);
}

AccountSettingsState settingsStateOf(ProviderScope& scope) {
  return tavisor::waitFor(awaited(scope.future(accountSettingsProvider)), 10s);
}

// Comparing the dumped row rather than the object covers every field that toRow writes, and a
// mismatch prints both texts.
QString settingsText(const AccountSettings& settings) {
  return QString::fromStdString(settings.toRow().dump());
}

// The device's notifiers, kept loaded as the root of the application keeps them.
struct Device {
  // The callbacks do nothing; holding the two subscriptions is the point. They belong to one
  // scope, so a Device must be dropped before its scope is restarted and made again afterwards.
  explicit Device(AccountHarness& h)
      : vocabulary(h.scope->listen(vocabularyProvider, [](const AsyncValue<Terms>&) {})),
        settings(h.scope->listen(accountSettingsProvider,
                                 [](const AsyncValue<AccountSettingsState>&) {})) {}
  Subscription vocabulary;
  Subscription settings;
};

}  // namespace

class AccountSyncFuzzTest : public QObject {
  Q_OBJECT

 private slots:
  void whatTheUserAskedForSurvivesFaultsAndRestarts() {
    // The seed is fixed, so a run can be repeated. The standard leaves the distributions and the
    // shuffle to the library, so another standard library may give another sequence.
    std::mt19937 random(20261215u);
    // Every call draws from the shared generator, so adding, removing or moving a call changes all
    // the steps after it.
    const auto chance = [&](double p) {
      return std::uniform_real_distribution<>(0, 1)(random) < p;
    };
    // Gives an index from 0 to size - 1. The size must be at least 1, since an empty range is not
    // valid for the distribution.
    const auto pick = [&](qsizetype size) {
      return std::uniform_int_distribution<qsizetype>(0, size - 1)(random);
    };

    // Each ten values of i give 4 adds, 2 toggles, 2 removals and 2 focus steps, so 300 give 120,
    // 60, 60 and 60. With the 100 settings steps there are 400. Fixing the counts first and
    // shuffling afterwards guarantees the mix, which drawing each step at random would not.
    std::vector<Step> steps;
    for (int i = 0; i < 300; ++i) {
      const int r = i % 10;
      steps.push_back(r < 4   ? Step::add
                      : r < 6 ? Step::toggle
                      : r < 8 ? Step::remove
                              : Step::focus);
    }
    steps.insert(steps.end(), 100, Step::settings);
    std::shuffle(steps.begin(), steps.end(), random);

    LogCapture log;  // the faults make many warnings; they are the point here
    AccountHarness h(300ms);
    const QString ada = h.signIn(kAda);
    auto device = std::make_unique<Device>(h);
    Intent intent;
    // The intent starts from what the device shows before the first change, so the defaults need
    // not be repeated here.
    intent.settings = settingsStateOf(*h.scope).settings();
    int restarts = 0;
    int faults = 0;

    for (size_t index = 0; index < steps.size(); ++index) {
      const QByteArray where = "step " + QByteArray::number(qulonglong(index));
      if (chance(0.2)) {
        // Repeated entries act as weights: a timeout comes up once in seven, each other kind twice
        // in seven.
        static const BackendFault kinds[] = {BackendFault::serverError, BackendFault::reset,
                                             BackendFault::answerLost,  BackendFault::serverError,
                                             BackendFault::reset,       BackendFault::answerLost,
                                             BackendFault::timeout};
        h.peer.setFault(chance(0.5) ? kVocabularyPath : kSettingsPath,
                        kinds[pick(std::size(kinds))], int(1 + pick(2)));
        ++faults;
      } else if (chance(0.15)) {
        // Reached only when no fault was set, so about 0.8 * 0.15 = 12% of the steps clear the
        // faults and give the queued changes a chance to get through.
        h.peer.clearFaults();
      }
      if (index > 0 && index % 37 == 0) {
        // The order matters: the subscriptions go before the scope they listen to, and the new
        // ones are made only once the user is there again.
        device.reset();
        h.restart();
        h.waitForUser(ada);
        device = std::make_unique<Device>(h);
        ++restarts;
      }

      // Looked up again in every step, after a possible restart, instead of being held across
      // steps.
      Vocabulary& vocabulary = h.scope->notifier(vocabularyProvider);
      AccountSettingsNotifier& settings = h.scope->notifier(accountSettingsProvider);
      // Taken before the step, because toggle and remove need an id and only the device's own list
      // has one.
      const Terms shown = termsOf(*h.scope);
      switch (steps[index]) {
        case Step::add: {
          QString word = kWords[pick(kWords.size())];
          word = chance(0.2) ? word.toUpper() : word;
          const bool never = chance(0.3);
          const QString lowered = word.toLower();
          // The leading space is not part of the intent, so the comparison after the step also
          // checks that add strips it.
          const auto failure = runTask(vocabulary.add(QStringLiteral(" ") + word, never));
          if (intent.terms.contains(lowered)) {
            // A term already there must be refused whatever its case, and the intent stays as it
            // was: after "Qt", adding "QT" changes neither the spelling nor the mark.
            QVERIFY2(failure, where);
          } else {
            QVERIFY2(!failure, where + ": " + describeFailure(failure).toUtf8());
            // The id stays empty because the device chooses it and no comparison looks at it.
            intent.terms.insert(lowered, VocabularyTerm(QString(), word, never));
          }
          break;
        }
        case Step::toggle:
        case Step::remove: {
          // With no terms there is nothing to choose and pick(0) would be invalid; the comparisons
          // after the switch still run.
          if (shown.isEmpty())
            break;
          const VocabularyTerm term = shown[pick(shown.size())];
          const QString lowered = term.term().toLower();
          if (steps[index] == Step::toggle) {
            QVERIFY2(!runTask(vocabulary.toggleNeverTranslate(term.id())), where);
            // The key is present, because the comparison after the previous step proved that both
            // sides hold the same terms.
            intent.terms[lowered] =
                intent.terms[lowered].withNeverTranslate(!term.neverTranslate());
          } else {
            QVERIFY2(!runTask(vocabulary.remove(term.id())), where);
            intent.terms.remove(lowered);
          }
          break;
        }
        case Step::focus:
          // A flush must not report a failure even while the peer is failing; the changes simply
          // remain to be sent.
          QVERIFY2(!runTask(vocabulary.flush()), where);
          QVERIFY2(!runTask(settings.flush()), where);
          break;
        case Step::settings: {
          // A reference, so each assignment to s below updates the intent itself.
          AccountSettings& s = intent.settings;
          switch (pick(6)) {
            case 0: {
              const CleanupStyle style = chance(0.5) ? CleanupStyle::light : CleanupStyle::polished;
              s = s.withCleanupStyle(style);
              QVERIFY2(!runTask(settings.setCleanupStyle(style)), where);
              break;
            }
            case 1: {
              const CleanupQuality quality =
                  chance(0.5) ? CleanupQuality::standard : CleanupQuality::high;
              s = s.withLlmQuality(quality);
              QVERIFY2(!runTask(settings.setQuality(quality)), where);
              break;
            }
            case 2: {
              // Holds up to three codes in the order of kCodes, and none at all in about 0.6^6 =
              // 5% of the draws.
              QStringList languages;
              for (const QString& code : kCodes) {
                if (languages.size() < 3 && chance(0.4))
                  languages << code;
              }
              s = s.withLanguages(languages);
              // A target outside the new languages is dropped, and setLanguages must do the same:
              // with target "de", choosing "en" and "ja" leaves no target.
              if (s.defaultTargetLanguage() && !languages.contains(*s.defaultTargetLanguage()))
                s = s.withDefaultTargetLanguage(std::nullopt);
              QVERIFY2(!runTask(settings.setLanguages(languages)), where);
              break;
            }
            case 3: {
              // The target is drawn from all six codes, so it may be one that is not among the
              // chosen languages.
              const std::optional<QString> target =
                  chance(0.2) ? std::nullopt : std::optional<QString>(kCodes[pick(kCodes.size())]);
              s = s.withDefaultTargetLanguage(target);
              QVERIFY2(!runTask(settings.setTargetLanguage(target)), where);
              break;
            }
            case 4: {
              const QString code = kCodes[pick(kCodes.size())];
              const Formality formality = Formality(pick(3));
              AccountSettings::FormalityMap map = s.formality();
              // The default is expressed by having no entry, so choosing it removes the code from
              // the map.
              if (formality == Formality::byDefault)
                map.remove(code);
              else
                map.insert(code, formality);
              s = s.withFormality(map);
              QVERIFY2(!runTask(settings.setFormality(code, formality)), where);
              break;
            }
            default: {
              const AppCategory category = AppCategory(pick(6));
              const Tone tone = Tone(pick(3));
              AccountSettings::ToneMap map = s.appTones();
              map.insert(category, tone);
              s = s.withAppTones(map);
              QVERIFY2(!runTask(settings.setTone(category, tone)), where);
              break;
            }
          }
          break;
        }
      }
      // The device shows what was asked for at every step, synced or not.
      QCOMPARE(describe(termsOf(*h.scope)), intent.describedTerms());
      QCOMPARE(settingsText(settingsStateOf(*h.scope).settings()), settingsText(intent.settings));
    }
    // Multiples of 37 below 400 run from 37 to 370, which makes exactly 10 restarts. About 400 *
    // 0.2 = 80 faults are expected; the lower bound of 50 guards against a run that proves little.
    QVERIFY(restarts >= 10);
    QVERIFY(faults >= 50);

    // The faults must be gone before the flushes, or one left over could keep a change from
    // arriving.
    h.peer.clearFaults();
    QVERIFY(!runTask(h.scope->notifier(vocabularyProvider).flush()));
    QVERIFY(!runTask(h.scope->notifier(accountSettingsProvider).flush()));

    // Nothing lost, nothing twice, nothing deleted come back; the row as it was set last.
    QCOMPARE(liveRows(h.peer, ada), intent.describedTerms());
    QCOMPARE(describe(termsOf(*h.scope)), intent.describedTerms());
    const Json rows = h.peer.rowsOf(QStringLiteral("user_settings"), ada);
    // A change whose answer was lost is sent again; a single row shows that the repeat did not add
    // a second one.
    QCOMPARE(rows.size(), size_t(1));
    QCOMPARE(settingsText(AccountSettings::fromRow(rows.front())), settingsText(intent.settings));
    QVERIFY(!settingsStateOf(*h.scope).pendingSync());
    // Polled rather than checked once, since this provider may follow the flush a little later.
    QTRY_VERIFY(!h.scope->read(dictionaryPendingProvider));
    QVERIFY(!h.preferences->containsKey(Vocabulary::pendingKey));
    QVERIFY(!h.preferences->containsKey(AccountSettingsNotifier::pendingKey));
  }
};

QTEST_MAIN(AccountSyncFuzzTest)
#include "account_sync_fuzz_test.moc"
