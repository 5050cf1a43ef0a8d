// The main window on its dashboard routes, as a person sees and uses it: pictures of the
// home page in both themes at the default and the smallest size, checked for layout and
// colours, and the whole window driven by the keyboard alone.

#include "app/app_router.h"
#include "app/theme.h"
#include "features/pages/dashboard/activity_heatmap.h"
#include "features/pages/dashboard/home_page.h"
#include "features/pages/history/history_page.h"
#include "features/screens/dashboard/dashboard_shell.h"
#include "features/screens/onboarding/onboarding_page.h"
#include "features/screens/settings/settings_dialog.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "support/dashboard_scope.h"
#include "support/layout_faults.h"
#include "support/picture_checks.h"

#include <router/router_view.h>

#include <QApplication>
#include <QDir>
#include <QHBoxLayout>
#include <QScrollBar>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// The window as start-up builds it, without the services the dashboard does not use.
struct MainWindow {
  // Members are built in declaration order, so the fixture, and with it the scope, exists before
  // the body hands that scope to buildRouter. The options are moved into the fixture, so a test
  // must fill them in before it builds a MainWindow.
  explicit MainWindow(DashboardScopeOptions options = {}) : fixture(std::move(options)) {
    router = buildRouter(fixture.scope, QStringLiteral("/home"));
    window = std::make_unique<QWidget>();
    auto* layout = new QHBoxLayout(window.get());
    layout->setContentsMargins(0, 0, 0, 0);
    // The duration is zero, and tests look for the new page straight after a go(). The window owns
    // the view through the layout, which is why the member is a plain pointer.
    view = new RouterView(router.get(), window.get(), 0ms);
    layout->addWidget(view);
    useTheme(TavisorPalette::light());
  }
  // The view was given the router as a raw pointer, so the window and the widgets in it go first.
  // The fixture is declared first and so is destroyed last.
  ~MainWindow() { window.reset(); }

  // Sets both palettes on the window: Tavisor's own colours, which showsFocusRing() reads back
  // through a widget, and the QPalette that Qt hands down to child widgets.
  void useTheme(const TavisorPalette& colors) {
    installTavisorPalette(window.get(), colors);
    window->setPalette(widgetPalette(colors));
  }
  DashboardShell* shell() const { return window->findChild<DashboardShell*>(); }
  // Searched for afresh on each call, because changing route can replace the page. It gives null
  // while no home page is in the window.
  HomePage* home() const { return window->findChild<HomePage*>(); }
  // Finds a descendant at any depth by its object name, and null if there is none or it is not a
  // W.
  template <typename W = QWidget>
  W* named(const char* name) const {
    return window->findChild<W*>(QString::fromLatin1(name));
  }

  DashboardScope fixture;
  std::unique_ptr<Router> router;
  std::unique_ptr<QWidget> window;
  RouterView* view = nullptr;
};

// Whether the widget, painted now, shows the focus ring's colour.
bool showsFocusRing(QWidget* widget) {
  // grab() paints the widget and its children into a picture, so the check sees what is drawn and
  // not what the widget says about its focus.
  const QImage image = widget->grab().toImage();
  const QColor accent = tavisorPalette(widget).accent;
  int hits = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x)
      hits += nearColour(image.pixelColor(x, y), accent, 16) ? 1 : 0;
  }
  // One or two stray pixels near the accent are not enough to pass for a ring; at least 12 are
  // needed.
  return hits >= 12;
}

using Look = std::pair<QString, const TavisorPalette*>;
// Each entry keeps the address of a palette, so light() and dark() must return references that
// outlive the whole run.
const QList<Look> kLooks{{QStringLiteral("light"), &TavisorPalette::light()},
                         {QStringLiteral("dark"), &TavisorPalette::dark()}};
// Two sizes in two themes give four passes for each state, and each pass saves two pictures.
const QList<QSize> kSizes{QSize(1080, 720), QSize(880, 600)};

}  // namespace

// Each test slot builds a MainWindow of its own, so route, focus and preferences start afresh
// every time.
class MainWindowTest : public QObject {
  Q_OBJECT

