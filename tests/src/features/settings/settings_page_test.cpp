// The Settings page as a person uses it, against the backend peer: pictures in every state
// that matters, the languages through the search, the writing changed offline and synced
// when back online, the shortcut lead with every line that names a shortcut, Autopilot,
// the microphones as they come and go, the appearance, and failures reaching a snack bar.

#include "features/pages/settings/settings_page.h"

#include "core/languages/language_catalog.h"
#include "features/state/account/settings_store.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/snack_bar.h"
#include "support/log_capture.h"
#include "support/settings_pictures.h"

#include "account_harness.h"
#include "fake_app_platform.h"

#include <state/consumer.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Drives the real settings page from simulated keys and clicks, then checks both what it shows and
// what it stores. A fixture ties together a backend peer that holds the account row, the
// preferences on the device and a fake host for microphones, the login item and the Dock. Account
// settings are checked in the peer's row and device settings in the preferences, so a test sees a
// change on the screen as well as where it is kept. The fixture must sign in before a page can
// show languages, and host answers are set before the page is built unless the test is about a
// change. Answers arrive through the event loop, so checks that depend on one wait with the QTRY
// macros, and plain checks follow once the state has settled.
const QString kAda = QStringLiteral("ada@example.com");
const QString kSettingsPath = QStringLiteral("/rest/v1/user_settings");

// A host on a desktop other than a Mac, where Right Ctrl stands for fn.
class X11Platform : public FakeAppPlatform {
 public:
  // Read again on each desktopFacts call. The tests that need another desktop set it before they
  // build the page, so its first question already gets the right answer.
  bool mac = true;
  QCoro::Task<QList<MicrophoneEntry>> microphones() override {
    // Each listing leaves an entry in the call log, which lets a test count how often the page
    // asked.
    calls << QStringLiteral("microphones");
    QList<MicrophoneEntry> listed = devices;  // QCoro 0.8 moves a returned member away
    co_return listed;
  }
  QCoro::Task<DesktopFacts> desktopFacts() override {
    if (mac)
      co_return DesktopFacts::mac();
    // The first string takes the place of Fn in the page: it becomes the first entry of the lead
    // drop-down and opens the line that names the shortcuts.
    co_return DesktopFacts{QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"),
                           QStringLiteral("12"), false};
  }
};

// The peer, a device signed in or not, and a host that answers for the device settings.
struct Fixture {
  // The override has to be in the harness's extra list before makeScope runs, because the scope is
  // built there. The device is set first too, so the first listing already holds one microphone
  // beside the system default.
  Fixture() : platform(std::make_shared<X11Platform>()) {
    platform->devices = {{QStringLiteral("usb-1"), QStringLiteral("USB Microphone")}};
    h.extra.push_back(
        appPlatformProvider.overrideWithValue(std::static_pointer_cast<AppPlatform>(platform)));
    h.makeScope();
  }
  ProviderScope& scope() { return *h.scope; }
  // Replaces the account's row as a whole: the old one is removed before the new one goes in, so
  // the user has one row and no column survives from before. It works on userId, which must be set
  // by then.
  void setRow(const Json& columns) {
    Json row = columns;
    // Set on the copy after the caller's columns are in, so a user_id among them would be
    // overwritten.
    row["user_id"] = userId.toStdString();
    h.peer.removeRows(QStringLiteral("user_settings"), userId);
    h.peer.insertRow(QStringLiteral("user_settings"), row);
  }
  // Signs in with these languages in the account's row, and waits until they are known.
  void signInWith(const QStringList& languages, const Json& more = Json::object()) {
    // The order counts: the user must exist before setRow can name it, and the row must be in
    // place before the sign-in, so that the first load finds these languages.
    userId = h.peer.createUser(kAda);
    Json row = more;
    // An empty list is stored as an empty array, not as null, and a languages column passed in
    // more is replaced.
    row["languages"] = Json::array();
    for (const QString& code : languages)
      row["languages"].push_back(code.toStdString());
    setRow(row);
    h.signIn(kAda);
    // The "?" stands in while the provider has no value yet. Without it a test that signs in with
    // no languages could take "not loaded" for the empty list it expects and go on too early.
    QTRY_COMPARE_WITH_TIMEOUT(h.scope->read(languagesProvider).valueOr({QStringLiteral("?")}),
                              languages, 5000);
  }
  // Gives a null value when the account has no row. Indexing that null by a column name yields
  // another null, which dumps as null and matches no expected text, so a QTRY check simply tries
  // again.
  Json row() const {
    const Json rows = h.peer.rowsOf(QStringLiteral("user_settings"), userId);
    return rows.empty() ? Json() : rows.front();
  }

  AccountHarness h;
  // The same object the scope uses as its AppPlatform. Changing a field through this pointer
  // changes what the host answers the next time the page asks.
  std::shared_ptr<X11Platform> platform;
  QString userId;
};

// Searches the whole tree below the page by object name and type. The result is null when the name
// is missing or belongs to a widget of another type, so a renamed widget shows up as a null
// pointer in the test.
template <typename W = QWidget>
W* part(QWidget* page, const QString& name) {
  return page->findChild<W*>(name);
}

