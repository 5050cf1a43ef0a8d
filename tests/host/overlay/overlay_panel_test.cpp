#include "overlay/overlay_panel.h"
#include "desktop/simulated_desktop.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <QCborArray>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kFront = 42;

// The panel between a main engine and an overlay engine played by the test, on `D`.
template <typename D>
struct Engines {
  Engines() { panel.attach(mainPair.first(), viewPair.first()); }

  QCborValue main(const QString& method, const QCborValue& arguments = {}) {
    return tavisor::waitFor(mainEngine.invokeMethod(method, arguments), 5s);
  }
  QCborValue view(const QString& method, const QCborValue& arguments = {}) {
    return tavisor::waitFor(overlayEngine.invokeMethod(method, arguments), 5s);
  }
  QCborMap show(bool keyboard = false) {
    return main("show", QCborMap{{QStringLiteral("keyboard"), keyboard}}).toMap();
  }

  D desktop;
  MessengerPair mainPair;
  MessengerPair viewPair;
  OverlayPanel panel{desktop, {}};
  MethodChannel mainEngine{mainPair.second(), QStringLiteral("io.pemro.tavisor/overlay")};
  MethodChannel overlayEngine{viewPair.second(), QStringLiteral("io.pemro.tavisor/overlay-view")};
};

// Two screens side by side, the left one holding the menu bar (at twice the pixels), the
// right one with the Dock along its bottom.
struct Fixture : Engines<SimulatedDesktop> {
  Fixture() {
    desktop.addScreen(QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875), 2.0);
    desktop.addScreen(QRectF(1440, 0, 1920, 1080), QRectF(1440, 60, 1920, 1020));
    desktop.addApp({kFront, QStringLiteral("com.example.editor"), QStringLiteral("Editor")});
    desktop.addApp({7, QStringLiteral("com.example.other"), QStringLiteral("Other")});
    desktop.activateApp(kFront);
  }
};

// "pid:x,y,w,h[:layer]" in Quartz coordinates, or "pid:none" for unreadable bounds.
WindowInfo windowOf(const QString& spec, std::uint32_t number) {
  WindowInfo window;
  window.number = number;
  window.ownerPid = spec.section(u':', 0, 0).toLongLong();
  const QString bounds = spec.section(u':', 1, 1);
  if (bounds != QLatin1String("none")) {
    const QStringList v = bounds.split(u',');
    window.bounds = QRectF(v[0].toDouble(), v[1].toDouble(), v[2].toDouble(), v[3].toDouble());
  }
  window.layer = spec.section(u':', 2, 2).toInt();
  return window;
}

QCborMap placement(int screen, bool followed, qint64 x, qint64 y, bool visible = true) {
  return QCborMap{{QStringLiteral("screen"), screen},
                  {QStringLiteral("screens"), 2},
                  {QStringLiteral("followed_app"), followed},
                  {QStringLiteral("x"), x},
                  {QStringLiteral("y"), y},
                  {QStringLiteral("visible"), visible}};
}

// One screen only; counts what was asked of the window system.
class OneScreenDesktop : public SimulatedDesktop {
 public:
  OneScreenDesktop() { addScreen(QRectF(0, 0, 1440, 900), QRectF(0, 0, 1440, 875)); }
  QList<WindowInfo> onScreenWindows() const override {
    ++asked;
    return SimulatedDesktop::onScreenWindows();
  }
  QPointF mouseLocation() const override {
    ++asked;
    return SimulatedDesktop::mouseLocation();
  }
  std::unique_ptr<FloatingPanel> createFloatingPanel(const QSizeF& contentSize) override {
    ++panelsMade;
    return SimulatedDesktop::createFloatingPanel(contentSize);
  }
  mutable int asked = 0;
  int panelsMade = 0;
};

}  // namespace

class OverlayPanelTest : public QObject {
  Q_OBJECT

