/*
 * Checks how three dictation shortcuts are derived from one stored lead, a JSON list of modifier
 * names, and how a new lead is saved. A provider scope is built over an in-memory store; reading
 * the shortcuts decodes the stored text, or falls back to the platform's default when the text
 * cannot be used. A change goes the other way: setLead updates the state, listeners hear of it,
 * and then the text is written. The platform is overridden where a test depends on it, and
 * asynchronous work is waited for before its result is checked.
 */
#include "features/state/dictation/shortcuts_setting.h"

#include <async/failure.h>
#include <async/wait.h>
#include <preferences/preferences.h>
#include <state/provider_scope.h>

#include <QtTest>

#include <memory>
#include <optional>

using namespace tavisor;
using M = ShortcutModifier;

// Test columns pass their values through QVariant, which needs these types declared to the
// meta-type system; the macro has to stand outside any namespace.
Q_DECLARE_METATYPE(tavisor::ShortcutModifiers)
Q_DECLARE_METATYPE(std::optional<tavisor::DesktopFacts>)

namespace {

const QString kKey = QStringLiteral("settings.shortcutLead");

struct Fixture {
  explicit Fixture(std::optional<PreferenceValue> stored,
                   TargetPlatform platform = TargetPlatform::macOS)
      : preferences(Preferences::inMemory(stored ? QMap<QString, PreferenceValue>{{kKey, *stored}}
                                                 : QMap<QString, PreferenceValue>{})),
        scope({preferencesProvider.overrideWithValue(preferences.get()),
               shortcutPlatformProvider.overrideWithValue(platform)}) {}

  QStringList shown() const {
    const auto s = scope.read(shortcutsProvider);
    return {s.dictate.display(), s.translate.display(), s.autopilot.display()};
  }

  // Must stay declared before scope: members are built in this order, and scope is handed the raw
  // pointer. Destruction runs in reverse, so the store outlives the scope that uses it.
  std::unique_ptr<Preferences> preferences;
  ProviderScope scope;
};

}  // namespace

class ShortcutsSettingTest : public QObject {
  Q_OBJECT

