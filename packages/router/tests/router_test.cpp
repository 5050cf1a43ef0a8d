/*
 * Moves a router from location to location with a view attached, then checks which page and shell
 * are on screen, what was signalled and what was logged. The tests build their routers from plain
 * label pages and a recording shell, and mostly give the view a zero fade so that a page change is
 * complete when go() returns. The captured log and the shell count are globals, reset before each
 * test. Replaced widgets may be deleted on a later turn of the event loop, so their end is awaited
 * with QTRY_VERIFY through a QPointer.
 */
#include <async/failure.h>
#include <router/router.h>
#include <router/router_view.h>

#include <QGraphicsEffect>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

struct LogLine {
  QString category;
  QtMsgType type;
  QString message;
};

// A global, because a Qt message handler is a plain function pointer and cannot carry state of its
// own.
QList<LogLine> logLines;

// Messages are stored and not passed on to the handler that was there before, so the warnings a
// test provokes on purpose do not reach the output.
void captureLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  logLines.append({QString::fromLatin1(context.category), type, message});
}

// Both the category and the warning level must match exactly, while the text need only contain
// `part`. An empty `part` is contained in every message, so routerWarned(QString()) asks whether
// the router warned at all.
bool routerWarned(const QString& part) {
  return std::any_of(logLines.cbegin(), logLines.cend(), [&](const LogLine& line) {
    return line.category == QLatin1String("tavisor.router") && line.type == QtWarningMsg &&
           line.message.contains(part);
  });
}

// Every page is a label named by its path, so a test can tell which one is shown.
PageFactory labelPage(const QString& name) {
  // The name is captured by copy because the factory is kept in a route and run after labelPage
  // has returned.
  return [name](Router&) -> QWidget* {
    auto* label = new QLabel(name);
    label->setObjectName(name);
    return label;
  };
}

// A frame like the dashboard's: it keeps its own state and hears every location.
class TestShell : public RouteShell {
 public:
  // Counts constructions over all instances, including shells already deleted, so a rebuild shows
  // even when the new shell looks the same as the old one.
  static inline int built = 0;

  // The first location is recorded here and later ones by setLocation, so `locations` is the full
  // history of one shell. Adding `child` to the layout makes the shell its parent: the ancestor
  // checks rely on that, and the child is deleted with the shell.
  TestShell(const QString& location, QWidget* child) {
    ++built;
    locations << location;
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("sidebar")));
    layout->addWidget(child);
  }
  // Only the location is noted: the frame leaves its child alone, since the page is swapped inside
  // that child.
  void setLocation(const QString& location) override { locations << location; }

  QStringList locations;
};

ShellRoute dashboardShell() {
  return ShellRoute{
      [](const QString& location, QWidget* child) -> QWidget* {
        return new TestShell(location, child);
      },
      {
          {QStringLiteral("/home"), labelPage(QStringLiteral("/home")), Transition::None},
          {QStringLiteral("/history"), labelPage(QStringLiteral("/history")), Transition::None},
          {QStringLiteral("/dictionary"), labelPage(QStringLiteral("/dictionary")),
           Transition::None},
      }};
}

QList<Route> topRoutes() {
  return {
      {QStringLiteral("/welcome"), labelPage(QStringLiteral("/welcome")), Transition::None},
      {QStringLiteral("/preview/overlay"), labelPage(QStringLiteral("/preview/overlay")),
       Transition::Default},
  };
}

// The `extra` routes join the top-level ones, outside the shell. The router comes in a unique_ptr
// so that a test can also end it before its view.
std::unique_ptr<Router> appRouter(const QString& first, QList<Route> extra = {}) {
  return std::make_unique<Router>(topRoutes() + extra, QList<ShellRoute>{dashboardShell()}, first);
}

// Null when there is no shell or it is of another class, so check for a shell before using the
// result. TestShell declares no Q_OBJECT, which rules out qobject_cast.
TestShell* shellOf(const RouterView& view) {
  return dynamic_cast<TestShell*>(view.currentShell());
}

}  // namespace

