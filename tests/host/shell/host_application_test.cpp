#include "shell/host_application.h"
#include "desktop/floating_panel.h"
#include "desktop/simulated_desktop.h"
#include "engine/engine_runner.h"
#include "overlay/overlay_panel.h"
#include "shell/main_window.h"

#include <async/wait.h>
#include <channels/method_channel.h>

#include <QAbstractAnimation>
#include <QtTest>

#include <algorithm>

using namespace tavisor;
using namespace std::chrono_literals;

// Runs the real application library in both engines, as the program does.
class HostApplicationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void bothEnginesRunInTheirOwnViews() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    QVERIFY(host.start());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    MainWindow* window = host.mainWindow();
    QCOMPARE(window->size(), QSize(1080, 720));
    QCOMPARE(window->minimumSize(), QSize(880, 600));
    QTRY_VERIFY_WITH_TIMEOUT(
        window->contentView()->findChild<QWidget*>(QStringLiteral("TavisorApp")), 20000);
    QCOMPARE(window->windowTitle(), QStringLiteral("Tavisor"));
    // A fresh machine opens the setup guide.
    QTRY_VERIFY(window->contentView()->findChild<QWidget*>(QStringLiteral("OnboardingPage")));

    // The overlay engine comes once the main window has painted.
    QTRY_VERIFY(host.overlayPanel()->engineRunning());
    QVERIFY(window->isVisible());
    FloatingPanel* panel = host.overlayPanel()->panel();
    QVERIFY(!panel->isVisible());
    QVERIFY(panel->contentView()->window()->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    QCOMPARE(panel->frame().size(), QSizeF(360, 76));
    QVERIFY(panel->contentView()->findChild<QWidget*>(QStringLiteral("overlayApp")));
    // The overlay engine has no main-window state of its own.
    QVERIFY(!panel->contentView()->findChild<QWidget*>(QStringLiteral("TavisorApp")));
  }

  void overlayEngineHearsTheHostOnlyThroughItsChannel() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    QVERIFY(host.start());
    QTRY_VERIFY(host.overlayPanel()->engineRunning());
    MethodChannel view(host.overlayPanel()->engine()->hostMessenger(),
                       QStringLiteral("io.pemro.tavisor/overlay-view"));
    QCborMap state{{QStringLiteral("mode"), QStringLiteral("pill")}};
    const QCborValue reply =
        tavisor::waitFor(view.invokeMethod(QStringLiteral("state"), state), 5s);
    QVERIFY(reply.isNull());
    // Other methods are ignored and answered with null.
    QVERIFY(tavisor::waitFor(view.invokeMethod(QStringLiteral("bogus")), 5s).isNull());
    // The main engine's messenger carries no overlay-view handler.
    MethodChannel wrongSide(host.mainEngine()->hostMessenger(),
                            QStringLiteral("io.pemro.tavisor/overlay-view"));
    QVERIFY_THROWS_EXCEPTION(
        MissingPluginException,
        tavisor::waitFor(wrongSide.invokeMethod(QStringLiteral("state"), state), 5s));
  }

  // Nothing of the pill moves while its panel is hidden, so an idle program never wakes.
  void theOverlayAnimatesOnlyWhileItsPanelIsShown() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    QVERIFY(host.start());
    QTRY_VERIFY(host.overlayPanel()->engineRunning());
    FloatingPanel* panel = host.overlayPanel()->panel();
    auto animating = [panel] {
      const auto animations = panel->contentView()->findChildren<QAbstractAnimation*>();
      return std::any_of(animations.begin(), animations.end(), [](QAbstractAnimation* a) {
        return a->state() == QAbstractAnimation::Running;
      });
    };
    MethodChannel view(host.overlayPanel()->engine()->hostMessenger(),
                       QStringLiteral("io.pemro.tavisor/overlay-view"));
    // The spinning face of the cleaning up, drawn while hidden.
    const QCborMap processing{{QStringLiteral("mode"), QStringLiteral("pill")},
                              {QStringLiteral("phase"), QStringLiteral("processing")}};
    tavisor::waitFor(view.invokeMethod(QStringLiteral("state"), processing), 5s);
    QVERIFY(!panel->isVisible());
    QVERIFY(!animating());
    panel->orderFrontRegardless();
    QTRY_VERIFY(animating());
    panel->orderOut();
    QVERIFY(!animating());
    // A state that comes while hidden starts nothing either.
    tavisor::waitFor(view.invokeMethod(QStringLiteral("state"), processing), 5s);
    QVERIFY(!animating());
  }

  void thePlugInsAreRegisteredWithTheMainEngineOnly() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    QVERIFY(host.start());
    auto* main = dynamic_cast<InProcessMessenger*>(host.mainEngine()->hostMessenger());
    auto* overlay =
        dynamic_cast<InProcessMessenger*>(host.overlayPanel()->engine()->hostMessenger());
    QVERIFY(main && overlay);
    const QStringList mainChannels{"io.pemro.tavisor/hotkey", "io.pemro.tavisor/hotkey/events",
                                   "io.pemro.tavisor/paste", "io.pemro.tavisor/overlay"};
    for (const QString& channel : mainChannels) {
      QVERIFY2(main->hasHandler(channel), qPrintable(channel));
      QVERIFY2(!overlay->hasHandler(channel), qPrintable(channel));
    }
    QVERIFY(overlay->hasHandler(QStringLiteral("io.pemro.tavisor/overlay-view")));
    QVERIFY(!main->hasHandler(QStringLiteral("io.pemro.tavisor/overlay-view")));
  }

  void closingTheWindowOnlyHidesOrMinimizesIt() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral(TAVISOR_APP_LIBRARY));
    QVERIFY(host.start());
    MainWindow* window = host.mainWindow();
    window->show();
    // The application takes the close over once its engine has set the window up (at once,
    // from the entry point on); either way the window only hides to the tray, or, where no
    // tray is shown (as here), is minimized. What lets the window close for good is the
    // window's own (main_window_test).
    QVERIFY(!window->close());
    QTRY_VERIFY(!window->isVisible() || window->isMinimized());
  }

  void aLibraryThatCannotBeLoadedFailsTheStart() {
    SimulatedDesktop desktop;
    HostApplication host(desktop, QStringLiteral("/nonexistent/libtavisor_app.so"));
    QVERIFY(!host.start());
  }
};

QTEST_MAIN(HostApplicationTest)
#include "host_application_test.moc"