 private slots:
  void readsTheStoredLead_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QStringList>("shown");
    const QStringList defaults{"Fn", "Fn+Shift", "Fn+Ctrl"};
    QTest::newRow("absent") << false << "" << defaults;
    QTest::newRow("fn") << true << R"(["fn"])" << defaults;
    // Translate adds Shift to the lead and autopilot adds Ctrl, but a modifier already in use
    // gives way to another. With Ctrl+Alt, autopilot takes Cmd. With Alt+Shift, translate takes
    // Ctrl, which moves autopilot on to Cmd.
    QTest::newRow("control alt") << true << R"(["control","alt"])"
                                 << QStringList{"Ctrl+Alt", "Ctrl+Alt+Shift", "Ctrl+Alt+Cmd"};
    // The display order is fixed as Ctrl, Alt, Shift, Cmd, whatever order the text lists.
    QTest::newRow("meta first") << true << R"(["meta","alt"])"
                                << QStringList{"Alt+Cmd", "Alt+Shift+Cmd", "Ctrl+Alt+Cmd"};
    QTest::newRow("spaced out") << true << " [ \"alt\" ,\n \"shift\" ] "
                                << QStringList{"Alt+Shift", "Ctrl+Alt+Shift", "Alt+Shift+Cmd"};
    // Not one of the offered choices, but made of known names: derived all the same.
    QTest::newRow("not a choice") << true << R"(["shift","control"])"
                                  << QStringList{"Ctrl+Shift", "Ctrl+Alt+Shift", "Ctrl+Shift+Cmd"};
    // With all four taken nothing is left to add, so the three bindings come out the same.
    QTest::newRow("all four") << true << R"(["shift","alt","control","meta"])"
                              << QStringList{"Ctrl+Alt+Shift+Cmd", "Ctrl+Alt+Shift+Cmd",
                                             "Ctrl+Alt+Shift+Cmd"};
    QTest::newRow("repeated name") << true << R"(["control","alt","control"])"
                                   << QStringList{"Ctrl+Alt", "Ctrl+Alt+Shift", "Ctrl+Alt+Cmd"};
    QTest::newRow("not json") << true << "fn, shift" << defaults;
    QTest::newRow("truncated json") << true << R"(["control","alt")" << defaults;
    QTest::newRow("empty text") << true << "" << defaults;
    QTest::newRow("a text") << true << R"("control")" << defaults;
    QTest::newRow("an object") << true << R"({"modifiers":["control"]})" << defaults;
    QTest::newRow("empty list") << true << "[]" << defaults;
    // One bad element discards the whole list; keeping the good part would show Ctrl here and not
    // the default.
    QTest::newRow("unknown name") << true << R"(["control","hyper"])" << defaults;
    QTest::newRow("label, not name") << true << R"(["Ctrl"])" << defaults;
    QTest::newRow("number element") << true << R"(["control",3])" << defaults;
    QTest::newRow("null element") << true << R"(["control",null])" << defaults;
    QTest::newRow("nested list") << true << R"([["control","alt"]])" << defaults;
  }
  void readsTheStoredLead() {
    QFETCH(bool, present);
    QFETCH(QString, stored);
    QFETCH(QStringList, shown);
    Fixture f(present ? std::optional<PreferenceValue>(stored) : std::nullopt);
    QCOMPARE(f.shown(), shown);
    // Reading never rewrites the store, not even a value it could not use.
    QCOMPARE(f.preferences->getString(kKey),
             present ? std::optional<QString>(stored) : std::nullopt);
  }

  void aValueOfAnotherTypeGivesTheDefaults() {
    // The key holds a native string list and not JSON text, so even these known names go unused,
    // and the value stays in the store.
    Fixture f(PreferenceValue(QStringList{"control", "alt"}));
    QCOMPARE(f.shown(), (QStringList{"Fn", "Fn+Shift", "Fn+Ctrl"}));
    QCOMPARE(f.preferences->getStringList(kKey), (QStringList{"control", "alt"}));
  }

  // A stored lead wins over the platform's default, but the platform still picks the added keys:
  // on Windows Fn gets Alt for autopilot, where macOS uses Ctrl. With nothing stored, the Windows
  // lead is Right Ctrl.
  void derivesForTheHostPlatform() {
    Fixture f(PreferenceValue(QStringLiteral(R"(["fn"])")), TargetPlatform::windows);
    QCOMPARE(f.shown(), (QStringList{"Fn", "Fn+Shift", "Fn+Alt"}));
    Fixture none(std::nullopt, TargetPlatform::windows);
    QCOMPARE(none.shown(), (QStringList{"Right Ctrl", "Right Ctrl+Shift", "Right Ctrl+Alt"}));
  }

  void theHostPlatformIsMacOS() {
    ProviderScope scope;
    QCOMPARE(int(scope.read(hostPlatformProvider)), int(TargetPlatform::macOS));
    // The bindings follow the host's Mac conventions whatever the desktop.
    QCOMPARE(int(scope.read(shortcutPlatformProvider)), int(TargetPlatform::macOS));
  }

  // The screens name the desktop's platform: only a Mac is macOS. Until the desktop has
  // answered, and where it cannot, a Mac's.
  void theScreensPlatformIsTheDesktops_data() {
    QTest::addColumn<std::optional<DesktopFacts>>("facts");
    QTest::addColumn<int>("platform");
    QTest::newRow("a Mac") << std::optional(DesktopFacts::mac()) << int(TargetPlatform::macOS);
    QTest::newRow("X11") << std::optional(
                                DesktopFacts{"Right Ctrl", "Debian GNU/Linux", "12", false})
                         << int(TargetPlatform::other);
    // This desktop reports fn as its key and still counts as other, so the key label does not
    // decide the platform.
    QTest::newRow("null desktop") << std::optional(
                                         DesktopFacts{"fn", "Debian GNU/Linux", "12", false})
                                  << int(TargetPlatform::other);
    QTest::newRow("no answer") << std::optional<DesktopFacts>() << int(TargetPlatform::macOS);
  }
  void theScreensPlatformIsTheDesktops() {
    QFETCH(std::optional<DesktopFacts>, facts);
    QFETCH(int, platform);
    const std::unique_ptr<Preferences> preferences = Preferences::inMemory({});
    ProviderScope scope(
        {preferencesProvider.overrideWithValue(preferences.get()),
         desktopFactsProvider.overrideWith([facts](Ref) -> QCoro::Task<DesktopFacts> {
           // Thrown inside the coroutine, the error is carried by the task and leaves the provider
           // failed but no longer loading, which ends the wait below.
           if (!facts)
             throw StateError(QStringLiteral("no host"));
           co_return *facts;
         })});
    (void)scope.read(desktopFactsProvider);
    // While the facts load, the platform reads as macOS. Checking sooner would let the macOS rows
    // pass for the wrong reason and fail the others.
    QTRY_VERIFY(!scope.read(desktopFactsProvider).isLoading());
    QCOMPARE(int(scope.read(hostPlatformProvider)), platform);
    // The shortcuts stay derived for the host's conventions: fn leads on every desktop.
    QCOMPARE(scope.read(shortcutsProvider).dictate.modifiers(),
             ShortcutModifiers{ShortcutModifier::fn});
  }

  // The first read fixes the state, so a later write straight to the store, past the notifier,
  // goes unnoticed. The order of steps matters: writing before the first read would show Ctrl+Alt.
  void theStoreIsReadOnce() {
    Fixture f(std::nullopt);
    QCOMPARE(f.shown().first(), QStringLiteral("Fn"));
    QVERIFY(
        tavisor::waitFor(f.preferences->setString(kKey, QStringLiteral(R"(["control","alt"])"))));
    QCOMPARE(f.shown().first(), QStringLiteral("Fn"));
  }

  void setLeadChangesTheStateBeforeWriting_data() {
    QTest::addColumn<bool>("present");
    QTest::addColumn<QString>("before");
    QTest::addColumn<ShortcutModifiers>("lead");
    QTest::addColumn<QString>("written");
    QTest::addColumn<QString>("dictate");
    // The written text keeps the caller's order, meta before alt, while the display sorts it to
    // Alt+Cmd.
    QTest::newRow("from nothing") << false << "" << ShortcutModifiers{M::meta, M::alt}
                                  << R"(["meta","alt"])"
                                  << "Alt+Cmd";
    QTest::newRow("over a choice")
        << true << R"(["control","alt"])" << ShortcutModifiers{M::fn} << R"(["fn"])"
        << "Fn";
    QTest::newRow("over an unreadable value")
        << true << "not json" << ShortcutModifiers{M::shift, M::alt} << R"(["shift","alt"])"
        << "Alt+Shift";
  }
  void setLeadChangesTheStateBeforeWriting() {
    QFETCH(bool, present);
    QFETCH(QString, before);
    QFETCH(ShortcutModifiers, lead);
    QFETCH(QString, written);
    QFETCH(QString, dictate);
    Fixture f(present ? std::optional<PreferenceValue>(before) : std::nullopt);
    const auto initial = f.scope.read(shortcutsProvider);

    // What a listener sees when it hears of the change: the new shortcuts, and a store that
    // has not been written yet.
    QList<DictationShortcuts> heard;
    QList<std::optional<QString>> storedWhenHeard;
    auto sub = f.scope.listen(shortcutsProvider, [&](const DictationShortcuts& next) {
      heard << next;
      // The store is read inside the callback, because the old value is gone once setLead has
      // finished.
      storedWhenHeard << f.preferences->getString(kKey);
    });

    tavisor::waitFor(f.scope.notifier(shortcutsProvider).setLead(lead));

    QCOMPARE(heard.size(), 1);
    QCOMPARE(heard[0], DictationShortcuts::fromLead(lead, TargetPlatform::macOS));
    // Each row picks a lead that differs from the initial state; with an equal one this test could
    // not tell a change from no change.
    QVERIFY(!(heard[0] == initial));
    QCOMPARE(heard[0].dictate.display(), dictate);
    QCOMPARE(storedWhenHeard[0], present ? std::optional<QString>(before) : std::nullopt);
    QCOMPARE(f.preferences->getString(kKey), std::optional<QString>(written));
    QCOMPARE(f.scope.read(shortcutsProvider), heard[0]);
  }

  void anEmptyLeadIsRefused() {
    // Starts from a lead other than the default, so that a refusal that fell back to Fn would show
    // up in the state.
    Fixture f(std::optional<PreferenceValue>(QStringLiteral(R"(["control","alt"])")));
    const auto initial = f.scope.read(shortcutsProvider);
    int heard = 0;
    auto sub = f.scope.listen(shortcutsProvider, [&](const DictationShortcuts&) { ++heard; });
    QVERIFY_THROWS_EXCEPTION(ArgumentError,
                             tavisor::waitFor(f.scope.notifier(shortcutsProvider).setLead({})));
    QCOMPARE(heard, 0);
    QCOMPARE(f.scope.read(shortcutsProvider), initial);
    QCOMPARE(f.preferences->getString(kKey),
             std::optional<QString>(QStringLiteral(R"(["control","alt"])")));
  }

  void leadTextRoundTrips_data() {
    QTest::addColumn<ShortcutModifiers>("lead");
    for (const auto& lead : leadChoices(TargetPlatform::macOS))
      QTest::newRow(qPrintable(ShortcutBinding(lead).display())) << lead;
    QTest::newRow("right control") << ShortcutModifiers{M::rightControl, M::meta};
  }
  void leadTextRoundTrips() {
    QFETCH(ShortcutModifiers, lead);
    const auto decoded = decodeShortcutLead(encodeShortcutLead(lead));
    // QVERIFY returns from the method on failure, so an empty result is not dereferenced on the
    // next line.
    QVERIFY(decoded.has_value());
    QCOMPARE(decoded->items(), lead.items());
  }
};

QTEST_GUILESS_MAIN(ShortcutsSettingTest)
#include "shortcuts_setting_test.moc"
