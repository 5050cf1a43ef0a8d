#include "platform/window/window_controller.h"

#include "core/logging.h"
#include "support/log_capture.h"

#include <async/failure.h>
#include <async/wait.h>

#include <QCloseEvent>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// Behaves like the host's main window: a close it sees only hides it.
class HostLikeWindow : public QWidget {
 public:
  int closeEventsSeen = 0;

 protected:
  void closeEvent(QCloseEvent* event) override {
    ++closeEventsSeen;
    event->ignore();
    hide();
  }
};

class FocusRecorder : public WindowListener {
 public:
  int focused = 0;
  int blurred = 0;
  void onWindowFocus() override { ++focused; }
  void onWindowBlur() override { ++blurred; }
};

QString windowLine(const QString& message) {
  return formatLogLine(LogLevel::info, QStringLiteral("window"), message);
}

}  // namespace

class WindowControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void initializeShowsAndFocusesTheWindowWithItsLayout() {
    LogCapture logs;
    HostLikeWindow window;
    WindowFacility facility(&window, [] {});
    WindowController controller(&facility);

    tavisor::waitFor(controller.initialize(), 5s);

    QVERIFY(window.isVisible());
    QTRY_VERIFY(window.isActiveWindow());
    QCOMPARE(window.windowTitle(), QStringLiteral("Tavisor"));
    QCOMPARE(window.size(), QSize(1080, 720));
    QCOMPARE(window.minimumSize(), QSize(880, 600));
    QVERIFY(facility.isPreventClose());
    QVERIFY(logs.contains(windowLine(QStringLiteral("initialised (startHidden: false)"))));
  }

  void initializeWithoutAWindowFails() {
    WindowFacility facility(nullptr, [] {});
    WindowController controller(&facility);
    QVERIFY_THROWS_EXCEPTION(StateError, tavisor::waitFor(controller.initialize(), 5s));
  }

  void closeHidesToTheTrayInsteadOfClosing() {
    LogCapture logs;
    HostLikeWindow window;
    int terminated = 0;
    WindowFacility facility(&window, [&] { ++terminated; });
    WindowController controller(&facility);
    controller.setTrayShown([] { return true; });
    tavisor::waitFor(controller.initialize(), 5s);

    QVERIFY(!window.close());

    QTRY_VERIFY(!window.isVisible());
    // The controller took the request; the host's own close handling never saw it.
    QCOMPARE(window.closeEventsSeen, 0);
    QCOMPARE(terminated, 0);
    QVERIFY(logs.contains(windowLine(QStringLiteral("close intercepted, hiding to tray"))));

    // Shown again, it still only hides on the next close.
    tavisor::waitFor(controller.showWindow(), 5s);
    QVERIFY(window.isVisible());
    QTRY_VERIFY(window.isActiveWindow());
    window.close();
    QTRY_VERIFY(!window.isVisible());
    QCOMPARE(logs.lines().count(windowLine(QStringLiteral("close intercepted, hiding to tray"))),
             2);
  }

  // With no tray to show the window again from, a close leaves it in the task bar.
  void closeWithoutATrayMinimisesInsteadOfHiding() {
    LogCapture logs;
    HostLikeWindow window;
    int terminated = 0;
    WindowFacility facility(&window, [&] { ++terminated; });
    WindowController controller(&facility);
    bool tray = false;
    controller.setTrayShown([&] { return tray; });
    tavisor::waitFor(controller.initialize(), 5s);

    QVERIFY(!window.close());
    QTRY_VERIFY(window.isMinimized());
    QVERIFY(window.isVisible());
    QCOMPARE(window.closeEventsSeen, 0);
    QCOMPARE(terminated, 0);
    QVERIFY(logs.contains(windowLine(QStringLiteral("close intercepted, no tray: minimising"))));
    QVERIFY(!logs.contains(windowLine(QStringLiteral("close intercepted, hiding to tray"))));

    // Back from the task bar; a tray has come meanwhile: the next close hides to it.
    tavisor::waitFor(controller.showWindow(), 5s);
    QTRY_VERIFY(!window.isMinimized());
    tray = true;
    window.close();
    QTRY_VERIFY(!window.isVisible());
    QVERIFY(logs.contains(windowLine(QStringLiteral("close intercepted, hiding to tray"))));
  }

  void quitClosesTheWindowForGoodAndEndsTheProgram() {
    LogCapture logs;
    // Deleted on an accepted close: proof that the close went past the hide-only host window.
    QPointer<HostLikeWindow> window = new HostLikeWindow;
    window->setAttribute(Qt::WA_DeleteOnClose);
    int terminated = 0;
    WindowFacility facility(window, [&] { ++terminated; });
    WindowController controller(&facility);
    tavisor::waitFor(controller.initialize(), 5s);

    tavisor::waitFor(controller.quit(), 5s);

    QVERIFY(controller.quitting());
    QCOMPARE(terminated, 1);
    QVERIFY(!facility.isPreventClose());
    QTRY_VERIFY(window.isNull());
    QVERIFY(logs.contains(windowLine(QStringLiteral("quitting"))));
    QVERIFY(!logs.contains(windowLine(QStringLiteral("close intercepted, hiding to tray"))));
  }

  void aCloseAfterQuitHasBegunDoesNotHide() {
    LogCapture logs;
    HostLikeWindow window;
    WindowFacility facility(&window, [] {});
    WindowController controller(&facility);
    tavisor::waitFor(controller.initialize(), 5s);
    tavisor::waitFor(controller.quit(), 5s);

    // A close request reported late, while the program is on its way out.
    facility.setPreventClose(true);
    window.show();
    window.close();
    QCoreApplication::processEvents();

    QVERIFY(window.isVisible());
    QVERIFY(!logs.contains(windowLine(QStringLiteral("close intercepted, hiding to tray"))));
  }

  void hideWindowHidesAndShowWindowBringsItBack() {
    HostLikeWindow window;
    WindowFacility facility(&window, [] {});
    WindowController controller(&facility);
    tavisor::waitFor(controller.initialize(), 5s);

    tavisor::waitFor(controller.hideWindow(), 5s);
    QVERIFY(!window.isVisible());
    tavisor::waitFor(controller.showWindow(), 5s);
    QVERIFY(window.isVisible());
    QTRY_VERIFY(facility.isFocused());
  }

  void focusChangesReachTheListeners() {
    HostLikeWindow window;
    WindowFacility facility(&window, [] {});
    FocusRecorder recorder;
    facility.addListener(&recorder);
    facility.show();
    facility.focus();
    QTRY_VERIFY(recorder.focused >= 1);

    QWidget other;
    other.show();
    other.activateWindow();
    QTRY_VERIFY(recorder.blurred >= 1);

    facility.removeListener(&recorder);
    const int before = recorder.focused;
    facility.focus();
    QTRY_VERIFY(window.isActiveWindow());
    QCOMPARE(recorder.focused, before);
  }

  void installMakesOneControllerPerProcess() {
    QVERIFY(WindowController::instance() == nullptr);
    auto* window = new HostLikeWindow;
    WindowController& first = WindowController::install(window, [] {});
    WindowController& second = WindowController::install(window, [] {});
    QCOMPARE(&first, &second);
    QCOMPARE(WindowController::instance(), &first);
    QCOMPARE(first.facility()->window(), window);
    // It goes with the window it controls.
    delete window;
    QVERIFY(WindowController::instance() == nullptr);
  }
};

QTEST_MAIN(WindowControllerTest)
#include "window_controller_test.moc"
