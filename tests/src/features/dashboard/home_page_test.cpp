// The home page: the shortcuts card, the figures of the insights, the wide and the narrow
// layout, and the version footer.

#include "features/pages/dashboard/home_page.h"

#include "app/locale.h"
#include "app/theme.h"
#include "features/pages/dashboard/activity_heatmap.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "support/dashboard_scope.h"

#include <async/failure.h>
#include <async/wait.h>

#include <QDir>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

using M = ShortcutModifier;
using Lines = QList<ShortcutLine>;

}  // namespace

// The macro specializes a template of Qt's and has to stand at global scope with the full type
// name, which is why the unnamed namespace is closed before it and opened again after it. It lets
// theDesktopNamesFn_data use DesktopFacts as a column.
Q_DECLARE_METATYPE(tavisor::DesktopFacts)

namespace {

// Reads a figure as the user sees it. A label without a tile gives "no tile", so the comparison
// fails with a readable text instead of using a null pointer.
QString metricOf(HomePage& page, const char* label) {
  StatTile* tile = page.insights()->tile(QString::fromLatin1(label));
  return tile ? tile->figure()->text() : QStringLiteral("no tile");
}

// Flattens the caps of all lines into one list. With the default shortcuts that gives Fn, then Fn
// and Shift, then Fn and Ctrl: five entries with no border between the lines.
QStringList capsOf(const ShortcutsCard& card) {
  QStringList keys;
  for (KeyCap* cap : card.findChildren<KeyCap*>())
    keys << cap->key();
  return keys;
}

}  // namespace