 private slots:
  void showPlacesThePillWhereTheUserLooks_data() {
    QTest::addColumn<QStringList>("windows");
    QTest::addColumn<bool>("frontApp");
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<int>("mainScreen");
    QTest::addColumn<QCborMap>("reply");
    const QCborMap onLeftByWindow = placement(0, true, 540, 28);
    const QCborMap onRightByWindow = placement(1, true, 2220, 88);
    const QCborMap onLeft = placement(0, false, 540, 28);
    const QCborMap onRight = placement(1, false, 2220, 88);
    const QPointF left(100, 100);

    QTest::newRow("the front app's window wholly on the second screen")
        << QStringList{"42:1600,100,800,600"} << true << left << 0 << onRightByWindow;
    QTest::newRow("a window across both screens picks the first it touches")
        << QStringList{"42:1400,100,800,600"} << true << QPointF(2000, 500) << 1 << onLeftByWindow;
    QTest::newRow("the largest window wins over the one in front")
        << QStringList{"42:100,100,300,200", "42:1600,100,800,600"} << true << left << 0
        << onRightByWindow;
    QTest::newRow("on equal areas the one in front wins")
        << QStringList{"42:1600,100,400,300", "42:100,100,300,400"} << true << left << 0
        << onRightByWindow;
    QTest::newRow("other apps, other layers, slivers and unreadable bounds are passed over")
        << QStringList{"7:100,100,800,600", "42:1600,100,800,600:3", "42:1600,100,1,600",
                       "42:1600,100,800,1", "42:none"}
        << true << QPointF(2000, 500) << 0 << onRight;
    QTest::newRow("without a front application the pointer decides")
        << QStringList{"42:1600,100,800,600"} << false << left << 1 << onLeft;
    QTest::newRow("a pointer on a screen's lower edge is on it")
        << QStringList{} << true << QPointF(100, 0) << 1 << onLeft;
    QTest::newRow("a pointer on the shared edge is on the right screen")
        << QStringList{} << true << QPointF(1440, 300) << 0 << onRight;
    QTest::newRow("a pointer off every screen leaves the main screen")
        << QStringList{} << true << QPointF(-50, -50) << 1 << onRight;
    QTest::newRow("no screen at all keeps the frame")
        << QStringList{} << true << QPointF(-50, -50) << -1 << placement(-1, false, 0, 0);
  }

  void showPlacesThePillWhereTheUserLooks() {
    QFETCH(QStringList, windows);
    QFETCH(bool, frontApp);
    QFETCH(QPointF, pointer);
    QFETCH(int, mainScreen);
    QFETCH(QCborMap, reply);
    Fixture f;
    for (const QString& spec : windows)
      f.desktop.addWindow(
          windowOf(spec, static_cast<std::uint32_t>(f.desktop.onScreenWindows().size() + 1)));
    if (!frontApp)
      f.desktop.activateApp(std::nullopt);
    f.desktop.setMouseLocation(pointer);
    f.desktop.setMainScreen(mainScreen);

    QCOMPARE(f.show(), reply);
    const FloatingPanel* panel = f.panel.panel();
    QVERIFY(panel->isVisible());
    QVERIFY(!panel->isKey());
    QCOMPARE(panel->frame().size(), QSizeF(360, 76));
    // The pill never takes the focus from the application in front.
    QCOMPARE(f.desktop.activations(), 0);
  }

  void thePlacementIsSnappedToDevicePixels_data() {
    QTest::addColumn<QPointF>("pointer");
    QTest::addColumn<double>("x");
    QTest::addColumn<qint64>("replyX");
    QTest::newRow("two pixels a point keep the half point")
        << QPointF(100, 100) << 539.5 << qint64(539);
    QTest::newRow("one pixel a point rounds it") << QPointF(2000, 100) << 2220.0 << qint64(2220);
  }

  void thePlacementIsSnappedToDevicePixels() {
    QFETCH(QPointF, pointer);
    QFETCH(double, x);
    QFETCH(qint64, replyX);
    Fixture f;
    f.desktop.setMouseLocation(pointer);
    f.view("resize", QCborMap{{QStringLiteral("width"), 360.4}, {QStringLiteral("height"), 76}});
    const QCborMap reply = f.show();
    QCOMPARE(f.panel.panel()->frame().x(), x);
    QCOMPARE(reply.value(QStringLiteral("x")).toInteger(), replyX);
  }