class RouterTest : public QObject {
  Q_OBJECT

  QtMessageHandler previousHandler_ = nullptr;

 private slots:
  // QtTest runs init and cleanup around each test function and each data row, so counts and log
  // lines never carry over from one row to the next.
  void init() {
    TestShell::built = 0;
    logLines.clear();
    previousHandler_ = qInstallMessageHandler(captureLog);
  }
  // Runs even when a check failed and the test returned early, so the capturing handler does not
  // stay installed.
  void cleanup() { qInstallMessageHandler(previousHandler_); }

  void eachPathShowsItsPage_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<QString>("page");
    QTest::addColumn<bool>("inShell");
    QTest::newRow("shell page") << "/home"
                                << "/home" << true;
    QTest::newRow("another shell page") << "/dictionary"
                                        << "/dictionary" << true;
    QTest::newRow("top-level page") << "/welcome"
                                    << "/welcome" << false;
    QTest::newRow("nested path") << "/preview/overlay"
                                 << "/preview/overlay" << false;
    // The router keeps the whole "/history?tab=2#top" as its location, but the page is looked up,
    // and the shell told, by "/history" alone.
    QTest::newRow("query and fragment do not count") << "/history?tab=2#top"
                                                     << "/history" << true;
  }
  // Starting at "/welcome" means no shell exists until go() needs one. In the "/welcome" row go()
  // changes nothing, and the page checked is the one the view made when it was built.
  void eachPathShowsItsPage() {
    QFETCH(QString, location);
    QFETCH(QString, page);
    QFETCH(bool, inShell);
    auto router = appRouter(QStringLiteral("/welcome"));
    RouterView view(router.get(), nullptr, 0ms);
    router->go(location);
    QCOMPARE(router->location(), location);
    QVERIFY(view.currentPage());
    QCOMPARE(view.currentPage()->objectName(), page);
    QVERIFY(view.isAncestorOf(view.currentPage()));
    QCOMPARE(view.currentShell() != nullptr, inShell);
    if (inShell) {
      // The shell holds the routed page and was built with its path.
      QVERIFY(view.currentShell()->isAncestorOf(view.currentPage()));
      // Exactly one entry: a new shell gets its location through its constructor and is not told
      // it again by setLocation.
      QCOMPARE(shellOf(view)->locations, QStringList{page});
    }
    QVERIFY(!routerWarned(QString()));
  }

  // Paths match exactly: no slash is added or trimmed and case counts. The markup row matters
  // because a QLabel left to detect its format could render the tags instead of showing them.
  void unknownPathShowsPlainNotFoundAndWarns_data() {
    QTest::addColumn<QString>("location");
    QTest::newRow("no such page") << "/nowhere";
    QTest::newRow("relative") << "home";
    QTest::newRow("trailing slash") << "/home/";
    QTest::newRow("other case") << "/Home";
    QTest::newRow("markup") << "/<b>bold</b>";
    QTest::newRow("empty") << "";
  }
  // Starting at "/home" puts a shell on screen first, so the null shell below proves that an
  // unknown path takes it down.
  void unknownPathShowsPlainNotFoundAndWarns() {
    QFETCH(QString, location);
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 0ms);
    router->go(location);
    QVERIFY(!view.currentShell());
    auto* label = qobject_cast<QLabel*>(view.currentPage());
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(label->text().contains(QStringLiteral("not found")));
    QVERIFY(label->text().endsWith(location));
    QVERIFY(routerWarned(QStringLiteral("no route for")));
  }

  // The warning comes from constructing the router, before anything asks for a page.
  void unknownFirstLocationWarnsWithoutAView() {
    Router router(topRoutes(), QStringLiteral("/gone"));
    QVERIFY(routerWarned(QStringLiteral("/gone")));
  }

  void shellIsKeptWhileMovingBetweenItsPages() {
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 0ms);
    QPointer<QWidget> shell = view.currentShell();
    QPointer<QWidget> home = view.currentPage();
    router->go(QStringLiteral("/history"));
    // The query is dropped before the shell hears of the move, so its last recorded location is
    // "/dictionary".
    router->go(QStringLiteral("/dictionary?x"));
    QCOMPARE(TestShell::built, 1);
    QCOMPARE(view.currentShell(), shell.data());
    QCOMPARE(shellOf(view)->locations,
             (QStringList{QStringLiteral("/home"), QStringLiteral("/history"),
                          QStringLiteral("/dictionary")}));
    QVERIFY(shell->isAncestorOf(view.currentPage()));
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/dictionary"));
    QTRY_VERIFY(home.isNull());
  }

  void leavingTheShellEndsItAndComingBackBuildsItAfresh() {
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 0ms);
    QPointer<QWidget> first = view.currentShell();
    router->go(QStringLiteral("/welcome"));
    QVERIFY(!view.currentShell());
    QTRY_VERIFY(first.isNull());
    router->go(QStringLiteral("/history"));
    // One shell was built for "/home" and a second for "/history"; the second starts with an empty
    // history, so it lists only "/history".
    QCOMPARE(TestShell::built, 2);
    QCOMPARE(shellOf(view)->locations, QStringList{QStringLiteral("/history")});
  }

  void shellOfAnyOtherClassIsBuiltForEveryLocation() {
    // Declared before the router, whose shell builder holds a reference to it.
    QStringList built;
    ShellRoute plain{[&built](const QString& location, QWidget* child) -> QWidget* {
                       built << location;
                       // A plain QWidget is no RouteShell and cannot be told a new location, so
                       // "/a" and "/b" each get a frame of their own.
                       auto* frame = new QWidget;
                       (new QVBoxLayout(frame))->addWidget(child);
                       return frame;
                     },
                     {{QStringLiteral("/a"), labelPage(QStringLiteral("/a")), Transition::None},
                      {QStringLiteral("/b"), labelPage(QStringLiteral("/b")), Transition::None}}};
    Router router({}, {plain}, QStringLiteral("/a"));
    RouterView view(&router, nullptr, 0ms);
    router.go(QStringLiteral("/b"));
    QCOMPARE(built, (QStringList{QStringLiteral("/a"), QStringLiteral("/b")}));
    QVERIFY(view.currentShell()->isAncestorOf(view.currentPage()));
  }

  // The view must start from the router's current location, not from the first one it was given.
  void goBeforeAViewExistsIsShownWhenItComes() {
    auto router = appRouter(QStringLiteral("/welcome"));
    QSignalSpy changes(router.get(), &Router::locationChanged);
    router->go(QStringLiteral("/history"));
    QCOMPARE(changes.count(), 1);
    QCOMPARE(changes.at(0).at(0).toString(), QStringLiteral("/history"));
    RouterView view(router.get(), nullptr, 0ms);
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/history"));
  }

  void goingWhereTheRouterIsChangesNothing() {
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 0ms);
    // A QPointer turns null if its page is deleted, so the comparison below fails both for a
    // replaced page and for a deleted one.
    QPointer<QWidget> page = view.currentPage();
    QSignalSpy changes(router.get(), &Router::locationChanged);
    router->go(QStringLiteral("/home"));
    QCOMPARE(changes.count(), 0);
    QCOMPARE(view.currentPage(), page.data());
  }

  void transition_data() {
    QTest::addColumn<QString>("location");
    QTest::addColumn<bool>("fades");
    QTest::newRow("none: shown at once") << "/welcome" << false;
    QTest::newRow("none inside the shell") << "/history" << false;
    QTest::newRow("the default: a short fade") << "/preview/overlay" << true;
  }
  void transition() {
    QFETCH(QString, location);
    QFETCH(bool, fades);
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 20ms);
    view.resize(200, 100);
    view.show();
    router->go(location);
    QWidget* shown = view.currentPage();
    // Checked before the event loop turns again, while a fade that has begun cannot yet have
    // finished its 20 ms.
    QCOMPARE(shown->graphicsEffect() != nullptr, fades);
    // A fade ends with the page fully drawn and nothing left in its way.
    QTRY_VERIFY(shown->graphicsEffect() == nullptr);
  }

  void pageMayNavigateFromItsOwnHandler() {
    QPointer<QPushButton> button;
    bool aliveAfterGo = false;
    Route leaving{QStringLiteral("/leaving"),
                  [&](Router& router) -> QWidget* {
                    auto* page = new QPushButton(QStringLiteral("Finish"));
                    button = page;
                    // The pointer is copied into the click handler because the factory's own
                    // parameter is gone by the time the button is clicked.
                    Router* r = &router;
                    QObject::connect(page, &QPushButton::clicked, page, [&, r] {
                      r->go(QStringLiteral("/welcome"));
                      // The handler still runs on the button it has just navigated away from.
                      // Deleting the page inside go() would destroy the sender and this lambda in
                      // mid-call, so the page must outlive the call and go later.
                      aliveAfterGo = !button.isNull();
                    });
                    return page;
                  },
                  Transition::None};
    auto router = appRouter(QStringLiteral("/leaving"), {leaving});
    RouterView view(router.get(), nullptr, 0ms);
    view.show();
    QTest::mouseClick(button.data(), Qt::LeftButton);
    QVERIFY(aliveAfterGo);
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/welcome"));
    QTRY_VERIFY(button.isNull());
  }

  // The factory moves the router while the view is still making "/old". The label it returns
  // afterwards belongs to a location already left, and must not end up covering "/welcome".
  void pageMayRedirectWhileBeingMade() {
    Route old{QStringLiteral("/old"),
              [](Router& router) -> QWidget* {
                router.go(QStringLiteral("/welcome"));
                return new QLabel(QStringLiteral("old"));
              },
              Transition::None};
    auto router = appRouter(QStringLiteral("/home"), {old});
    RouterView view(router.get(), nullptr, 0ms);
    router->go(QStringLiteral("/old"));
    QCOMPARE(router->location(), QStringLiteral("/welcome"));
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/welcome"));
  }

  void pageThatFailsToBuildShowsAPlainErrorAndWarns() {
    Route broken{QStringLiteral("/broken"),
                 [](Router&) -> QWidget* { throw StateError(QStringLiteral("no data")); },
                 Transition::None};
    auto router = appRouter(QStringLiteral("/home"), {broken});
    RouterView view(router.get(), nullptr, 0ms);
    router->go(QStringLiteral("/broken"));
    auto* label = qobject_cast<QLabel*>(view.currentPage());
    QVERIFY(label);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    QVERIFY(routerWarned(QStringLiteral("StateError")));
    // A failed page must not leave the view stuck: the next move shows its page as usual.
    router->go(QStringLiteral("/welcome"));
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/welcome"));
  }

  // "/home" stands once at the top level and once inside the shell. Paths must be unique across
  // both lists, and the constructor throws before any page is made.
  void twoRoutesForOnePathAreRefused() {
    QVERIFY_THROWS_EXCEPTION(
        ArgumentError, Router(topRoutes() + QList<Route>{{QStringLiteral("/home"), labelPage({}),
                                                          Transition::None}},
                              {dashboardShell()}, QStringLiteral("/home")));
  }

  // Elsewhere the view, declared last, is destroyed first. Here the router goes first, and the
  // view must keep its page and later be destroyed without it.
  void viewOutlivesItsRouter() {
    auto router = appRouter(QStringLiteral("/home"));
    RouterView view(router.get(), nullptr, 0ms);
    router.reset();
    QCOMPARE(view.currentPage()->objectName(), QStringLiteral("/home"));
  }
};

// Widgets need a QApplication, which this main creates before running the tests. The moc output is
// included below it because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_MAIN(RouterTest)
#include "router_test.moc"