  void picturesOf(MainWindow& w, const QString& state, bool active) {
    // The path is relative to the working directory. mkpath also succeeds when the directory is
    // already there.
    QDir().mkpath(QStringLiteral("screenshots"));
    w.window->show();
    QVERIFY(QTest::qWaitForWindowExposed(w.window.get()));
    // The same window goes through all four passes, so each pass has to undo the scrolling of the
    // one before it.
    for (const auto& [look, colors] : kLooks) {
      for (const QSize& size : kSizes) {
        // The two-argument arg() fills %1 and %2 together, then the numbers take %3 and %4: signed
        // out, light, at 1080 by 720 gives home_signed_out_light_1080x720.
        const QString name = QStringLiteral("home_%1_%2_%3x%4")
                                 .arg(state, look)
                                 .arg(size.width())
                                 .arg(size.height());
        w.useTheme(*colors);
        w.window->resize(size);
        // The theme change and the resize post layout and paint events. They have to run before
        // anything is measured or grabbed.
        QCoreApplication::processEvents();
        HomePage* home = w.home();
        QVERIFY(home);
        // The previous pass left the page scrolled to its end.
        home->scrollArea()->verticalScrollBar()->setValue(0);
        QVERIFY(
            w.window->grab().save(QStringLiteral("screenshots/") + name + QStringLiteral(".png")));

        // The lambda is true for sidebar items only. Its parameter w is a widget and hides the
        // MainWindow of the same name.
        const QStringList faults = layoutFaults(w.window.get(), [](const QWidget* w) {
          return qobject_cast<const SidebarItem*>(w) != nullptr;
        });
        // The picture's name goes in front of the faults, so a failure tells which state, theme
        // and size it came from.
        QVERIFY2(faults.isEmpty(),
                 qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral("\n"))));
        // The label can shorten its text, so seeing the full name shows that it still fits at this
        // size.
        QCOMPARE(w.named<ElidedLabel>("productName")->shownText(), QStringLiteral("Tavisor"));

        // The palette's colours where they belong.
        QWidget* sidebar = w.named("sidebar");
        // Sample points are given in the coordinates of the widget passed second. A height of 380
        // lies inside the window at both sizes, as the smaller is 600 high.
        QCOMPARE(colourAt(w.window.get(), sidebar, QPoint(sidebar->width() / 2, 380)),
                 colors->sidebar);
        QCOMPARE(colourAt(w.window.get(), home, QPoint(12, home->height() / 2)), colors->window);
        // The window is on /home, so the first sidebar item is the selected one. The point is 6
        // pixels from its right edge.
        SidebarItem* selected = w.shell()->items().first();
        QCOMPARE(colourAt(w.window.get(), selected,
                          QPoint(selected->width() - 6, selected->height() / 2)),
                 colors->selected);
        ShortcutsCard* card = home->shortcutsCard();
        QCOMPARE(colourAt(w.window.get(), card, QPoint(card->width() - 10, card->height() / 2)),
                 colors->surface);

        StatTile* words = home->insights()->tile(QStringLiteral("Words dictated"));
        // At the smaller sizes the tile can lie below the visible part of the page, and a colour
        // can only be read from what the window shows. The 40 keeps a vertical margin round it.
        home->scrollArea()->ensureWidgetVisible(words, 0, 40);
        QCoreApplication::processEvents();
        QCOMPARE(
            colourAt(w.window.get(), home->insights(), QPoint(home->insights()->width() / 2, 6)),
            colors->surface);
        QCOMPARE(colourAt(w.window.get(), words, QPoint(words->width() - 10, words->height() / 2)),
                 colors->card);

        ActivityHeatmap* heatmap = home->insights()->heatmap();
        // The heatmap needs its own scroll, since bringing the tile into view does not promise
        // that the heatmap is visible too.
        home->scrollArea()->ensureWidgetVisible(heatmap, 0, 40);
        QCoreApplication::processEvents();
        // Today, a Wednesday, in the last column: five minutes is the third level.
        const QPoint today(kHeatmapLabelColumn + kHeatmapPitch * (heatmap->weeks() - 1) + 7,
                           kHeatmapPitch * 3 + 7);
        // The column is weeks() - 1 because columns count from zero. Row 3 is Wednesday when
        // Sunday is row 0, and the 7 moves the point off the cell's corner.
        const QColor todays = colourAt(w.window.get(), heatmap, today);
        // With activity the colour must match the level exactly. Without it the test only asks
        // that the cell is clearly not that level, and leaves open which colour it has.
        if (active)
          QCOMPARE(todays, colors->heat[3]);
        else
          QVERIFY2(!nearColour(todays, colors->heat[3], 10), qPrintable(todays.name()));
        // The rest of the page, scrolled to its end.
        home->scrollArea()->verticalScrollBar()->setValue(
            home->scrollArea()->verticalScrollBar()->maximum());
        QVERIFY(w.window->grab().save(QStringLiteral("screenshots/") + name +
                                      QStringLiteral("_end.png")));
      }
    }
  }

 private slots:
  // Runs before every test slot, so tooltips appear at once instead of being animated.
  void init() { QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false); }

  void theHomePageSignedOut() {
    MainWindow w;
    picturesOf(w, QStringLiteral("signed_out"), false);
  }

  // The user goes into the options before the window is built. The activity is set on the backend
  // afterwards and has to be fetched again to show.
  void theHomePageSignedInWithActivity() {
    DashboardScopeOptions options;
    options.user = dashboardUser();
    MainWindow w(std::move(options));
    w.fixture.backend->activity = dashboardActivity();
    // The activity must be in place before the provider is invalidated, or the new fetch could
    // still read the old data. The wait below ends once the figure on the page has changed.
    w.fixture.scope.invalidate(remoteAccountDataProvider);
    QTRY_COMPARE(w.home()->insights()->tile(QStringLiteral("Words dictated"))->figure()->text(),
                 QStringLiteral("5.1K words"));
    picturesOf(w, QStringLiteral("signed_in"), true);
  }

  void theSetupGuideLeadsToTheDashboard() {
    MainWindow w;
    w.router->go(QStringLiteral("/welcome"));
    auto* page = w.window->findChild<OnboardingPage*>(QStringLiteral("OnboardingPage"));
    QVERIFY(page);
    QCOMPARE(w.view->currentPage(), page);
    // The setup guide fills the view by itself, with no dashboard shell round it.
    QVERIFY(!w.view->currentShell());
    w.window->show();
    // The step is an optional that can still be empty when the page is created, so the test waits
    // until one is shown.
    QTRY_VERIFY(page->shownStep().has_value());
    auto* skip = page->findChild<LinkButton*>(QStringLiteral("skipSetup"));
    QVERIFY(skip);
    // Focus is given with the reason Tab would give, and Space then presses the link, so no mouse
    // is involved.
    skip->setFocus(Qt::TabFocusReason);
    QTest::keyClick(skip, Qt::Key_Space);
    QTRY_COMPARE(w.router->location(), QStringLiteral("/home"));
    QVERIFY(qobject_cast<HomePage*>(w.view->currentPage()));
    QVERIFY(qobject_cast<DashboardShell*>(w.view->currentShell()));
    // Skipping counts as finishing: the flag is written to the preferences as well as the route
    // being changed.
    QCOMPARE(w.fixture.preferences->getBool(QStringLiteral("onboarding.done")), true);
  }

  void theWholeWindowWorksFromTheKeyboard() {
    MainWindow w;
    w.window->resize(1200, 720);  // wide enough for the version footer
    w.window->show();
    // QApplication::focusWidget() is null unless one of the application's windows is active, and
    // the rest of this test depends on it.
    QVERIFY(QTest::qWaitForWindowActive(w.window.get()));
    QCoreApplication::processEvents();
    QVERIFY(w.home()->wide());

    // Tab visits every control once, each showing the focus ring, and comes round again.
    const QStringList expected{QStringLiteral("nav-home"),
                               QStringLiteral("nav-history"),
                               QStringLiteral("nav-dictionary"),
                               QStringLiteral("footer-account"),
                               QStringLiteral("footer-settings"),
                               QStringLiteral("footer-help"),
                               QStringLiteral("page"),
                               QStringLiteral("checkForUpdates")};
    const auto nameOf = [](QWidget* widget) {
      // A scroll page is called "page" whatever its object name. A null widget fails the cast and
      // comes out as "nothing".
      if (qobject_cast<ScrollPage*>(widget))
        return QStringLiteral("page");
      return widget ? widget->objectName() : QStringLiteral("nothing");
    };
    QTest::keyClick(w.window.get(), Qt::Key_Tab);
    QWidget* first = QApplication::focusWidget();
    QVERIFY(first);
    QStringList visited;
    QWidget* at = first;
    // The loop ends when focus is back at the first widget. If it never returns there, the loop
    // stops with nine names, one more than the eight expected, and the size check below fails.
    do {
      visited << nameOf(at);
      // The page's picture takes in its children, whose own colours could match the accent, so the
      // page must also report that its ring is shown.
      const bool ring = qobject_cast<ScrollPage*>(at)
                            ? static_cast<ScrollPage*>(at)->focusRingShown() && showsFocusRing(at)
                            : showsFocusRing(at);
      QVERIFY2(ring, qPrintable(nameOf(at)));
      QTest::keyClick(at, Qt::Key_Tab);
      at = QApplication::focusWidget();
    } while (at != first && visited.size() <= expected.size());
    QCOMPARE(visited.size(), expected.size());
    // Where the first Tab lands is left open, so the names are compared without regard to order.
    QStringList sorted = visited;
    sorted.sort();
    QStringList want = expected;
    want.sort();
    QCOMPARE(sorted, want);
    // The sidebar's own order.
    const qsizetype home = visited.indexOf(QStringLiteral("nav-home"));
    // Counts on from nav-home and wraps round. If the walk began at nav-history, nav-home has
    // index 7 and its successor is (7 + 1) % 8 = 0.
    for (qsizetype i = 1; i < 6; ++i)
      QCOMPARE(visited[(home + i) % visited.size()], expected[i]);

    // Tabs at most twice round the window, 16 presses. The QCOMPARE inside returns from the lambda
    // only, so after a failure the caller still goes on.
    const auto focusOn = [&](const QString& name) {
      for (int i = 0; i < 2 * expected.size() && nameOf(QApplication::focusWidget()) != name; ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QCOMPARE(nameOf(QApplication::focusWidget()), name);
    };

    // Space and Return press the sidebar's items.
    focusOn(QStringLiteral("nav-history"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(w.router->location(), QStringLiteral("/history"));
    QVERIFY(w.window->findChild<HistoryPage*>(QStringLiteral("HistoryPage")));
    focusOn(QStringLiteral("nav-dictionary"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QCOMPARE(w.router->location(), QStringLiteral("/dictionary"));
    // From nav-dictionary, the first Backtab reaches nav-history and the second nav-home.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("nav-home"));
    // Qt gives the keypad's Enter a different key code from Return, so it is tried separately.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Enter, Qt::KeypadModifier);
    QCOMPARE(w.router->location(), QStringLiteral("/home"));
    QTRY_VERIFY(w.home());
    // Pressing the page that is shown keeps it as it is.
    HomePage* shown = w.home();
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCoreApplication::processEvents();
    // Comparing pointers shows that the page was kept and not built again. Events run first to let
    // a delayed rebuild show itself.
    QCOMPARE(w.home(), shown);

    // A footer button opens its dialog; Tab stays inside it; Escape closes it as Close does
    // and gives focus back.
    DialogHost* host = DialogHost::of(w.window.get());
    focusOn(QStringLiteral("footer-settings"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    auto* settings = qobject_cast<SettingsDialog*>(host->top());
    QVERIFY(settings);
    QCOMPARE(settings->section(), SettingsSection::settings);
    // The dialog takes focus on opening. Its entries are spelt with an underscore, the sidebar's
    // with a hyphen.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("nav_settings"));
    QVERIFY(showsFocusRing(QApplication::focusWidget()));
    for (int i = 0; i < 12; ++i) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      // isAncestorOf() is false for the dialog itself, so focus has to be on a control within it
      // after every Tab.
      QVERIFY(settings->isAncestorOf(QApplication::focusWidget()));
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("footer-settings"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(host->depth(), 1);
    for (int i = 0; i < 12 && nameOf(QApplication::focusWidget()) != QLatin1String("close"); ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);  // Close
    QCOMPARE(host->depth(), 0);

    // Dialogs stack: the account's sign-in opens over it and Escape closes the top one.
    focusOn(QStringLiteral("footer-account"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    // The same settings dialog opens at another section, and its first focus follows that section.
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("nav_account"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("nav_settings"));
    for (int i = 0; i < 12 && nameOf(QApplication::focusWidget()) != QLatin1String("signIn"); ++i)
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("signIn"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The sign-in dialog lies over the settings, which stay open, hence a depth of 2. Each Escape
    // takes off one level and returns focus to the control that opened it.
    QCOMPARE(host->depth(), 2);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("cancel"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(host->depth(), 1);
    QCOMPARE(QApplication::focusWidget()->objectName(), QStringLiteral("signIn"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    QCOMPARE(host->depth(), 0);
    QCOMPARE(nameOf(QApplication::focusWidget()), QStringLiteral("footer-account"));

    focusOn(QStringLiteral("checkForUpdates"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    // The count covers the whole test, so it also shows that none of the earlier key presses
    // started a check.
    QCOMPARE(w.fixture.updates->checks, 1);
  }
};

// Supplies main() with a QApplication. The .moc file has to be included below because the Q_OBJECT
// class is defined in this source file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
