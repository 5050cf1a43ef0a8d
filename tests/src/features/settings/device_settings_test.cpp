/*
 * Checks the settings kept on this device: how each is read from the preferences, in which order a
 * change reaches the host, the listeners and the store, and what remains when the host refuses. A
 * Fixture joins an in-memory store, a recording fake platform and a scope over both. Tests common
 * to all the stored settings go through a Driver, which shows a setting as text so that one table
 * can serve several types. Launch at login differs from the rest: its state comes from the host
 * and not from the store.
 */
#include "features/state/device/device_settings.h"

#include "fake_app_platform.h"

#include <async/failure.h>
#include <async/wait.h>
#include <preferences/preferences.h>
#include <state/provider_scope.h>

#include <QtTest>

#include <functional>
#include <memory>
#include <optional>

using namespace tavisor;
using tavisor::testing::FakeAppPlatform;
using tavisor::testing::HostRefused;

using Stored = QMap<QString, PreferenceValue>;
// The alias is needed here, because the comma in the QMap type would split it into two macro
// arguments.
Q_DECLARE_METATYPE(Stored)
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(tavisor::ThemeMode)

namespace {

// These overloads give each setting the text used in the test tables; the drivers and listeners
// rely on both sides using the same words.
QString text(bool b) {
  return b ? QStringLiteral("true") : QStringLiteral("false");
}
QString text(ThemeMode mode) {
  return themeModeName(mode);
}
// An absent choice becomes "(none)", which the microphone driver turns back into an empty
// optional.
QString text(const std::optional<QString>& id) {
  return id ? *id : QStringLiteral("(none)");
}

// The stored value under `key` as the same kind of text, or "(absent)".
QString storedText(const Preferences& preferences, const QString& key) {
  const auto value = preferences.get(key);
  if (!value)
    return QStringLiteral("(absent)");
  // A bool is written bare and a text in quotes, so a stored true and a stored text "true" cannot
  // be confused. A value of any other type gives "(other)".
  if (const auto* b = std::get_if<bool>(&*value))
    return text(*b);
  if (const auto* s = std::get_if<QString>(&*value))
    return QLatin1Char('"') + *s + QLatin1Char('"');
  return QStringLiteral("(other)");
}

// The members are built in the order they are declared, and the scope's overrides use the two
// before it. They are destroyed in reverse, so the scope goes while the preferences it points to
// still exist. Keep this order.
struct Fixture {
  // Without the platform the fake still exists but the scope does not know it, so a setting that
  // reaches for the host fails with StateError.
  explicit Fixture(Stored stored = {}, bool withPlatform = true)
      : preferences(Preferences::inMemory(std::move(stored))),
        platform(std::make_shared<FakeAppPlatform>()),
        scope(overrides(withPlatform)) {}

  std::vector<Override> overrides(bool withPlatform) {
    std::vector<Override> list{preferencesProvider.overrideWithValue(preferences.get())};
    if (withPlatform)
      list.push_back(appPlatformProvider.overrideWithValue(platform));
    return list;
  }