  void resize_data() {
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<QSizeF>("size");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    auto size = [](QCborValue w, QCborValue h) {
      QCborMap map;
      if (!w.isUndefined())
        map.insert(QStringLiteral("width"), w);
      if (!h.isUndefined())
        map.insert(QStringLiteral("height"), h);
      return QCborValue(map);
    };
    QTest::newRow("rounded up to whole points") << size(321.2, 75.5) << QSizeF(322, 76);
    QTest::newRow("integers") << size(500, 90) << QSizeF(500, 90);
    QTest::newRow("no arguments") << QCborValue() << QSizeF(360, 76);
    QTest::newRow("not a map") << QCborValue(QCborArray{1, 2}) << QSizeF(360, 76);
    QTest::newRow("one missing") << size(500, {}) << QSizeF(500, 76);
    QTest::newRow("text is not a number") << size(QStringLiteral("300"), 80) << QSizeF(360, 80);
    QTest::newRow("too small") << size(0.2, -4) << QSizeF(1, 1);
    QTest::newRow("too large") << size(5000, 2000.5) << QSizeF(2000, 2000);
    QTest::newRow("not a number is refused") << size(nan, 80) << QSizeF(400, 90);
    QTest::newRow("infinity is refused") << size(300, -inf) << QSizeF(400, 90);
  }

  void resize() {
    QFETCH(QCborValue, arguments);
    QFETCH(QSizeF, size);
    Fixture f;
    QVERIFY(
        f.view("resize", QCborMap{{QStringLiteral("width"), 400}, {QStringLiteral("height"), 90}})
            .isNull());
    const QRectF hiddenFrame = f.panel.panel()->frame();
    QVERIFY(f.view("resize", arguments).isNull());
    QCOMPARE(f.panel.contentSize(), size);
    // Hidden, nothing moves; the next show uses the new size.
    QCOMPARE(f.panel.panel()->frame(), hiddenFrame);
    f.show();
    QCOMPARE(f.panel.panel()->frame().size(), size);
  }

  void aVisiblePillIsPlacedAgainWhenResized() {
    Fixture f;
    f.desktop.setMouseLocation(QPointF(2000, 100));
    f.show();
    f.view("resize", QCborMap{{QStringLiteral("width"), 200}, {QStringLiteral("height"), 50}});
    QCOMPARE(f.panel.panel()->frame(), QRectF(2300, 88, 200, 50));
  }

  // On the only screen every choice is that screen: a resize, which comes while a dictation
  // waits for its text, asks neither the pointer nor the windows; "show" still reports
  // whether it followed the application.
  void aResizeOnTheOnlyScreenAsksTheWindowSystemNothing() {
    Engines<OneScreenDesktop> f;
    f.desktop.addApp({kFront, QStringLiteral("com.example.editor"), QStringLiteral("Editor")});
    f.desktop.activateApp(kFront);
    f.desktop.addWindow(windowOf("42:100,100,800,600", 1));

    QCOMPARE(f.show().value(QStringLiteral("followed_app")).toBool(), true);
    f.desktop.asked = 0;
    f.view("resize", QCborMap{{QStringLiteral("width"), 200}, {QStringLiteral("height"), 50}});
    QCOMPARE(f.panel.panel()->frame(), QRectF(620, 28, 200, 50));
    QCOMPARE(f.desktop.asked, 0);
  }

  // Making the panel's window waits on the window system while it shows the main window:
  // the channels answer from the start, the window is made at the first "show".
  void thePanelIsMadeWhenItIsFirstShown() {
    Engines<OneScreenDesktop> f;
    f.main("hide");
    f.view("resize", QCborMap{{QStringLiteral("width"), 200}, {QStringLiteral("height"), 50}});
    QCOMPARE(f.desktop.panelsMade, 0);
    // The size reported meanwhile is the one it is made with.
    QCOMPARE(f.show().value(QStringLiteral("visible")).toBool(), true);
    QCOMPARE(f.desktop.panelsMade, 1);
    QCOMPARE(f.panel.panel()->frame(), QRectF(620, 28, 200, 50));
    QVERIFY(f.panel.panel()->isVisible());
    f.show();
    QCOMPARE(f.desktop.panelsMade, 1);
  }

