// The personalization notifier: tones from the account settings, what the backend learned,
// erasing it and choosing a tone.

#include "features/state/personalization/personalization.h"

#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/state/account/settings_store.h"
#include "features/state/auth/auth_providers.h"
#include "support/log_capture.h"
#include "support/scripted_backend.h"

#include <async/wait.h>
#include <state/state.h>

#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// The signed-in user of these tests; passing std::nullopt to the fixture instead means signed out.
const AuthUser kAda(QStringLiteral("u-1"), QStringLiteral("ada@example.com"));

// Members are built in the order they are declared and destroyed in reverse. The scope holds a raw
// pointer to the preferences, so it has to come last: built after them and gone before them.
struct Fixture {
  Fixture(std::optional<AuthUser> user, bool withBackend = true)
      : preferences(Preferences::inMemory()),
        backend(withBackend ? std::make_shared<ScriptedBackend>() : nullptr),
        scope({preferencesProvider.overrideWithValue(preferences.get()),
               currentUserProvider.overrideWithValue(user),
               backendProvider.overrideWithValue(backend)}) {
    // Without a backend there is nothing to fill. With one, the user starts with a casual tone for
    // email and a profile of 30 dictations.
    if (backend) {
      backend->settings = AccountSettings().withAppTones({{AppCategory::email, Tone::casual}});
      backend->profiles.insert(AppCategory::email,
                               StyleProfile(AppCategory::email, 30, 0, 0, 0, 0, 0, 9));
    }
  }

  // Waits up to 3 seconds for the notifier's next result. The future goes in as a parameter, not a
  // capture: a coroutine copies its parameters into its frame, while captures would die with the
  // temporary lambda.
  PersonalizationData data() {
    auto future = scope.future(personalizationProvider);
    return tavisor::waitFor(
        [](auto pending) -> QCoro::Task<PersonalizationData> {
          co_return co_await pending;
        }(future),
        3000ms);
  }
  Personalization& personalization() { return scope.notifier(personalizationProvider); }

  std::unique_ptr<Preferences> preferences;
  std::shared_ptr<ScriptedBackend> backend;
  ProviderScope scope;
};

// Turns the outcome of a task into text that QCOMPARE can show. The specific exception is caught
// first, since its message is what the user reads; another standard exception gives its type name.
QString failureText(QCoro::Task<void> task) {
  try {
    tavisor::waitFor(std::move(task), 3000ms);
  } catch (const PersonalizationException& failure) {
    return failure.message();
  } catch (const std::exception& failure) {
    return typeNameOf(failure);
  }
  return QStringLiteral("no failure");
}

}  // namespace

class PersonalizationTest : public QObject {
  Q_OBJECT

 private slots:
  void signedInReadsTonesAndWhatWasLearned() {
    Fixture f(kAda);
    // The settings arrive asynchronously, so the tone is awaited before personalization is read.
    QTRY_COMPARE(f.scope.read(settingsProvider).appTones().value(AppCategory::email), Tone::casual);
    const PersonalizationData data = f.data();
    QCOMPARE(data.tones, (QMap<AppCategory, Tone>{{AppCategory::email, Tone::casual}}));
    QCOMPARE(data.profiles.keys(), QList<AppCategory>{AppCategory::email});
    const auto report = personalizationReport(data);
    QVERIFY(report);
    // Email is the one category with a profile, so its score alone makes the overall figure.
    QCOMPARE(report->overall, 100.0);
  }

  void signedOutOrOfflineLearnsNothing() {
    Fixture signedOut(std::nullopt);
    QCOMPARE(signedOut.data(), PersonalizationData());
    // The equal data could also come from an empty answer; the counter proves the backend was not
    // asked.
    QCOMPARE(signedOut.backend->profileFetches, 0);

    Fixture offline(kAda, false);
    QCOMPARE(offline.data(), PersonalizationData());
  }