// The shortcut lines and the caption of fn are tested as plain functions through tables. The other
// tests build real widgets over a DashboardScope and wait with the QTRY macros wherever a provider
// delivers its value later.
class HomePageTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's language as it starts, with the forms of counted messages.
  void initTestCase() { fixLocale(); }

  void shortcutLinesFollowThePlatform_data() {
    QTest::addColumn<DictationShortcuts>("shortcuts");
    QTest::addColumn<TargetPlatform>("platform");
    QTest::addColumn<QString>("fn");
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<Lines>("lines");
    // The note that mentions Numbers appears only when the platform is macOS and numbers is true.
    // The rows below that lack either one expect the note about searching the web.
    QTest::newRow("macOS defaults")
        << DictationShortcuts::defaults(TargetPlatform::macOS) << TargetPlatform::macOS << "Fn"
        << true
        << Lines{{"Dictate", {"Fn"}, std::nullopt},
                 {"Translate", {"Fn", "Shift"}, std::nullopt},
                 {"Autopilot",
                  {"Fn", "Ctrl"},
                  QStringLiteral("Open apps, do sums, make Numbers tables.")}};
    // The three bindings are for Dictate, Translate and Autopilot, in that order. The second lists
    // Alt after Shift on purpose: the caps come out as Ctrl, Alt, Shift, so their order does not
    // follow the order given here.
    const DictationShortcuts ctrlShift{ShortcutBinding({M::control, M::shift}),
                                       ShortcutBinding({M::control, M::shift, M::alt}),
                                       ShortcutBinding({M::rightControl, M::meta})};
    QTest::newRow("elsewhere Ctrl is the right one")
        << ctrlShift << TargetPlatform::other << "Fn" << true
        << Lines{{"Dictate", {"Right Ctrl", "Shift"}, std::nullopt},
                 {"Translate", {"Right Ctrl", "Alt", "Shift"}, std::nullopt},
                 {"Autopilot",
                  {"Right Ctrl", "Super"},
                  QStringLiteral("Open apps, do sums, search the web.")}};
    // X11: Right Ctrl plays fn, so Ctrl is the left one; Cmd is Super; a chord of fn and
    // right Control is the one key.
    QTest::newRow("X11 names its keys")
        << DictationShortcuts{ShortcutBinding({M::fn, M::control}),
                              ShortcutBinding({M::meta, M::alt}),
                              ShortcutBinding({M::fn, M::rightControl, M::shift})}
        << TargetPlatform::other << "Right Ctrl" << false
        << Lines{{"Dictate", {"Right Ctrl", "Left Ctrl"}, std::nullopt},
                 {"Translate", {"Alt", "Super"}, std::nullopt},
                 {"Autopilot",
                  {"Right Ctrl", "Shift"},
                  QStringLiteral("Open apps, do sums, search the web.")}};
    // The same chords as in the row for elsewhere, so only the platform differs: the plain Ctrl
    // keeps its short name, the right one is still told apart, and Super becomes Cmd.
    QTest::newRow("macOS keeps Ctrl")
        << ctrlShift << TargetPlatform::macOS << "Fn" << true
        << Lines{{"Dictate", {"Ctrl", "Shift"}, std::nullopt},
                 {"Translate", {"Ctrl", "Alt", "Shift"}, std::nullopt},
                 {"Autopilot",
                  {"Right Ctrl", "Cmd"},
                  QStringLiteral("Open apps, do sums, make Numbers tables.")}};
    // The caption of fn comes from the desktop even on macOS, but there the plain Ctrl stays
    // "Ctrl". Only the X11 row, on the other platform, turns it into "Left Ctrl" beside a "Right
    // Ctrl" that plays fn.
    QTest::newRow("the desktop's fn key, no Numbers")
        << DictationShortcuts::defaults(TargetPlatform::macOS) << TargetPlatform::macOS
        << "Right Ctrl" << false
        << Lines{{"Dictate", {"Right Ctrl"}, std::nullopt},
                 {"Translate", {"Right Ctrl", "Shift"}, std::nullopt},
                 {"Autopilot",
                  {"Right Ctrl", "Ctrl"},
                  QStringLiteral("Open apps, do sums, search the web.")}};
    // An empty binding keeps its line, with its label and note, so the card has three lines
    // whatever is bound.
    QTest::newRow("a binding with nothing shows no caps")
        << DictationShortcuts{} << TargetPlatform::windows << "Fn" << true
        << Lines{{"Dictate", {}, std::nullopt},
                 {"Translate", {}, std::nullopt},
                 {"Autopilot", {}, QStringLiteral("Open apps, do sums, search the web.")}};
  }
  void shortcutLinesFollowThePlatform() {
    QFETCH(DictationShortcuts, shortcuts);
    QFETCH(TargetPlatform, platform);
    QFETCH(QString, fn);
    QFETCH(bool, numbers);
    QFETCH(Lines, lines);
    QCOMPARE(shortcutLines(shortcuts, platform, fn, numbers), lines);
  }

  void theDesktopNamesFn_data() {
    QTest::addColumn<DesktopFacts>("desktop");
    QTest::addColumn<QString>("caption");
    QTest::newRow("a Mac") << DesktopFacts::mac() << "Fn";
    QTest::newRow("X11") << DesktopFacts{"Right Ctrl", "Debian GNU/Linux", "12", false}
                         << "Right Ctrl";
    // A caption of nothing but blanks counts as no name and falls back to "Fn", so no cap is drawn
    // without a label.
    QTest::newRow("X11 naming no key")
        << DesktopFacts{" ", "Debian GNU/Linux", "12", false} << "Fn";
  }
  void theDesktopNamesFn() {
    QFETCH(DesktopFacts, desktop);
    QFETCH(QString, caption);
    QCOMPARE(fnCaption(desktop), caption);
  }

  void signedOutShowsZeroFigures() {
    DashboardScope fixture;
    HomePage page(fixture.scope);
    QCOMPARE(metricOf(page, "Words dictated"), QStringLiteral("0 words"));
    QCOMPARE(metricOf(page, "Time saved"), QStringLiteral("0 min"));
    // No average speed yet reads 0.
    QCOMPARE(metricOf(page, "Average speaking speed"), QStringLiteral("0 WPM"));
    QCOMPARE(metricOf(page, "Total dictation time"), QStringLiteral("0 min"));
    // Zero takes the plural form, "0 days", while a single day reads "1 day" in the signed-in
    // test.
    for (const char* label : {"Active days", "Current streak", "Longest streak"})
      QCOMPARE(metricOf(page, label), QStringLiteral("0 days"));
    // The tooltip states the typing speed behind the saved time: 40 words per minute, the rate by
    // which 5060 words take 126.5 minutes in the next test.
    QCOMPARE(page.insights()->tile(QStringLiteral("Time saved"))->toolTip(),
             QStringLiteral("Based on typing at 40 words per minute."));
  }

  void signedInShowsTheAccountsFiguresAndUpdatesInPlace() {
    DashboardScope fixture({dashboardUser(), true, {}});
    fixture.backend->activity = dashboardActivity();
    HomePage page(fixture.scope);
    // The page may show zeros until the fetch arrives, so the first figure is awaited. The others
    // come from the same fetch and can be compared directly.
    QTRY_COMPARE(metricOf(page, "Words dictated"), QStringLiteral("5.1K words"));
    // 5060 words take 126.5 minutes to type; 48 minutes 10 seconds were spoken.
    QCOMPARE(metricOf(page, "Time saved"), QStringLiteral("1 hr 18 min"));
    // 5060 words in about 48.17 minutes are 105.05 words per minute, shown as 105.
    QCOMPARE(metricOf(page, "Average speaking speed"), QStringLiteral("105 WPM"));
    QCOMPARE(metricOf(page, "Total dictation time"), QStringLiteral("48 min"));
    QCOMPARE(metricOf(page, "Active days"), QStringLiteral("5 days"));
    QCOMPARE(metricOf(page, "Current streak"), QStringLiteral("3 days"));
    QCOMPARE(metricOf(page, "Longest streak"), QStringLiteral("3 days"));
    page.resize(700, 900);
    QCOMPARE(
        page.insights()->heatmap()->accessibleName().endsWith(QStringLiteral(": 5 active days")),
        true);

    // A new fetch changes the figures in the same widgets.
    Metric* words = page.insights()->tile(QStringLiteral("Words dictated"))->figure();
    // One day only, with 60 seconds and 150 words. It is dated on the fixture's today, so the
    // current streak is 1 and not 0.
    fixture.backend->activity = {DayActivity{dashboardNow().date(), 60, 150}};
    fixture.scope.invalidate(remoteAccountDataProvider);
    QTRY_COMPARE(metricOf(page, "Words dictated"), QStringLiteral("150 words"));
    QCOMPARE(page.insights()->tile(QStringLiteral("Words dictated"))->figure(), words);
    QCOMPARE(metricOf(page, "Current streak"), QStringLiteral("1 day"));
    QCOMPARE(metricOf(page, "Active days"), QStringLiteral("1 day"));
  }

  void theShortcutsCardRelabelsItsCaps() {
    DashboardScope fixture;
    ShortcutsCard card(fixture.scope);
    QCOMPARE(capsOf(card), (QStringList{"Fn", "Fn", "Shift", "Fn", "Ctrl"}));
    // Taken before the change, so the caps can be compared by identity and not just by their text.
    const QList<KeyCap*> before = card.findChildren<KeyCap*>();
    // Changing the lead keys finishes asynchronously, so the test blocks for up to 5 seconds
    // before it looks at the card.
    tavisor::waitFor(fixture.scope.notifier(shortcutsProvider).setLead({M::alt, M::meta}), 5s);
    QTRY_COMPARE(capsOf(card).first(), QStringLiteral("Alt"));
    // The lead grows from one key to two, so the first line needs a cap more than before.
    QCOMPARE(card.lines().first().keys, (QStringList{"Alt", "Cmd"}));
    // The caps that were there are the ones relabelled.
    const QList<KeyCap*> after = card.findChildren<KeyCap*>();
    // Each earlier cap must still be among the card's children. Additional caps are allowed, since
    // the lines have become longer.
    for (KeyCap* cap : before)
      QVERIFY(after.contains(cap));
    QCOMPARE(card.findChildren<PaletteLabel*>().last()->text(),
             QStringLiteral("Open apps, do sums, make Numbers tables."));
  }

  void onX11TheCardNamesTheKeyThatStandsForFn() {
    DashboardScopeOptions options;
    options.desktop = DesktopFacts{"Right Ctrl", "Debian GNU/Linux", "12", false};
    DashboardScope fixture(std::move(options));
    HomePage page(fixture.scope);
    // The window's colours as the theme sets them.
    installTavisorPalette(&page, TavisorPalette::light());
    page.setPalette(widgetPalette(TavisorPalette::light()));
    page.setAutoFillBackground(true);
    page.resize(1080, 720);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    ShortcutsCard* card = page.shortcutsCard();
    // Right Ctrl stands for fn here, so the plain Ctrl of the last line has to be labelled "Left
    // Ctrl" to tell the two apart.
    QTRY_COMPARE(capsOf(*card),
                 (QStringList{"Right Ctrl", "Right Ctrl", "Shift", "Right Ctrl", "Left Ctrl"}));
    QCOMPARE(card->lines().last().note, QStringLiteral("Open apps, do sums, search the web."));
    // The card must start higher than 44 pixels, the top that the shell test expects for content
    // on macOS, because X11 needs no band for a title bar.
    QTRY_VERIFY(page.shortcutsCard()->mapTo(&page, QPoint()).y() < 44);
    QDir().mkpath(QStringLiteral("screenshots"));
    QVERIFY(page.grab().save(QStringLiteral("screenshots/home_x11_shortcuts.png")));
  }

  // 899 and 900 pin the border from both sides: the wide layout begins at exactly 900.
  void theLayoutWidensAtNineHundred_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("wide");
    QTest::newRow("899 is narrow") << 899 << false;
    QTest::newRow("900 is wide") << 900 << true;
    QTest::newRow("narrow again") << 640 << false;
  }
  void theLayoutWidensAtNineHundred() {
    QFETCH(int, width);
    QFETCH(bool, wide);
    DashboardScope fixture;
    HomePage page(fixture.scope);
    // Starting at 1200 puts the page in its wide layout first, so the narrow rows make it really
    // change over and move the card.
    page.resize(1200, 700);
    page.show();
    QVERIFY(QTest::qWaitForWindowExposed(&page));
    ShortcutsCard* card = page.shortcutsCard();
    page.resize(width, 700);
    QCoreApplication::processEvents();
    QCOMPARE(page.wide(), wide);
    QCOMPARE(page.shortcutsCard(), card);  // moved, not made again
    QVERIFY(card->isVisible());
    // In the narrow layout the card scrolls with the rest of the content; in the wide one it
    // stands outside the scroll area. The version footer is shown only in the wide layout.
    QCOMPARE(page.scrollArea()->widget()->isAncestorOf(card), !wide);
    QCOMPARE(page.versionFooter()->isVisible(), wide);
    if (wide) {
      // The column stands at the right, the card at its top and the footer at its bottom.
      const QRect cardBox(card->mapTo(&page, QPoint()), card->size());
      const QRect footerBox(page.versionFooter()->mapTo(&page, QPoint()),
                            page.versionFooter()->size());
      // Both boxes are in the page's coordinates. The card must lie inside the right-hand column,
      // above the footer, and the footer must end within the last 40 pixels of the 700 pixel
      // height.
      QVERIFY(cardBox.left() >= width - HomePage::kColumnWidth);
      QVERIFY(cardBox.bottom() < footerBox.top());
      QVERIFY(footerBox.bottom() > 700 - 40);
    }
  }

  // The two parts of the footer vary separately: the link depends on whether updates can be
  // checked, and the version text on whether its provider succeeds. The last row shows that a
  // failed version leaves the link in place.
  void theVersionFooterShowsWhatIsKnown_data() {
    QTest::addColumn<bool>("canCheck");
    QTest::addColumn<bool>("versionFails");
    QTest::newRow("feed and version") << true << false;
    QTest::newRow("inactive updates") << false << false;
    QTest::newRow("version failed") << true << true;
  }
  void theVersionFooterShowsWhatIsKnown() {
    QFETCH(bool, canCheck);
    QFETCH(bool, versionFails);
    DashboardScopeOptions options;
    options.canCheckForUpdates = canCheck;
    // The exception is thrown inside the coroutine, so it reaches the footer as a failed provider.
    // The version has markup in it to show that the label prints it literally and does not turn it
    // bold.
    options.extra.push_back(
        appVersionProvider.overrideWith([versionFails](Ref) -> QCoro::Task<QString> {
          if (versionFails)
            throw StateError(QStringLiteral("no version"));
          co_return QStringLiteral("v<b>2</b>.0");
        }));
    DashboardScope fixture(std::move(options));
    VersionFooter footer(fixture.scope);
    footer.show();
    // Found by object name, which works for hidden children too, so visibility can be checked
    // separately from existence.
    auto* version = footer.findChild<PaletteLabel*>(QStringLiteral("version"));
    auto* check = footer.findChild<LinkButton*>(QStringLiteral("checkForUpdates"));
    if (versionFails) {
      // There is nothing to wait for when the label must stay hidden, so the failure gets 20 ms to
      // arrive before the check.
      QTest::qWait(20);
      QVERIFY(!version->isVisible());
    } else {
      QTRY_VERIFY(version->isVisible());
      QCOMPARE(version->text(), QStringLiteral("Version v<b>2</b>.0"));
      QCOMPARE(version->textFormat(), Qt::PlainText);
    }
    QCOMPARE(check->isVisible(), canCheck);
    if (canCheck) {
      QCOMPARE(check->cursor().shape(), Qt::PointingHandCursor);
      QVERIFY(check->font().underline());
      // Return on the focused link must start the check, so it can be used without a mouse. The
      // count of 1 also shows that one key press does not start two checks.
      check->setFocus();
      QTest::keyClick(check, Qt::Key_Return);
      QCOMPARE(fixture.updates->checks, 1);
    }
  }
};

// These tests create widgets, so they need the full application object that this macro sets up,
// unlike the guiless main of the data test.
QTEST_MAIN(HomePageTest)
#include "home_page_test.moc"