  void keyboardMakesThePanelKeyOnlyForTheBooleanTrue_data() {
    QTest::addColumn<QCborValue>("keyboard");
    QTest::addColumn<bool>("key");
    QTest::newRow("true") << QCborValue(true) << true;
    QTest::newRow("false") << QCborValue(false) << false;
    QTest::newRow("the text yes") << QCborValue(QStringLiteral("yes")) << false;
    QTest::newRow("missing") << QCborValue() << false;
  }

  void keyboardMakesThePanelKeyOnlyForTheBooleanTrue() {
    QFETCH(QCborValue, keyboard);
    QFETCH(bool, key);
    Fixture f;
    QCborMap arguments;
    if (!keyboard.isUndefined())
      arguments.insert(QStringLiteral("keyboard"), keyboard);
    f.main("show", arguments);
    QCOMPARE(f.panel.panel()->isKey(), key);
    QCOMPARE(f.desktop.activations(), 0);
    f.main("hide");
    QVERIFY(!f.panel.panel()->isVisible());
    QVERIFY(!f.panel.panel()->isKey());
  }

  void statesAndActionsAreRelayedUnchanged() {
    Fixture f;
    QList<MethodCall> toOverlay;
    QList<MethodCall> toMain;
    f.overlayEngine.setMethodCallHandler([&](MethodCall call) -> MethodResponse {
      toOverlay << call;
      return MethodResponse::error(QStringLiteral("ignored"));
    });
    f.mainEngine.setMethodCallHandler([&](MethodCall call) -> MethodResponse {
      toMain << call;
      return MethodResponse::success();
    });
    const QCborMap state{{QStringLiteral("mode"), QStringLiteral("pill")},
                         {QStringLiteral("phase"), QStringLiteral("bogus")}};
    const QCborMap action{{QStringLiteral("type"), QStringLiteral("finish")},
                          {QStringLiteral("language"), QCborValue(nullptr)}};
    // Relayed whether the panel is visible or not, and never waited for.
    QVERIFY(f.main("state", state).isNull());
    QVERIFY(f.view("action", action).isNull());
    QTRY_COMPARE(toOverlay.size(), 1);
    QTRY_COMPARE(toMain.size(), 1);
    QCOMPARE(toOverlay.first().method, QStringLiteral("state"));
    QCOMPARE(toOverlay.first().arguments, QCborValue(state));
    QCOMPARE(toMain.first().method, QStringLiteral("action"));
    QCOMPARE(toMain.first().arguments, QCborValue(action));
    QVERIFY(!f.panel.panel()->isVisible());
  }

  void unknownMethodsAreNotImplementedOnBothChannels() {
    Fixture f;
    QVERIFY_THROWS_EXCEPTION(NotImplementedException, f.main("resize"));
    QVERIFY_THROWS_EXCEPTION(NotImplementedException, f.view("show"));
  }

  void aVisiblePillFollowsSpaceAndApplicationChanges() {
    Fixture f;
    f.desktop.setMouseLocation(QPointF(100, 100));
    f.show();
    QCOMPARE(f.panel.panel()->frame().topLeft(), QPointF(540, 28));
    f.desktop.setMouseLocation(QPointF(2000, 100));
    f.desktop.switchSpace();
    QCOMPARE(f.panel.panel()->frame().topLeft(), QPointF(2220, 88));
    f.desktop.addWindow(windowOf("7:100,100,800,600", 1));
    f.desktop.activateApp(7);
    QCOMPARE(f.panel.panel()->frame().topLeft(), QPointF(540, 28));

    f.main("hide");
    f.desktop.setMouseLocation(QPointF(2000, 100));
    f.desktop.activateApp(kFront);
    f.desktop.switchSpace();
    QVERIFY(!f.panel.panel()->isVisible());
    QCOMPARE(f.panel.panel()->frame().topLeft(), QPointF(540, 28));
  }
};

QTEST_MAIN(OverlayPanelTest)
#include "overlay_panel_test.moc"