  void whatWasLearnedThatCannotLoadIsOneWarning() {
    LogCapture logs;
    Fixture f(kAda);
    // The failure is in place before personalization is first awaited.
    f.backend->profilesFailure = std::make_exception_ptr(TimeoutException(QStringLiteral("slow")));
    QTRY_COMPARE(f.scope.read(settingsProvider).appTones().size(), 1);
    // Forces a new computation now that the tones are there, so the result shows a failed load of
    // profiles beside intact tones.
    f.scope.invalidate(personalizationProvider);
    const PersonalizationData data = f.data();
    QVERIFY(data.profiles.isEmpty());
    QCOMPARE(data.tones.value(AppCategory::email), Tone::casual);
    // Comparing the whole list proves there is exactly one warning. It names the exception's type
    // and leaves out its text, "slow".
    QCOMPARE(logs.lines(LogLevel::warn),
             QStringList{formatLogLine(
                 LogLevel::warn, QStringLiteral("personalization"),
                 QStringLiteral("could not load what was learned: TimeoutException"))});
  }

  void resetErasesWhatWasLearned() {
    Fixture f(kAda);
    QTRY_COMPARE(f.scope.read(settingsProvider).appTones().size(), 1);
    f.scope.invalidate(personalizationProvider);
    QCOMPARE(f.data().profiles.size(), 1);

    f.backend->resetFailure = std::make_exception_ptr(SocketException(QStringLiteral("down")));
    QCOMPARE(failureText(f.personalization().resetLearned()), kCouldNotResetMessage);
    // A failed reset leaves the profile in place.
    QCOMPARE(f.data().profiles.size(), 1);

    f.backend->resetFailure = nullptr;
    QCOMPARE(failureText(f.personalization().resetLearned()), QStringLiteral("no failure"));
    // The failed attempt is not counted, so two calls make one reset.
    QCOMPARE(f.backend->resets, 1);
    const PersonalizationData data = f.data();
    QVERIFY(data.profiles.isEmpty());
    QCOMPARE(data.tones.size(), 1);
    // The email tone survives the reset, yet a tone without any profile makes no report.
    QCOMPARE(personalizationReport(data), std::nullopt);

    // With no backend the reset finishes without an exception.
    Fixture offline(kAda, false);
    QCOMPARE(failureText(offline.personalization().resetLearned()), QStringLiteral("no failure"));
  }

  void choosingAToneNeedsASignedInUser() {
    Fixture signedOut(std::nullopt);
    QCOMPARE(failureText(signedOut.personalization().setTone(AppCategory::code, Tone::formal)),
             kSignInToChooseToneMessage);
    QCOMPARE(signedOut.scope.read(settingsProvider).appTones(), AccountSettings::ToneMap());

    Fixture f(kAda);
    QTRY_COMPARE(f.scope.read(settingsProvider).appTones().size(), 1);
    f.data();
    // Taken after a completed load, so a higher count later comes from the change of tone.
    const int fetches = f.backend->profileFetches;
    QCOMPARE(failureText(f.personalization().setTone(AppCategory::code, Tone::formal)),
             QStringLiteral("no failure"));
    // The account settings keep and send it; personalization follows them.
    QTRY_COMPARE(f.data().tones, (QMap<AppCategory, Tone>{{AppCategory::email, Tone::casual},
                                                          {AppCategory::code, Tone::formal}}));
    QVERIFY(f.backend->profileFetches > fetches);
    QVERIFY(!f.backend->settingsUpdates.isEmpty());
    // The update carries the whole map, not just the new tone. A missing key would give a null
    // value, which dumps as "null" and fails the comparison without throwing.
    QCOMPARE(f.backend->settingsUpdates.back().value("app_tones", nlohmann::ordered_json()).dump(),
             std::string("{\"email\":\"casual\",\"code\":\"formal\"}"));
  }
};

// No widget is used, so an application object without a GUI is enough.
QTEST_GUILESS_MAIN(PersonalizationTest)
#include "personalization_test.moc"