  std::unique_ptr<Preferences> preferences;
  std::shared_ptr<FakeAppPlatform> platform;
  ProviderScope scope;
};

// One device setting seen through text: its state, how to change it and how to listen.
struct Driver {
  // Lets a test write to the store behind the setting's back, or look at what the setting wrote.
  QString key;
  std::function<QString(ProviderScope&)> read;
  std::function<QCoro::Task<void>(ProviderScope&, const QString&)> set;
  std::function<Subscription(ProviderScope&, std::function<void(QString)>)> listen;
};

// A task with nothing to wait for. It stands in where a driver must return a task but the setter
// has none to give.
QCoro::Task<void> done() {
  co_return;
}

// The lambdas keep a reference to the provider, so it must outlive the driver; passing a temporary
// would leave them dangling.
template <typename P>
Driver boolDriver(const P& provider, const QString& key) {
  return Driver{
      key,
      [&provider](ProviderScope& s) { return text(s.read(provider)); },
      [&provider](ProviderScope& s, const QString& v) {
        // Any text other than "true" sets false, so the tables must spell the value exactly.
        return s.notifier(provider).set(v == QLatin1String("true"));
      },
      [&provider](ProviderScope& s, std::function<void(QString)> heard) {
        return s.listen(provider, [heard](bool next) { heard(text(next)); });
      },
  };
}

// A name that matches none of the others falls through to the microphone, so a misspelt row would
// test that setting instead.
Driver driverFor(const QString& name) {
  if (name == QLatin1String("showInDock"))
    return boolDriver(showInDockProvider, ShowInDockSetting::preferenceKey);
  if (name == QLatin1String("interactionSounds"))
    return boolDriver(interactionSoundsProvider, InteractionSoundsSetting::preferenceKey);
  if (name == QLatin1String("autopilot"))
    return boolDriver(autopilotEnabledProvider, AutopilotSetting::preferenceKey);
  if (name == QLatin1String("autopilotComplex"))
    return boolDriver(autopilotComplexProvider, AutopilotComplexSetting::preferenceKey);
  if (name == QLatin1String("appearance"))
    return Driver{
        ThemeModeSetting::preferenceKey,
        [](ProviderScope& s) { return text(s.read(themeModeProvider)); },
        [](ProviderScope& s, const QString& v) {
          // This setter returns nothing to wait for: the state changes at once and the write
          // follows on its own. Hence the finished task here and the call to settle in the tests.
          // An unknown name makes value() throw.
          s.notifier(themeModeProvider).set(themeModeFromName(v).value());
          return done();
        },
        [](ProviderScope& s, std::function<void(QString)> heard) {
          return s.listen(themeModeProvider, [heard](ThemeMode next) { heard(text(next)); });
        },
    };
  return Driver{
      MicrophoneSetting::preferenceKey,
      [](ProviderScope& s) { return text(s.read(microphoneProvider)); },
      [](ProviderScope& s, const QString& v) {
        return s.notifier(microphoneProvider)
            .set(v == QLatin1String("(none)") ? std::nullopt : std::optional<QString>(v));
      },
      [](ProviderScope& s, std::function<void(QString)> heard) {
        return s.listen(microphoneProvider,
                        [heard](const std::optional<QString>& next) { heard(text(next)); });
      },
  };
}

// Lets the background write of the appearance reach the store.
void settle() {
  // Call it after changing the appearance and before looking at the store. For the other settings
  // it is harmless, as their own task already covers the write.
  tavisor::waitFor(done());
  QCoreApplication::processEvents();
}

}  // namespace

class DeviceSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void anEmptyStoreGivesTheDefaults() {
    // No platform either: reading a setting must not need the host.
    Fixture f({}, false);
    // Each default is spelt out, so changing one for users who never chose a value has to be
    // deliberate.
    QCOMPARE(f.scope.read(showInDockProvider), false);
    QCOMPARE(f.scope.read(interactionSoundsProvider), true);
    QCOMPARE(f.scope.read(themeModeProvider), ThemeMode::system);
    QCOMPARE(f.scope.read(autopilotEnabledProvider), true);
    QCOMPARE(f.scope.read(autopilotComplexProvider), false);
    QCOMPARE(f.scope.read(microphoneProvider), std::nullopt);
    // Defaults are not saved on reading; a stored key therefore means that a choice was made.
    QVERIFY(f.preferences->keys().isEmpty());
  }

  void readsTheStoredValue_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<QString>("expected");
    const QString dock = ShowInDockSetting::preferenceKey;
    const QString sounds = InteractionSoundsSetting::preferenceKey;
    const QString look = ThemeModeSetting::preferenceKey;
    const QString autopilot = AutopilotSetting::preferenceKey;
    const QString complex = AutopilotComplexSetting::preferenceKey;
    const QString legacy = AutopilotComplexSetting::legacyPreferenceKey;
    const QString mic = MicrophoneSetting::preferenceKey;
    using V = PreferenceValue;

    QTest::newRow("dock on") << "showInDock" << Stored{{dock, V(true)}} << "true";
    // A value of the wrong type counts as missing and is not converted. The rows choose values
    // whose conversion would differ from the default: the text "true" must give the dock's default
    // false, and the number 0 the sounds' default true.
    QTest::newRow("dock as text") << "showInDock" << Stored{{dock, V(QString("true"))}} << "false";
    QTest::newRow("sounds off") << "interactionSounds" << Stored{{sounds, V(false)}} << "false";
    QTest::newRow("sounds as number")
        << "interactionSounds" << Stored{{sounds, V(qint64(0))}} << "true";
    QTest::newRow("light") << "appearance" << Stored{{look, V(QString("light"))}} << "light";
    QTest::newRow("dark") << "appearance" << Stored{{look, V(QString("dark"))}} << "dark";
    QTest::newRow("system") << "appearance" << Stored{{look, V(QString("system"))}} << "system";
    // Mode names are matched with their case, so "Dark" is as unknown as "sepia" and falls back to
    // the system mode.
    QTest::newRow("capitalised") << "appearance" << Stored{{look, V(QString("Dark"))}} << "system";
    QTest::newRow("unknown mode") << "appearance" << Stored{{look, V(QString("sepia"))}}
                                  << "system";
    QTest::newRow("empty mode") << "appearance" << Stored{{look, V(QString())}} << "system";
    QTest::newRow("mode as bool") << "appearance" << Stored{{look, V(true)}} << "system";
    QTest::newRow("autopilot off") << "autopilot" << Stored{{autopilot, V(false)}} << "false";
    QTest::newRow("complex on") << "autopilotComplex" << Stored{{complex, V(true)}} << "true";
    // The older key is consulted when the new one is absent, with the same rule about types.
    QTest::newRow("older key on") << "autopilotComplex" << Stored{{legacy, V(true)}} << "true";
    QTest::newRow("older key off") << "autopilotComplex" << Stored{{legacy, V(false)}} << "false";
    // What counts is that the new key exists, not that it is true: a stored false beats the older
    // key's true.
    QTest::newRow("new key wins off")
        << "autopilotComplex" << Stored{{complex, V(false)}, {legacy, V(true)}} << "false";
    QTest::newRow("new key wins on")
        << "autopilotComplex" << Stored{{complex, V(true)}, {legacy, V(false)}} << "true";
    QTest::newRow("older key as text")
        << "autopilotComplex" << Stored{{legacy, V(QString("true"))}} << "false";
    QTest::newRow("a microphone") << "microphone" << Stored{{mic, V(QString("usb-42"))}}
                                  << "usb-42";
    // An empty id means the default microphone, the same as no key at all.
    QTest::newRow("empty microphone") << "microphone" << Stored{{mic, V(QString())}} << "(none)";
    QTest::newRow("microphone as bool") << "microphone" << Stored{{mic, V(true)}} << "(none)";
  }
  void readsTheStoredValue() {
    QFETCH(QString, setting);
    QFETCH(Stored, stored);
    QFETCH(QString, expected);
    Fixture f(stored);
    // Only the keys are compared, which shows that no key was added or dropped, for instance in
    // place of an unusable value.
    const auto before = f.preferences->keys();
    QCOMPARE(driverFor(setting).read(f.scope), expected);
    // Reading never writes, not even a value it could not use.
    QCOMPARE(f.preferences->keys(), before);
  }

  // A table shared by two tests. QtTest does not run a slot whose name ends in _data as a test of
  // its own, so it may stand here without a test called settings.
  void settings_data() {
    QTest::addColumn<QString>("setting");
    QTest::addColumn<QString>("value");    // differs from the default
    QTest::addColumn<QString>("written");  // what the store holds afterwards
    QTest::newRow("showInDock") << "showInDock"
                                << "true"
                                << "true";
    QTest::newRow("interactionSounds") << "interactionSounds"
                                       << "false"
                                       << "false";
    // The quotes are part of the expectation: they show that the mode is stored as text.
    QTest::newRow("appearance") << "appearance"
                                << "dark"
                                << "\"dark\"";
    QTest::newRow("autopilot") << "autopilot"
                               << "false"
                               << "false";
    QTest::newRow("autopilotComplex") << "autopilotComplex"
                                      << "true"
                                      << "true";
    QTest::newRow("microphone") << "microphone"
                                << "usb-42"
                                << "\"usb-42\"";
  }

  void theStoreIsReadOnce_data() { settings_data(); }
  // Reads a setting, changes its key directly in the store, and expects the first value to stay
  // for as long as the scope lives.
  void theStoreIsReadOnce() {
    QFETCH(QString, setting);
    QFETCH(QString, value);
    Fixture f;
    const Driver driver = driverFor(setting);
    const QString first = driver.read(f.scope);
    // If the table's value equalled the default, the comparison at the end would hold whatever the
    // setting did.
    QVERIFY(first != value);
    // Someone else writing the key later changes nothing: the setting is the truth now.
    Fixture other;
    // The second fixture makes the setting itself write the value, so the copied entry has the key
    // and type that the setting would accept on a fresh read.
    tavisor::waitFor(driver.set(other.scope, value));
    settle();
    const auto written = other.preferences->get(driver.key);
    QVERIFY(written.has_value());
    // The write must succeed, or an unchanged reading would prove nothing.
    QVERIFY(tavisor::waitFor(f.preferences->set(driver.key, *written)));
    QCOMPARE(driver.read(f.scope), first);
  }

  void aChangeIsHeardBeforeItIsStored_data() { settings_data(); }
  // Looks into the store from inside the listener, the one moment that shows which of the two came
  // first.
  void aChangeIsHeardBeforeItIsStored() {
    QFETCH(QString, setting);
    QFETCH(QString, value);
    QFETCH(QString, written);
    Fixture f;
    const Driver driver = driverFor(setting);
    QStringList heard;
    QStringList storedWhenHeard;
    auto sub = driver.listen(f.scope, [&](const QString& next) {
      heard << next;
      // The store is empty at the start, so "(absent)" at this moment means that the write had not
      // happened yet.
      storedWhenHeard << storedText(*f.preferences, driver.key);
    });

    tavisor::waitFor(driver.set(f.scope, value));
    settle();

    // One change gives exactly one notification; a second one after the write would fail here.
    QCOMPARE(heard, QStringList{value});
    QCOMPARE(storedWhenHeard, QStringList{"(absent)"});
    QCOMPARE(storedText(*f.preferences, driver.key), written);
    QCOMPARE(driver.read(f.scope), value);

    // Written through: a new scope over the same store reads the new value.
    ProviderScope again({preferencesProvider.overrideWithValue(f.preferences.get())});
    // This scope has no platform, so reading the value back must work without the host.
    QCOMPARE(driver.read(again), value);
  }

  void theAppearanceChangesBeforeTheStoreIsWritten() {
    Fixture f;
    // Nothing is awaited between the change and the read below, so the new mode has to be in place
    // when set returns.
    f.scope.notifier(themeModeProvider).set(ThemeMode::light);
    // Synchronous: the state is there at once.
    QCOMPARE(f.scope.read(themeModeProvider), ThemeMode::light);
    settle();
    QCOMPARE(f.preferences->getString(ThemeModeSetting::preferenceKey), QStringLiteral("light"));
  }

  // The dock setting goes to the host, then to the listeners, then to the store, so that a refusal
  // can still leave the last two untouched.
  void theDockTellsTheHostFirst() {
    Fixture f;
    QStringList seenByHost;
    // Runs inside the host call, where the setting must still show its old value and the store
    // must have no key.
    f.platform->onShowInDock = [&](bool) {
      seenByHost << text(f.scope.read(showInDockProvider))
                 << storedText(*f.preferences, ShowInDockSetting::preferenceKey);
    };
    QStringList heard;
    auto sub = f.scope.listen(showInDockProvider, [&](bool next) { heard << text(next); });

    tavisor::waitFor(f.scope.notifier(showInDockProvider).set(true));

    QCOMPARE(f.platform->calls, QStringList{"setShowInDock 1"});
    QCOMPARE(seenByHost, (QStringList{"false", "(absent)"}));
    QCOMPARE(heard, QStringList{"true"});
    QCOMPARE(f.preferences->getBool(ShowInDockSetting::preferenceKey), true);
  }

  void aRefusedDockChangesNothing_data() {
    QTest::addColumn<bool>("before");
    QTest::newRow("turning on") << false;
    QTest::newRow("turning off") << true;
  }
  void aRefusedDockChangesNothing() {
    QFETCH(bool, before);
    // The old value is stored even when it equals the default, so that the last check finds a key
    // in both rows.
    Fixture f({{ShowInDockSetting::preferenceKey, PreferenceValue(before)}});
    f.platform->failShowInDock = true;
    int heard = 0;
    auto sub = f.scope.listen(showInDockProvider, [&](bool) { ++heard; });

    // The host's refusal reaches the caller as the exception it threw, so the caller can tell the
    // user.
    QVERIFY_THROWS_EXCEPTION(HostRefused,
                             tavisor::waitFor(f.scope.notifier(showInDockProvider).set(!before)));

    // A bool is formatted as a number: turning on is recorded as "setShowInDock 1", turning off as
    // "setShowInDock 0".
    QCOMPARE(f.platform->calls, QStringList{QStringLiteral("setShowInDock %1").arg(!before)});
    QCOMPARE(heard, 0);
    QCOMPARE(f.scope.read(showInDockProvider), before);
    QCOMPARE(f.preferences->getBool(ShowInDockSetting::preferenceKey), before);
  }

  void theDockNeedsTheHost() {
    Fixture f({}, false);
    // The missing host is noticed before the state or the store changes, as the two checks below
    // confirm.
    QVERIFY_THROWS_EXCEPTION(StateError,
                             tavisor::waitFor(f.scope.notifier(showInDockProvider).set(true)));
    QCOMPARE(f.scope.read(showInDockProvider), false);
    QVERIFY(!f.preferences->containsKey(ShowInDockSetting::preferenceKey));
  }

  void turningSoundsOnPlaysTheStartCue_data() {
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<bool>("on");
    QTest::addColumn<QStringList>("calls");
    const QString key = InteractionSoundsSetting::preferenceKey;
    // The cue depends on the value asked for, not on whether it differs from the one before: true
    // plays it in both rows, false in neither.
    QTest::newRow("off to on") << Stored{{key, PreferenceValue(false)}} << true
                               << QStringList{"playCue start"};
    // Already on by default: choosing it again still plays the sample.
    QTest::newRow("on again") << Stored{} << true << QStringList{"playCue start"};
    QTest::newRow("on to off") << Stored{} << false << QStringList{};
    QTest::newRow("off again") << Stored{{key, PreferenceValue(false)}} << false << QStringList{};
  }
  void turningSoundsOnPlaysTheStartCue() {
    QFETCH(Stored, stored);
    QFETCH(bool, on);
    QFETCH(QStringList, calls);
    Fixture f(stored);
    std::optional<bool> storedAtCue;
    f.platform->onPlayCue = [&](SoundCue) {
      // Notes what the store holds while the cue is being requested. It has to be true already, so
      // the choice is saved before the sample and a problem with the sound cannot lose it.
      storedAtCue = f.preferences->getBool(InteractionSoundsSetting::preferenceKey);
    };

    tavisor::waitFor(f.scope.notifier(interactionSoundsProvider).set(on));

    QCOMPARE(f.platform->calls, calls);
    QCOMPARE(f.scope.read(interactionSoundsProvider), on);
    QCOMPARE(f.preferences->getBool(InteractionSoundsSetting::preferenceKey), on);
    // Without a cue the callback does not run and storedAtCue stays empty, so there is nothing to
    // compare.
    if (!calls.isEmpty())
      QCOMPARE(storedAtCue, std::optional<bool>(true));
  }

  void turningSoundsOffNeedsNoHost() {
    Fixture f({}, false);
    // The host is looked up only when there is a cue to play; with no platform in the scope, any
    // lookup would throw.
    tavisor::waitFor(f.scope.notifier(interactionSoundsProvider).set(false));
    QCOMPARE(f.scope.read(interactionSoundsProvider), false);
    QCOMPARE(f.preferences->getBool(InteractionSoundsSetting::preferenceKey), false);
  }

  // Starts with only the older key, set to true, and turns the setting off. Only the new key is
  // written, so the store ends with false under the new key and true under the older one.
  void complexTasksLeaveTheOlderKeyAlone() {
    const QString key = AutopilotComplexSetting::preferenceKey;
    const QString legacy = AutopilotComplexSetting::legacyPreferenceKey;
    Fixture f({{legacy, PreferenceValue(true)}});
    QCOMPARE(f.scope.read(autopilotComplexProvider), true);

    tavisor::waitFor(f.scope.notifier(autopilotComplexProvider).set(false));

    QCOMPARE(f.scope.read(autopilotComplexProvider), false);
    QCOMPARE(f.preferences->getBool(key), false);
    QCOMPARE(f.preferences->getBool(legacy), true);
    // From now on the new key wins, also for the next start.
    ProviderScope next({preferencesProvider.overrideWithValue(f.preferences.get())});
    QCOMPARE(next.read(autopilotComplexProvider), false);
  }

  void theDefaultMicrophoneRemovesTheKey_data() {
    QTest::addColumn<std::optional<QString>>("choice");
    QTest::newRow("none") << std::optional<QString>();
    QTest::newRow("empty id") << std::optional<QString>(QString());
  }
  void theDefaultMicrophoneRemovesTheKey() {
    QFETCH(std::optional<QString>, choice);
    const QString key = MicrophoneSetting::preferenceKey;
    Fixture f({{key, PreferenceValue(QStringLiteral("usb-42"))}});
    QCOMPARE(f.scope.read(microphoneProvider), std::optional<QString>(QStringLiteral("usb-42")));
    // The outer optional tells whether the listener ran, the inner one is the microphone it was
    // given. A single optional could not tell "heard that there is none" from "heard nothing".
    std::optional<std::optional<QString>> heard;
    auto sub =
        f.scope.listen(microphoneProvider, [&](const std::optional<QString>& id) { heard = id; });

    tavisor::waitFor(f.scope.notifier(microphoneProvider).set(choice));

    QCOMPARE(heard, std::optional<std::optional<QString>>(std::optional<QString>()));
    QCOMPARE(f.scope.read(microphoneProvider), std::nullopt);
    // Both choices must remove the key; an empty text left under it would be a second way to store
    // the same thing.
    QVERIFY(!f.preferences->containsKey(key));
  }

  void launchAtLoginIsWhatTheHostSays_data() {
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("ignored");
    QTest::addColumn<bool>("after");
    // The columns are the host's state, the value asked for, whether the fake ignores the request,
    // and the state expected. In "host keeps it off" the user asks for true, the host stays at
    // false, and false is what must be shown.
    QTest::newRow("switched on") << false << true << false << true;
    QTest::newRow("switched off") << true << false << false << false;
    QTest::newRow("host keeps it off") << false << true << true << false;
    QTest::newRow("host keeps it on") << true << false << true << true;
  }
  void launchAtLoginIsWhatTheHostSays() {
    QFETCH(bool, before);
    QFETCH(bool, asked);
    QFETCH(bool, ignored);
    QFETCH(bool, after);
    Fixture f;
    // Set before the first read, because that read loads the state from the host.
    f.platform->launchAtLogin = before;
    f.platform->ignoreSwitch = ignored;
    QCOMPARE(tavisor::waitFor(awaitFuture(f.scope.future(launchAtLoginProvider))), before);
    // Drops the status query of the first load, so that only the calls made by the switch are
    // compared.
    f.platform->calls.clear();

    QList<AsyncValue<bool>> heard;
    auto sub =
        f.scope.listen(launchAtLoginProvider, [&](const AsyncValue<bool>& next) { heard << next; });
    tavisor::waitFor(f.scope.notifier(launchAtLoginProvider).set(asked));

    // After the switch the host is asked for its status, and that answer becomes the state. The
    // value asked for is not taken on trust.
    QCOMPARE(f.platform->calls, (QStringList{QStringLiteral("setLaunchAtLogin %1").arg(asked),
                                             "launchAtLoginEnabled"}));
    const auto state = f.scope.read(launchAtLoginProvider);
    QVERIFY(state.hasValue() && !state.isLoading());
    QCOMPARE(state.value(), after);
    // No loading state in between, and nothing at all when the host kept the old value.
    for (const auto& each : heard)
      QVERIFY(!each.isLoading());
    // Listeners hear of a change of value, not of an attempt: one event when the host switched,
    // none when it kept the old value.
    QCOMPARE(heard.size(), after == before ? 0 : 1);
  }

  void aFailedLaunchAtLoginSwitchKeepsTheState_data() {
    QTest::addColumn<bool>("failSwitch");
    QTest::addColumn<QStringList>("calls");
    // A refused switch ends the attempt there, so the status is not asked for; when the switch
    // goes through, the status query is the second call and the one that fails.
    QTest::newRow("switch refused") << true << QStringList{"setLaunchAtLogin 1"};
    QTest::newRow("status refused")
        << false << QStringList{"setLaunchAtLogin 1", "launchAtLoginEnabled"};
  }
  void aFailedLaunchAtLoginSwitchKeepsTheState() {
    QFETCH(bool, failSwitch);
    QFETCH(QStringList, calls);
    Fixture f;
    QCOMPARE(tavisor::waitFor(awaitFuture(f.scope.future(launchAtLoginProvider))), false);
    f.platform->calls.clear();
    f.platform->failSwitch = failSwitch;
    // Exactly one of the two calls fails in each row. The flags are set after the first load,
    // which needs a working status query itself.
    f.platform->failStatus = !failSwitch;
    int heard = 0;
    auto sub = f.scope.listen(launchAtLoginProvider, [&](const AsyncValue<bool>&) { ++heard; });

    QVERIFY_THROWS_EXCEPTION(HostRefused,
                             tavisor::waitFor(f.scope.notifier(launchAtLoginProvider).set(true)));

    QCOMPARE(f.platform->calls, calls);
    QCOMPARE(heard, 0);
    // The failure goes to the caller alone: the state keeps its last value and does not turn into
    // an error.
    const auto state = f.scope.read(launchAtLoginProvider);
    QVERIFY(state.hasValue() && !state.hasError());
    QCOMPARE(state.value(), false);
  }

  void invalidatingLaunchAtLoginAsksTheHostAgain() {
    Fixture f;
    QCOMPARE(tavisor::waitFor(awaitFuture(f.scope.future(launchAtLoginProvider))), false);
    f.platform->launchAtLogin = true;  // changed behind our back, e.g. in the system settings
    QCOMPARE(f.scope.read(launchAtLoginProvider).value(), false);
    // A plain read returns the kept value, so this is how a change made outside the program gets
    // noticed. Each load costs one status query, which makes two in all.
    f.scope.invalidate(launchAtLoginProvider);
    QCOMPARE(tavisor::waitFor(awaitFuture(f.scope.future(launchAtLoginProvider))), true);
    QCOMPARE(f.platform->calls, (QStringList{"launchAtLoginEnabled", "launchAtLoginEnabled"}));
  }

  void playCueIfEnabled_data() {
    QTest::addColumn<Stored>("stored");
    QTest::addColumn<bool>("throughRef");
    QTest::addColumn<QStringList>("calls");
    const QString key = InteractionSoundsSetting::preferenceKey;
    const Stored off{{key, PreferenceValue(false)}};
    const Stored on{{key, PreferenceValue(true)}};
    // The scope's own default counts as on, so the cue plays with nothing stored. The rows with
    // ref repeat the on and off cases through the overload that takes a notifier's ref.
    QTest::newRow("default, scope") << Stored{} << false << QStringList{"playCue stop"};
    QTest::newRow("on, scope") << on << false << QStringList{"playCue stop"};
    QTest::newRow("off, scope") << off << false << QStringList{};
    QTest::newRow("on, ref") << on << true << QStringList{"playCue stop"};
    QTest::newRow("off, ref") << off << true << QStringList{};
  }
  void playCueIfEnabled() {
    QFETCH(Stored, stored);
    QFETCH(bool, throughRef);
    QFETCH(QStringList, calls);
    Fixture f(stored);
    // The ref is borrowed from the autopilot notifier; that setting plays no part in the result.
    if (throughRef)
      tavisor::waitFor(tavisor::playCueIfEnabled(f.scope.notifier(autopilotEnabledProvider).ref(),
                                                 SoundCue::stop));
    else
      tavisor::waitFor(tavisor::playCueIfEnabled(f.scope, SoundCue::stop));
    QCOMPARE(f.platform->calls, calls);
  }

  void playCueFollowsTheSetting() {
    Fixture f;
    tavisor::waitFor(f.scope.notifier(interactionSoundsProvider).set(false));
    // Turning sounds off made no call, but clearing the list keeps each half of the test to the
    // calls of its own cue.
    f.platform->calls.clear();
    tavisor::waitFor(tavisor::playCueIfEnabled(f.scope, SoundCue::start));
    QCOMPARE(f.platform->calls, QStringList{});
    tavisor::waitFor(f.scope.notifier(interactionSoundsProvider).set(true));
    // Here it is needed: turning sounds on has just recorded "playCue start", which would stand
    // before the cue under test.
    f.platform->calls.clear();
    tavisor::waitFor(tavisor::playCueIfEnabled(f.scope, SoundCue::attention));
    QCOMPARE(f.platform->calls, QStringList{"playCue attention"});
  }

  void playCueWithSoundsOffNeedsNoHost() {
    // With sounds stored as off the function returns before it looks for the host. The second
    // fixture has the default, on, and the same missing host, and there the lookup throws.
    Fixture f({{InteractionSoundsSetting::preferenceKey, PreferenceValue(false)}}, false);
    tavisor::waitFor(tavisor::playCueIfEnabled(f.scope, SoundCue::start));
    Fixture g({}, false);
    QVERIFY_THROWS_EXCEPTION(StateError,
                             tavisor::waitFor(tavisor::playCueIfEnabled(g.scope, SoundCue::start)));
  }

  void themeModeNames_data() {
    QTest::addColumn<ThemeMode>("mode");
    QTest::addColumn<QString>("name");
    QTest::newRow("system") << ThemeMode::system << "system";
    QTest::newRow("light") << ThemeMode::light << "light";
    QTest::newRow("dark") << ThemeMode::dark << "dark";
  }
  void themeModeNames() {
    QFETCH(ThemeMode, mode);
    QFETCH(QString, name);
    // Checked in both directions, since the name is what the store holds: a mode whose name did
    // not lead back to it would be lost at the next start.
    QCOMPARE(themeModeName(mode), name);
    QCOMPARE(themeModeFromName(name), std::optional<ThemeMode>(mode));
  }

 private:
  // Declared after a plain private label, outside the slots, so QtTest does not take it for a
  // test. It turns a provider's Future into a task that waitFor can run.
  template <typename T>
  static QCoro::Task<T> awaitFuture(Future<T> future) {
    co_return co_await future;
  }
};

// These tests need an event loop but no windows, so a QCoreApplication is enough.
QTEST_GUILESS_MAIN(DeviceSettingsTest)
#include "device_settings_test.moc"