// Reads the language codes from the object names of the chips, so "chip:es" gives "es" once the
// five characters of the prefix are cut. The search is recursive and also meets the widgets inside
// a chip, which the prefix test leaves out. Callers compare the order as well as the content.
QStringList chipsOf(QWidget* page) {
  QStringList codes;
  for (QWidget* chip : part(page, QStringLiteral("languageChips"))->findChildren<QWidget*>()) {
    if (chip->objectName().startsWith(QLatin1String("chip:")))
      codes << chip->objectName().mid(5);
  }
  return codes;
}

// The control must sit directly in a SettingRow, as the result of the cast is used without a
// check. The row's second direct label is taken as the subtitle.
QString subtitleOf(QWidget* control) {
  auto* row = qobject_cast<SettingRow*>(control->parentWidget());
  const auto labels = row->findChildren<PaletteLabel*>(QString(), Qt::FindDirectChildrenOnly);
  // value(1) gives null for a row with a title and nothing more, and the result is then an empty
  // string.
  return labels.value(1) ? labels[1]->text() : QString();
}

// Both signs are required: a disabled control without the effect, or a faded one that still takes
// input, does not count.
bool dimmed(QWidget* w) {
  return !w->isEnabled() && w->graphicsEffect() != nullptr;
}

// An empty string means that no snack bar is showing, so a message that has already gone is not
// reported.
QString snackOf(QWidget* page) {
  SnackBarHost* host = SnackBarHost::of(page);
  return host->showing() ? host->message() : QString();
}

// Picks with the keyboard the entry of a drop-down that has this label.
void choose(TavisorDropdown* dropdown, const QString& label) {
  // The drop-down must be enabled and accept the arrow keys, since the loops below end when the
  // current index reaches the wanted one. A failed check returns from this helper, not from the
  // test that called it.
  dropdown->setFocus(Qt::TabFocusReason);
  const int wanted = dropdown->findText(label);
  QVERIFY2(wanted >= 0, qPrintable(label));
  // Going from entry 0 to entry 2 takes two presses of Down and passes through entry 1. When the
  // entry is already current, no key is sent at all.
  while (dropdown->currentIndex() < wanted)
    QTest::keyClick(dropdown, Qt::Key_Down);
  while (dropdown->currentIndex() > wanted)
    QTest::keyClick(dropdown, Qt::Key_Up);
}

// Types into the search and takes the highlighted entry, as a person with a keyboard does.
void addBySearch(QWidget* page, const QString& typed) {
  auto* search = part<LanguageSearch>(page, QStringLiteral("languageSearch"));
  // The search is hidden while signed out and once three languages are chosen, so a call in those
  // states fails here and not at a later step.
  QVERIFY(search->isVisible());
  search->setFocus(Qt::TabFocusReason);
  QTest::keyClicks(search, typed);
  // The list has to be open before the next two keys, because they are sent to the popup and not
  // to the field.
  QTRY_VERIFY(search->menu()->popup()->isVisible());
  QTest::keyClick(search->menu()->popup(), Qt::Key_Down);
  QTest::keyClick(search->menu()->popup(), Qt::Key_Return);
}

using Setup = std::function<void(Fixture&, SettingsPage&)>;

}  // namespace

// Lets the function type travel through a test data column, which stores its values as QVariant.
// The macro must stand outside any namespace, hence its place below the anonymous one.
Q_DECLARE_METATYPE(Setup)

class SettingsPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before each test and each data row. With the animation off, a drop-down list is fully
  // open or closed at once and does not pass through half-drawn steps.
  void init() { QApplication::setEffectEnabled(Qt::UI_AnimateCombo, false); }

  // Each row gives a name for the pictures, the account's languages, an optional action on the
  // shown page and the text expected above the chips. An empty Setup means that the page is
  // pictured as it opens.
  void picturesOfEachState_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<QString>("line");
    QTest::newRow("signed out") << "signed_out" << QStringList() << Setup()
                                << "Sign in to choose your languages. They are saved to your "
                                   "account.";
    const QString none = "Dictation works in any language. Add up to 3 you want to translate into.";
    const QString some =
        "Dictation works in any language. Translate uses the one you pick with the Language "
        "shortcut.";
    QTest::newRow("no language") << "no_language" << QStringList() << Setup() << none;
    QTest::newRow("one language") << "one_language" << QStringList{"es"} << Setup() << some;
    // Three languages also fill the limit, so this row covers the text that replaces the search.
    // The unknown code is in the middle, which leaves "ja" as the first language and so as the one
    // to translate into.
    QTest::newRow("three languages, one not in the catalog")
        << "three_languages" << QStringList{"ja", "xx-YY", "fr"} << Setup() << some;
    QTest::newRow("search open") << "search_open" << QStringList{"ja"}
                                 << Setup([](Fixture&, SettingsPage& page) {
                                      auto* search = part<LanguageSearch>(
                                          &page, QStringLiteral("languageSearch"));
                                      QTest::mouseClick(search, Qt::LeftButton);
                                      QTest::keyClicks(search, QStringLiteral("ch"));
                                      QTRY_VERIFY(search->menu()->popup()->isVisible());
                                    })
                                 << some;
    QTest::newRow("pending offline")
        << "pending_offline" << QStringList{"de"} << Setup([](Fixture& f, SettingsPage& page) {
             // With the path failing, the change stays on the device and the pending line appears.
             // The fault is left in place so that the line is still there for the picture.
             f.h.peer.setFault(kSettingsPath, BackendFault::serverError);
             choose(part<TavisorDropdown>(&page, QStringLiteral("cleanup")),
                    QStringLiteral("Polished"));
             QTRY_VERIFY(part(&page, QStringLiteral("pendingLine"))->isVisible());
           })
        << some;
    QTest::newRow("refused for good")
        << "refused" << QStringList{"de"} << Setup([](Fixture& f, SettingsPage& page) {
             // No row to change: the account takes nothing, and the page says so.
             f.h.peer.removeRows(QStringLiteral("user_settings"), f.userId);
             choose(part<TavisorDropdown>(&page, QStringLiteral("cleanup")),
                    QStringLiteral("Polished"));
             QTRY_VERIFY(part(&page, QStringLiteral("pendingLine"))->isVisible());
             QTRY_VERIFY(part<PaletteLabel>(&page, QStringLiteral("pendingText"))
                             ->text()
                             .startsWith(QStringLiteral("Not saved")));
           })
        << some;
    QTest::newRow("autopilot off")
        << "autopilot_off" << QStringList{"es"} << Setup([](Fixture&, SettingsPage& page) {
             QTest::mouseClick(part(&page, QStringLiteral("autopilot")), Qt::LeftButton);
             QTRY_VERIFY(!part<ToggleSwitch>(&page, QStringLiteral("autopilot"))->isOn());
           })
        << some;
  }
  void picturesOfEachState() {
    QFETCH(QString, state);
    QFETCH(QStringList, languages);
    QFETCH(Setup, setup);
    QFETCH(QString, line);
    // Made before the fixture and so destroyed after it, which keeps the capture in place while
    // the fixture is taken down.
    LogCapture quiet;
    // One fixture serves each look and size of a row, while the page is built anew in each pass.
    // What a setup changes in the peer or the scope is therefore still there when the next page
    // opens.
    Fixture f;
    // The state's name decides this: "signed_out" skips the sign-in, and any other name signs in
    // even when its list of languages is empty.
    const bool signedIn = state != QLatin1String("signed_out");
    if (signedIn)
      f.signInWith(languages);
    for (const auto& [look, colors] : kLooks) {
      for (const QSize& size : kWindowSizes) {
        auto* page = new SettingsPage(f.scope());
        PageWindow w(page, *colors, size);
        QVERIFY(w.show());
        // Two entries are the system default and the fixture's one device. The list comes from a
        // host call that finishes later, so a picture taken before this could show an incomplete
        // page.
        QTRY_VERIFY(part<TavisorDropdown>(page, QStringLiteral("microphone"))->count() == 2);
        if (setup)
          setup(f, *page);
        QCoreApplication::processEvents();
        const QString name = QStringLiteral("settings_page_%1_%2_%3x%4")
                                 .arg(state, look)
                                 .arg(size.width())
                                 .arg(size.height());
        QVERIFY(savePictures(w, name));
        const QStringList faults = pageLayoutFaults(w.window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join('\n')));

        QCOMPARE(part<PaletteLabel>(page, QStringLiteral("languageLine"))->text(), line);
        QCOMPARE(chipsOf(page), languages);
        // With two languages the search shows, with three the text about the limit does. Signed
        // out, neither is visible, which is why both checks also need signedIn.
        const bool full = languages.size() == 3;
        QCOMPARE(part(page, QStringLiteral("languageSearch"))->isVisible(), signedIn && !full);
        QCOMPARE(part(page, QStringLiteral("languagesFull"))->isVisible(), signedIn && full);
        // The drop-downs of the writing group are dimmed and deaf while signed out.
        for (const char* name : {"cleanup", "quality", "translateInto"}) {
          // Signed out, all three are dimmed. Signed in with no languages, cleanup and quality
          // work while translateInto stays dimmed, as there is nothing to choose from.
          auto* dropdown = part<TavisorDropdown>(page, QString::fromLatin1(name));
          QCOMPARE(dimmed(dropdown),
                   !signedIn || (languages.isEmpty() && dropdown->objectName() == "translateInto"));
        }
        auto* target = part<TavisorDropdown>(page, QStringLiteral("translateInto"));
        // Without a stored default target the first language is shown, so "ja", "xx-YY", "fr"
        // gives the label of "ja". A dash fills the box when there are no languages.
        QCOMPARE(target->currentText(),
                 languages.isEmpty() ? QStringLiteral("—") : languageFor(languages[0]).label());
        for (const QString& code : languages) {
          // Each chosen language has a drop-down of its own, named after its code, and starts on
          // "Default" because the row stores no formality.
          auto* formality = part<TavisorDropdown>(page, QStringLiteral("formality:") + code);
          QVERIFY(formality);
          QCOMPARE(formality->currentText(), QStringLiteral("Default"));
        }
        if (languages.contains(QStringLiteral("xx-YY"))) {
          // A code outside the catalog shows as itself.
          QCOMPARE(part(page, QStringLiteral("chip:xx-YY"))->toolTip(), QStringLiteral("xx-YY"));
          QCOMPARE(subtitleOf(part(page, QStringLiteral("formality:xx-YY"))),
                   QStringLiteral("How formal translations into xx-YY should sound."));
        }

        // The palette's colours where they belong.
        QWidget* cloud = part(page, QStringLiteral("cloudMode"));
        // The card has to be scrolled into view and the events handled before its pixels are read,
        // or the colours would come from whatever lay there before.
        w.scroll->ensureWidgetVisible(cloud);
        QCoreApplication::processEvents();
        QCOMPARE(w.at(w.scroll->viewport(), QPoint(10, 10)), colors->window);
        QCOMPARE(w.at(cloud, QPoint(cloud->width() / 2, cloud->height() - 8)), colors->card);
        // The top edge of the card may differ from the accent by up to 12, while the window and
        // card colours above must match exactly.
        QVERIFY(nearColor(w.at(cloud, QPoint(cloud->width() / 2, 0)), colors->accent, 12));
        QWidget* local = part(page, QStringLiteral("localMode"));
        QVERIFY(!local->isEnabled());
        QVERIFY(part(page, QStringLiteral("showInDockRow"))->isVisible());
      }
    }
  }

  void languagesThroughTheSearchByKeyboard() {
    LogCapture quiet;
    Fixture f;
    // An empty list in the row, so the first chip checked below can only come from the search.
    f.signInWith({});
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));

    addBySearch(&page, QStringLiteral("span"));
    QTRY_COMPARE(chipsOf(&page), QStringList{"es"});
    // The chip and the stored row are waited for separately, since the page may show a choice
    // before the peer has it.
    QTRY_COMPARE(f.row()["languages"].dump(), std::string(R"(["es"])"));
    // This one pointer is used for the rest of the test: the search is hidden at the limit and
    // shown again later, not replaced.
    auto* search = part<LanguageSearch>(&page, QStringLiteral("languageSearch"));
    QCOMPARE(search->text(), QString());
    // A chosen language leaves the entries, so it cannot be offered a second time.
    QVERIFY(!search->entries().contains(QStringLiteral("Español (Spanish)")));

    addBySearch(&page, QStringLiteral("japa"));
    QTRY_COMPARE(chipsOf(&page), (QStringList{"es", "ja"}));
    addBySearch(&page, QStringLiteral("fre"));
    QTRY_COMPARE(chipsOf(&page), (QStringList{"es", "ja", "fr"}));
    // Three is the limit: the search gives way to the text saying so.
    QTRY_VERIFY(!search->isVisible());
    QVERIFY(part(&page, QStringLiteral("languagesFull"))->isVisible());
    QTRY_COMPARE(f.row()["languages"].dump(), std::string(R"(["es","ja","fr"])"));

    // Removing one with the keyboard brings the search back without the other two.
    auto* remove = part(&page, QStringLiteral("chip:ja"))->findChild<TavisorButton*>();
    remove->setFocus(Qt::TabFocusReason);
    QTest::keyClick(remove, Qt::Key_Space);
    // The others keep their order: "es", "ja", "fr" without "ja" is "es", "fr".
    QTRY_COMPARE(chipsOf(&page), (QStringList{"es", "fr"}));
    QTRY_VERIFY(search->isVisible());
    const QStringList entries = search->entries();
    QVERIFY(entries.contains(QStringLiteral("日本語 (Japanese)")));
    QVERIFY(!entries.contains(QStringLiteral("Español (Spanish)")));
    QVERIFY(!entries.contains(QStringLiteral("Français (French)")));
    QTRY_COMPARE(f.row()["languages"].dump(), std::string(R"(["es","fr"])"));
  }

  void aRefusedLanguageShowsItsMessage() {
    LogCapture quiet;
    Fixture f;
    f.signInWith({"es", "ja"});
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // Two picks in one go: the second finds three languages already chosen.
    auto* search = part<LanguageSearch>(&page, QStringLiteral("languageSearch"));
    // Starting from two languages, the first pick fills the limit and the second goes over it.
    // Nothing waits between them; a wait there could let the page hide the search before the
    // second pick is made.
    search->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(search, QStringLiteral("fre"));
    // With the list closed, Return is handled by the field itself, which has to find the language
    // from the typed text.
    search->menu()->popup()->hide();
    QTest::keyClick(search, Qt::Key_Return);
    QTest::keyClicks(search, QStringLiteral("germ"));
    search->menu()->popup()->hide();
    QTest::keyClick(search, Qt::Key_Return);
    QTRY_COMPARE(snackOf(&page),
                 QStringLiteral("You can have up to 3 languages. Remove one first."));
    // The refusal costs nothing already chosen: "fr" from the first pick stays and "de" is not
    // added.
    QTRY_COMPARE(chipsOf(&page), (QStringList{"es", "ja", "fr"}));
  }

  void writingChangedOfflineReachesTheRowWhenBackOnline() {
    LogCapture quiet;
    Fixture f;
    // The stored target "de" is deliberately not among the chosen languages, so the page has to
    // fall back to the first of them.
    f.signInWith({"ja", "fr"}, Json{{"default_target_language", "de"}});
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* target = part<TavisorDropdown>(&page, QStringLiteral("translateInto"));
    // A default target that is not chosen shows the first language.
    QCOMPARE(target->currentText(), QStringLiteral("日本語 (Japanese)"));
    QVERIFY(!part(&page, QStringLiteral("pendingLine"))->isVisible());

    // From here the peer refuses requests for the settings, and the four changes below pile up on
    // the device.
    f.h.peer.setFault(kSettingsPath, BackendFault::serverError);
    auto* cleanup = part<TavisorDropdown>(&page, QStringLiteral("cleanup"));
    choose(cleanup, QStringLiteral("Polished"));
    // The line under the control follows the new choice although the peer has not accepted it.
    QTRY_COMPARE(subtitleOf(cleanup), QStringLiteral("Well-formed sentences and paragraphs."));
    auto* quality = part<TavisorDropdown>(&page, QStringLiteral("quality"));
    choose(quality, QStringLiteral("High"));
    QTRY_COMPARE(subtitleOf(quality),
                 QStringLiteral("Slower, better with long or complicated speech."));
    choose(target, QStringLiteral("Français (French)"));
    choose(part<TavisorDropdown>(&page, QStringLiteral("formality:ja")), QStringLiteral("Polite"));
    QTRY_VERIFY(part(&page, QStringLiteral("pendingLine"))->isVisible());
    QTRY_COMPARE(part<TavisorDropdown>(&page, QStringLiteral("formality:ja"))->currentText(),
                 QStringLiteral("Polite"));
    QCOMPARE(target->currentText(), QStringLiteral("Français (French)"));
    // The row still has the value it had before the change, which proves that what the page shows
    // comes from the pending changes and not from the peer.
    QCOMPARE(f.row()["cleanup_style"].dump(), std::string("\"light\""));

    // Back online, the window gains focus and the pending changes go out.
    f.h.peer.clearFaults();
    // The pending changes are sent by a direct call here, and the test waits for it to finish
    // before it looks at the line and the row.
    QVERIFY(!runTask(f.scope().notifier(accountSettingsProvider).flush()));
    QTRY_VERIFY(!part(&page, QStringLiteral("pendingLine"))->isVisible());
    // Read once the pending line is gone. All four changes must be in it, so one that replaced
    // another while waiting would be noticed.
    const Json row = f.row();
    QCOMPARE(row["cleanup_style"].dump(), std::string("\"polished\""));
    QCOMPARE(row["llm_quality"].dump(), std::string("\"high\""));
    QCOMPARE(row["default_target_language"].dump(), std::string("\"fr\""));
    // Just the language that was changed appears. "fr" is chosen too and has its own drop-down,
    // but it was left on "Default" and is not written.
    QCOMPARE(row["formality"].dump(), std::string(R"({"ja":"polite"})"));
  }

  // Each row is a lead other than the initial one, with the three texts and the key caps that must
  // follow from it.
  void everyShortcutLineFollowsTheLead_data() {
    QTest::addColumn<bool>("mac");
    QTest::addColumn<QString>("lead");
    QTest::addColumn<QString>("now");
    QTest::addColumn<QString>("translateLine");
    QTest::addColumn<QStringList>("autopilotCaps");
    QTest::newRow("Ctrl + Alt") << true << "Ctrl + Alt"
                                << "Now: Ctrl+Alt to dictate, Ctrl+Alt+Shift to translate, "
                                   "Ctrl+Alt+Cmd for Autopilot."
                                << "Add a language above to use Ctrl+Alt+Shift."
                                << QStringList{"Ctrl", "Alt", "Cmd"};
    // The keys keep a fixed order and are not simply appended: adding Shift to Alt+Cmd reads
    // Alt+Shift+Cmd. Autopilot adds Ctrl here, while in the row above Ctrl is already in the lead
    // and Cmd is added, so both end at Ctrl+Alt+Cmd.
    QTest::newRow("Alt + Cmd") << true << "Alt + Cmd"
                               << "Now: Alt+Cmd to dictate, Alt+Shift+Cmd to translate, "
                                  "Ctrl+Alt+Cmd for Autopilot."
                               << "Add a language above to use Alt+Shift+Cmd."
                               << QStringList{"Ctrl", "Alt", "Cmd"};
  }
  void everyShortcutLineFollowsTheLead() {
    QFETCH(bool, mac);
    QFETCH(QString, lead);
    QFETCH(QString, now);
    QFETCH(QString, translateLine);
    QFETCH(QStringList, autopilotCaps);
    // No sign-in, so there are no languages and the line under translateInto asks for one while
    // naming the shortcut.
    Fixture f;
    f.platform->mac = mac;
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* leadBox = part<TavisorDropdown>(&page, QStringLiteral("lead"));
    QStringList leads;
    for (int i = 0; i < leadBox->count(); ++i)
      leads << leadBox->itemText(i);
    // The whole list is compared, so adding, removing or moving a lead means changing this line as
    // well.
    QCOMPARE(leads, (QStringList{"Fn", "Ctrl + Alt", "Ctrl + Shift", "Alt + Shift", "Alt + Cmd"}));
    QCOMPARE(leadBox->currentText(), QStringLiteral("Fn"));
    QCOMPARE(part<PaletteLabel>(&page, QStringLiteral("shortcutsNow"))->text(),
             QStringLiteral("Now: Fn to dictate, Fn+Shift to translate, Fn+Ctrl for Autopilot."));

    // The text before the choice was checked above, so the new lines must come from this change.
    choose(leadBox, lead);
    QTRY_COMPARE(part<PaletteLabel>(&page, QStringLiteral("shortcutsNow"))->text(), now);
    QCOMPARE(leadBox->currentText(), lead);
    QCOMPARE(subtitleOf(part(&page, QStringLiteral("translateInto"))), translateLine);
    QStringList caps;
    // The caps are separate widgets and not part of a text, so they are gathered one by one and
    // compared in order.
    for (KeyCap* cap : part(&page, QStringLiteral("autopilotKeys"))->findChildren<KeyCap*>())
      caps << cap->key();
    QCOMPARE(caps, autopilotCaps);
    // The setting writes its keys without spaces and the drop-down with them: "Ctrl+Alt" becomes
    // "Ctrl + Alt" before the two are compared.
    QCOMPARE(f.scope().read(shortcutsProvider).dictate.display().replace('+', " + "), lead);
  }

  void autopilotOffKeepsComplexTasksAsTheyAre() {
    Fixture f;
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* autopilot = part<ToggleSwitch>(&page, QStringLiteral("autopilot"));
    auto* complex = part<ToggleSwitch>(&page, QStringLiteral("autopilotComplex"));
    // The starting values matter: Autopilot on and complex tasks off, so one click on each changes
    // both.
    QVERIFY(autopilot->isOn());
    QVERIFY(!complex->isOn());
    QTest::mouseClick(complex, Qt::LeftButton);
    QTRY_VERIFY(complex->isOn());
    QTest::mouseClick(autopilot, Qt::LeftButton);
    QTRY_VERIFY(!autopilot->isOn());
    QVERIFY(complex->isOn());
    // The switch is dimmed but keeps its position, so turning Autopilot on again would find the
    // earlier choice.
    QVERIFY(dimmed(complex));
    QTest::mouseClick(complex, Qt::LeftButton);  // ignored
    // Gives a change the chance to arrive. Checked straight after the click, the switch could
    // still look right although the click had been taken.
    QCoreApplication::processEvents();
    QVERIFY(complex->isOn());
    QTRY_COMPARE(f.h.preferences->getBool(QStringLiteral("settings.autopilot")), false);
    // Both values are stored separately, and turning Autopilot off leaves the second one as it
    // was.
    QCOMPARE(f.h.preferences->getBool(QStringLiteral("settings.autopilotComplex")), true);
  }

  void darkRestylesTheWholeWindow() {
    Fixture f;
    auto* page = new SettingsPage(f.scope());
    // The window starts in the light palette, so the dark colours found later can only come from
    // the change made in the test.
    PageWindow w(page, TavisorPalette::light(), QSize(1080, 720));
    // The application's theme follows the appearance setting the same way.
    Consumer theme(w.window.get(), f.scope(), {});
    theme.listen(themeModeProvider, [&w](ThemeMode mode) {
      // Dark is the one mode that gives the dark palette here; any other mode, a system setting
      // included, is drawn light.
      applyLook(w.window.get(),
                buildTheme(mode == ThemeMode::dark ? Brightness::dark : Brightness::light).colors);
    });
    QVERIFY(w.show());
    choose(part<TavisorDropdown>(page, QStringLiteral("appearance")), QStringLiteral("Dark"));
    QTRY_COMPARE(f.scope().read(themeModeProvider), ThemeMode::dark);
    QCOMPARE(f.h.preferences->getString(QStringLiteral("settings.appearance")).value_or(""),
             QStringLiteral("dark"));
    const TavisorPalette& dark = TavisorPalette::dark();
    QWidget* cloud = part(page, QStringLiteral("cloudMode"));
    // This check waits for the window to be drawn again. The one after it does not need to,
    // because both colours change with the same palette.
    QTRY_COMPARE(w.at(cloud, QPoint(cloud->width() / 2, cloud->height() - 8)), dark.card);
    QCOMPARE(w.at(w.scroll->viewport(), QPoint(10, 10)), dark.window);
    // Text is drawn in the dark palette's foreground.
    auto* heading = part<PaletteLabel>(page, QStringLiteral("heading"));
    // One picture is taken and then searched, so all pixels counted come from the same moment.
    const QImage image = w.picture();
    int light = 0;
    // The heading's place is translated into the window's coordinates, since the picture covers
    // the whole window.
    const QRect box(heading->mapTo(w.window.get(), QPoint()), heading->size());
    for (int y = box.top(); y < box.bottom(); ++y) {
      for (int x = box.left(); x < box.right(); ++x)
        light += nearColor(image.pixelColor(x, y), dark.foreground, 8) ? 1 : 0;
    }
    // Which pixels the letters cover depends on the font, so a number of near matches is asked for
    // and not one fixed point.
    QVERIFY(light > 30);
    QVERIFY(savePictures(w, QStringLiteral("settings_page_after_choosing_dark")));
  }

  void theMicrophoneListFollowsTheDevices() {
    Fixture f;
    f.platform->devices = {{QStringLiteral("usb-1"), QStringLiteral("USB Microphone")}};
    // The short interval makes the page look for devices again soon, so that plugging in and
    // unplugging are noticed within the time a QTRY check waits.
    SettingsPage page(f.scope(), nullptr, SettingsPageOptions{20ms});
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* microphone = part<TavisorDropdown>(&page, QStringLiteral("microphone"));
    QTRY_COMPARE(microphone->count(), 2);
    QCOMPARE(microphone->currentText(), QStringLiteral("System default"));

    // Plugged in while the page is open.
    f.platform->devices.append({QStringLiteral("hs-2"), QStringLiteral("Headset")});
    // No call tells the page about the new device; it has to find it by listing the microphones
    // again.
    QTRY_COMPARE(microphone->count(), 3);
    choose(microphone, QStringLiteral("Headset"));
    // The device's id is stored and not its label, which is how it can be found again after it has
    // been away.
    QTRY_COMPARE(f.h.preferences->getString(QStringLiteral("settings.microphone")).value_or(""),
                 QStringLiteral("hs-2"));
    QCOMPARE(microphone->currentText(), QStringLiteral("Headset"));

    // Unplugged: the system default shows, the choice is kept for when it comes back.
    f.platform->devices.removeLast();
    QTRY_COMPARE(microphone->count(), 2);
    QCOMPARE(microphone->currentText(), QStringLiteral("System default"));
    // The box and the stored value differ on purpose here. Writing "System default" back at this
    // point would lose the headset for good.
    QCOMPARE(f.h.preferences->getString(QStringLiteral("settings.microphone")).value_or(""),
             QStringLiteral("hs-2"));
    f.platform->devices.append({QStringLiteral("hs-2"), QStringLiteral("Headset")});
    // The headset is selected again without a call to choose, purely from the stored id.
    QTRY_COMPARE(microphone->currentText(), QStringLiteral("Headset"));

    // Nothing is listed again while the page is hidden.
    page.hide();
    // Counted after the page is hidden, so earlier listings do not matter.
    const qsizetype listings = f.platform->calls.count(QStringLiteral("microphones"));
    // Four times the interval of 20ms, long enough for a listing that had not stopped to show up
    // in the count.
    QTest::qWait(80);
    QCOMPARE(f.platform->calls.count(QStringLiteral("microphones")), listings);
  }

  // A long device name keeps its start and its end, shows whole on hover, in the box and in
  // the list, and never widens the box.
  void aLongMicrophoneNameLosesItsMiddle() {
    // The name is 152 characters long, 16 before and 16 after the 120 in the middle, far more than
    // the box can show, with different words at each end so that the cut can be recognised.
    const QString name = QStringLiteral("Front USB Audio ") + QStringLiteral("x").repeated(120) +
                         QStringLiteral(" Analog Stereo 2");
    Fixture f;
    f.platform->devices = {{QStringLiteral("usb-1"), name},
                           {QStringLiteral("hs-2"), QStringLiteral("Headset")}};
    SettingsPage page(f.scope(), nullptr, SettingsPageOptions{20ms});
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* microphone = part<TavisorDropdown>(&page, QStringLiteral("microphone"));
    QTRY_COMPARE(microphone->count(), 3);
    choose(microphone, name);
    // The full name remains the value of the box. The shortening touches what is drawn, so looking
    // up or comparing by name still works.
    QCOMPARE(microphone->currentText(), name);
    // The width is the fixed one, however long the name.
    QCOMPARE(microphone->width(), 240);
    const QString shown = microphone->shownText();
    // The character 0x2026 is the ellipsis that marks the cut. Start and end are both checked, as
    // a name cut only at its end would lose the part that tells similar devices apart.
    QVERIFY2(shown.startsWith(QStringLiteral("Front USB")) &&
                 shown.endsWith(QStringLiteral("Stereo 2")) && shown.contains(QChar(0x2026)),
             qPrintable(shown));
    QCOMPARE(microphone->toolTip(), name);
    // The entry is found by the device's id, which is kept as the item's data, and it carries the
    // full name as a tooltip of its own.
    QCOMPARE(microphone->itemData(microphone->findData(QStringLiteral("usb-1")), Qt::ToolTipRole)
                 .toString(),
             name);
    // A short name is not cut and needs no tooltip.
    choose(microphone, QStringLiteral("Headset"));
    QCOMPARE(microphone->shownText(), QStringLiteral("Headset"));
    // Also shows that the tooltip of the long name is cleared when another device is chosen.
    QCOMPARE(microphone->toolTip(), QString());
  }

  void eachSectionHeadingHasItsIcon_data() {
    QTest::addColumn<QString>("title");
    // The icon is kept as a number, so the enum needs no registration to travel through the test
    // data.
    QTest::addColumn<int>("icon");
    QTest::newRow("Mode") << QStringLiteral("Mode") << int(Icon::tuning);
    QTest::newRow("Writing") << QStringLiteral("Writing") << int(Icon::dictionary);
    QTest::newRow("Shortcuts") << QStringLiteral("Shortcuts") << int(Icon::keyboard);
    QTest::newRow("Autopilot") << QStringLiteral("Autopilot") << int(Icon::bolt);
    QTest::newRow("Audio") << QStringLiteral("Audio") << int(Icon::microphone);
    QTest::newRow("General") << QStringLiteral("General") << int(Icon::laptop);
  }

  void eachSectionHeadingHasItsIcon() {
    QFETCH(QString, title);
    QFETCH(int, icon);
    Fixture f;
    // The page is not shown here: the headings and their icons exist as soon as it is built.
    SettingsPage page(f.scope(), nullptr, SettingsPageOptions{20ms});
    const auto headings = page.findChildren<SectionHeading*>();
    const auto found = std::find_if(headings.begin(), headings.end(),
                                    [&](SectionHeading* h) { return h->title() == title; });
    // Checked before the iterator is used below; the title in the message tells which heading was
    // missing.
    QVERIFY2(found != headings.end(), qPrintable(title));
    QCOMPARE(int((*found)->icon()), icon);
  }

  // Each row names the switch to click and the message that must appear. The host is made to fail
  // for both, so the message has to fit the switch that was clicked.
  void hostFailuresReachASnackBarInPlainWords_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("message");
    QTest::newRow("launch at login") << "launchAtLogin"
                                     << "Could not change the login item.";
    QTest::newRow("show in dock") << "showInDock"
                                  << "Could not change whether Tavisor stays in the Dock.";
  }
  void hostFailuresReachASnackBarInPlainWords() {
    QFETCH(QString, control);
    QFETCH(QString, message);
    // Kept in a variable that is read at the end, because the failure must reach the log as well
    // as the person.
    LogCapture log;
    Fixture f;
    f.platform->failSwitch = true;
    f.platform->failShowInDock = true;
    f.platform->launchAtLogin = false;
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    auto* toggle = part<ToggleSwitch>(&page, control);
    // The switch becomes usable once the host has answered, so the change below comes after the
    // first answer and not before it.
    QTRY_VERIFY(toggle->isEnabled());
    // Meanwhile the login item was switched outside the program.
    f.platform->launchAtLogin = true;
    QTest::mouseClick(toggle, Qt::LeftButton);
    QTRY_COMPARE(snackOf(&page), message);
    if (control == QLatin1String("launchAtLogin")) {
      // Asked again, the host's own state shows.
      QTRY_VERIFY(toggle->isOn());
    } else {
      // A failed change leaves the switch off and writes no preference, so the next start does not
      // act on a choice the host refused.
      QVERIFY(!toggle->isOn());
      QVERIFY(!f.h.preferences->containsKey(ShowInDockSetting::preferenceKey));
    }
    // Exactly one line: a failure that was logged twice, or not at all, would be noticed.
    QCOMPARE(log.lines(LogLevel::warn).filter(QStringLiteral("[settings] change not made")).size(),
             1);
  }

  void offAMacTheDockRowIsLeftOutAndTheMachineIsNoMac() {
    Fixture f;
    // Set before the page is built, so that it does not start out with the answer for a Mac.
    f.platform->mac = false;
    SettingsPage page(f.scope());
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    // A hidden window keeps no taskbar entry there, so there is nothing to switch.
    QTRY_VERIFY(f.platform->calls.contains(QStringLiteral("launchAtLoginEnabled")));
    // This text and the next one depend on the host's answer about the desktop, so both are waited
    // for.
    QTRY_COMPARE(part<PaletteLabel>(&page, QStringLiteral("autopilotPrivacy"))->text(),
                 QStringLiteral("Only your command and the names of a few matching apps leave "
                                "this computer. Nothing is opened unless it is installed here."));
    // The key that stands for fn names every shortcut line.
    QTRY_VERIFY(part<PaletteLabel>(&page, QStringLiteral("shortcutsNow"))
                    ->text()
                    .startsWith(QStringLiteral("Now: Right Ctrl to dictate, Right Ctrl+Shift")));
    QCOMPARE(part<TavisorDropdown>(&page, QStringLiteral("lead"))->itemText(0),
             QStringLiteral("Right Ctrl"));
    // A plain check is enough at this point, because the lines above have shown that the desktop's
    // facts have arrived.
    QVERIFY(!part(&page, QStringLiteral("showInDockRow"))->isVisible());
    QVERIFY(part(&page, QStringLiteral("launchAtLogin"))->isVisible());
  }
};

// Supplies the main function that creates the application and runs the private slots. The moc file
// is included after the class because a class with Q_OBJECT that lives in a source file needs its
// generated code in the same place.
QTEST_MAIN(SettingsPageTest)
#include "settings_page_test.moc"
