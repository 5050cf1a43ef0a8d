// The dashboard's frame: which page the sidebar marks, where its buttons lead, and what it
// fetches again whenever the main window gains focus.

#include "features/screens/dashboard/dashboard_shell.h"

#include "app/theme.h"
#include "features/pages/dashboard/home_page.h"
#include "support/dashboard_scope.h"

#include <QDir>
#include <QHBoxLayout>
#include <QSignalSpy>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

using Page = std::optional<DashboardPage>;

// Delivers the activation synchronously and straight to the widget, so the tests need no window
// manager to move the focus.
void activate(QWidget* window) {
  QEvent event(QEvent::WindowActivate);
  QCoreApplication::sendEvent(window, &event);
}

}  // namespace

class DashboardShellTest : public QObject {
  Q_OBJECT

  struct Opened {
    QStringList paths;
    QList<SettingsSection> sections;
  };

  // Both callbacks hold a reference to opened, so it must outlive the shell that gets them. The
  // tests declare it before the shell, which makes it be destroyed later.
  DashboardShellActions recording(Opened& opened) {
    return {[&opened](const QString& path) { opened.paths << path; },
            [&opened](QWidget*, SettingsSection section) { opened.sections << section; }};
  }

 private slots:
  // Page() is the empty optional, meaning that no sidebar entry is marked. The rows cover what may
  // follow a page's segment (a slash, a deeper path, a query) and what breaks the match (extra
  // letters, missing letters, other case).
  void aPageOwnsItsWholeFirstSegment_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<Page>("page");
    QTest::newRow("home") << "/home" << Page(DashboardPage::home);
    QTest::newRow("history") << "/history" << Page(DashboardPage::history);
    QTest::newRow("below history") << "/history/42" << Page(DashboardPage::history);
    QTest::newRow("history with a query") << "/history?day=3" << Page(DashboardPage::history);
    // Guards against a plain prefix test, which would take this location for history.
    QTest::newRow("longer first segment") << "/historyX" << Page();
    QTest::newRow("below dictionary") << "/dictionary/terms" << Page(DashboardPage::dictionary);
    QTest::newRow("dictionary, trailing slash")
        << "/dictionary/" << Page(DashboardPage::dictionary);
    QTest::newRow("prefix of a page") << "/hom" << Page();
    QTest::newRow("root") << "/" << Page();
    QTest::newRow("empty") << "" << Page();
    QTest::newRow("other route") << "/welcome" << Page();
    QTest::newRow("case counts") << "/Home" << Page();
  }
  void aPageOwnsItsWholeFirstSegment() {
    QFETCH(QString, location);
    QFETCH(Page, page);
    QCOMPARE(dashboardPageAt(location), page);
  }

  void theSidebarMarksTheLocationAndAsksToGo() {
    DashboardScope fixture;
    Opened opened;
    DashboardShell shell(fixture.scope, recording(opened), QStringLiteral("/history"), new QWidget);
    QCOMPARE(shell.items().size(), 3);
    // Collects the marked items in sidebar order, so comparing with a one-element list also shows
    // that no other item is marked.
    const auto selectedLabels = [&shell] {
      QStringList labels;
      for (SidebarItem* item : shell.items()) {
        if (item->selected())
          labels << item->text();
      }
      return labels;
    };
    QCOMPARE(selectedLabels(), QStringList{QStringLiteral("History")});
    // The first selection shows at once, and in semibold.
    QCOMPARE(shell.items()[1]->selectedShown(), 1.0);
    QCOMPARE(shell.items()[1]->font().weight(), QFont::DemiBold);
    QCOMPARE(shell.items()[0]->font().weight(), QFont::Normal);

    // A location that belongs to no page clears the mark instead of leaving the last one in place.
    shell.setLocation(QStringLiteral("/historyX"));
    QCOMPARE(selectedLabels(), QStringList());
    shell.setLocation(QStringLiteral("/dictionary/terms"));
    QCOMPARE(selectedLabels(), QStringList{QStringLiteral("Dictionary")});
    // Later changes blend over 200 ms.
    QVERIFY(shell.items()[2]->selectedShown() < 1.0);
    // Both ends of the blend are awaited: the new item must reach full strength and the old one
    // must fade out completely.
    QTRY_COMPARE(shell.items()[2]->selectedShown(), 1.0);
    QTRY_COMPARE(shell.items()[1]->selectedShown(), 0.0);

    // The location is still /dictionary/terms, yet a click on the item already marked asks for
    // /dictionary too, so a click leads back from a page below to the page itself.
    for (SidebarItem* item : shell.items())
      QTest::mouseClick(item, Qt::LeftButton);
    QCOMPARE(opened.paths, (QStringList{QStringLiteral("/home"), QStringLiteral("/history"),
                                        QStringLiteral("/dictionary")}));
  }

  void footerButtonsOpenTheirSettingsSection() {
    DashboardScope fixture;
    Opened opened;
    DashboardShell shell(fixture.scope, recording(opened), QStringLiteral("/home"), new QWidget);
    QStringList tooltips;
    // The buttons are found by object name and clicked in this order, which fixes the order of the
    // tooltips and sections expected below. A missing button ends the test with its name before
    // the pointer is used.
    for (const char* name : {"footer-account", "footer-settings", "footer-help"}) {
      auto* button = shell.findChild<IconButton*>(QString::fromLatin1(name));
      QVERIFY2(button, name);
      tooltips << button->toolTip();
      QTest::mouseClick(button, Qt::LeftButton);
    }
    QCOMPARE(tooltips, (QStringList{QStringLiteral("Account"), QStringLiteral("Settings"),
                                    QStringLiteral("Help")}));
    QCOMPARE(opened.sections,
             (QList<SettingsSection>{SettingsSection::account, SettingsSection::settings,
                                     SettingsSection::help}));
  }

  // Counts fetches in the scripted backend across the shell's life: one round when the page opens,
  // one more for each activation, and none after the shell is deleted. The history is loaded once
  // and must not be reloaded by focus.
  void focusFetchesAgainEveryTimeAndTheHistoryStaysLoaded() {
    DashboardScope fixture({dashboardUser(), true, {}});
    fixture.backend->activity = dashboardActivity();
    QWidget window;
    window.resize(1080, 720);
    auto* layout = new QHBoxLayout(&window);
    auto* shell =
        new DashboardShell(fixture.scope, {}, QStringLiteral("/home"), new HomePage(fixture.scope));
    // Adding the shell to the layout makes it a child of the window. The activations below go to
    // the window, not to the shell, so the shell has to notice them from there.
    layout->addWidget(shell);
    window.show();
    // The opening round must be complete before the focus changes, or the counts that follow would
    // mix the two.
    QTRY_COMPARE(fixture.backend->activityOffsets.size(), 1);
    QTRY_COMPARE(fixture.backend->profileFetches, 1);
    QTRY_COMPARE(fixture.history->loads, 1);

    // Two focus changes in one turn: each one fetches, the second not waiting for the first.
    activate(&window);
    activate(&window);
    // One opening fetch plus one for each of the two activations makes 3. Merging the two into a
    // single fetch would stop at 2.
    QTRY_COMPARE(fixture.backend->activityOffsets.size(), 3);
    QTRY_COMPARE(fixture.backend->profileFetches, 3);
    QCOMPARE(fixture.history->loads, 1);

    // Once the shell is gone, focus fetches nothing more.
    delete shell;
    activate(&window);
    // A fetch that must not happen cannot be awaited, so the event loop runs for 20 ms to give a
    // stray one time to show up before the counts are compared.
    QTest::qWait(20);
    QCOMPARE(fixture.backend->activityOffsets.size(), 3);
    QCOMPARE(fixture.backend->profileFetches, 3);
  }

  // The strip and the band above the sidebar stand in for a Mac's title bar; under a
  // desktop's own title bar the content begins nearer the top.
  void theTopBandFollowsTheDesktop_data() {
    QTest::addColumn<bool>("mac");
    QTest::newRow("macOS") << true;
    QTest::newRow("X11") << false;
  }
  void theTopBandFollowsTheDesktop() {
    QFETCH(bool, mac);
    DashboardScopeOptions options;
    // The macOS row keeps the desktop that the options start with; only the X11 row replaces it.
    if (!mac)
      options.desktop = DesktopFacts{"Right Ctrl", "Debian GNU/Linux", "12", false};
    DashboardScope fixture(std::move(options));
    QWidget window;
    // The window's colours as the theme sets them.
    installTavisorPalette(&window, TavisorPalette::light());
    window.setPalette(widgetPalette(TavisorPalette::light()));
    window.resize(1080, 720);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* shell =
        new DashboardShell(fixture.scope, {}, QStringLiteral("/home"), new HomePage(fixture.scope));
    layout->addWidget(shell);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    // Lets pending layout and paint work finish, so the hit test and the picture see the final
    // positions.
    QCoreApplication::processEvents();
    // The strip has to be hit at this point on macOS and must not be hit under X11, so the
    // comparison itself is checked against mac.
    QCOMPARE(shell->childAt(QPoint(600, 5)) == shell->dragArea(), mac);

    const QImage picture = window.grab().toImage();
    // Saving does not create directories, so the folder must exist before the picture is written.
    QDir().mkpath(QStringLiteral("screenshots"));
    QVERIFY(picture.save(QStringLiteral("screenshots/shell_top_%1.png")
                             .arg(mac ? QStringLiteral("macos") : QStringLiteral("x11"))));
    // The first row that shows the mark's accent, and the page title's first ink.
    const auto firstRow = [&picture](int x0, int x1, auto test) {
      // Scans row by row from the top and returns the first row with a matching pixel, or -1 if
      // there is none. The range checks at the end then fail on -1, since it lies below either
      // value of top.
      for (int y = 0; y < picture.height(); ++y) {
        for (int x = x0; x < x1; ++x) {
          if (test(picture.pixelColor(x, y)))
            return y;
        }
      }
      return -1;
    };
    const QColor accent = TavisorPalette::light().accent;
    // Only blue and red are compared, each within 20, so slightly blended edge pixels still count
    // as the accent.
    const int mark = firstRow(0, DashboardShell::kSidebarWidth, [&accent](const QColor& c) {
      return std::abs(c.blue() - accent.blue()) < 20 && std::abs(c.red() - accent.red()) < 20;
    });
    // Starts one pixel beyond the sidebar so that its edge is not taken for text. A lightness
    // below 80 picks out dark ink on the light background.
    const int title = firstRow(DashboardShell::kSidebarWidth + 1, 700,
                               [](const QColor& c) { return c.lightness() < 80; });
    // On macOS the mark must begin in rows 44 to 47 and the title in rows 44 to 63; under X11 in
    // rows 28 to 31 and 28 to 47. The title's range is wider because its first ink lies somewhere
    // below the top of its line.
    const int top = mac ? 44 : 28;
    QVERIFY2(mark >= top && mark < top + 4, qPrintable(QString::number(mark)));
    QVERIFY2(title >= top && title < top + 20, qPrintable(QString::number(title)));
  }

  void theDragStripSpansTheTopEdgeAboveEverything() {
    DashboardScope fixture;
    DashboardShell shell(fixture.scope, {}, QStringLiteral("/home"), new QWidget);
    shell.resize(880, 600);
    shell.show();
    QVERIFY(QTest::qWaitForWindowExposed(&shell));
    QCOMPARE(shell.dragArea()->geometry(), QRect(0, 0, 880, DashboardShell::kDragHeight));
    // childAt returns the topmost child at a point, so these two hits show that the strip lies
    // above whatever is beneath it, both near the left edge and far to the right.
    QCOMPARE(shell.childAt(QPoint(5, 5)), shell.dragArea());
    QCOMPARE(shell.childAt(QPoint(600, 10)), shell.dragArea());
    // The strip must not take the keyboard focus, neither by Tab nor by a click.
    QCOMPARE(shell.dragArea()->focusPolicy(), Qt::NoFocus);
  }
};

QTEST_MAIN(DashboardShellTest)
#include "dashboard_shell_test.moc"
