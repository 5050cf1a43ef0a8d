// The real program's first start on an X display of the test's own: the setup guide with
// the five steps of this desktop, walked with the keyboard alone, its check passed by a tap
// of the key that stands for fn, each step seen in the preferences the program writes and in
// pictures of the screen.

#include "desktop/x11/x11_desktop.h"
#include "host/end_to_end/whole_system.h"
#include "host/support/program_process.h"
#include "host/x11/support/x_session.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QtTest>
#include <nlohmann/json.hpp>

#include "host/x11/support/x_user.h"

using namespace tavisor;
using namespace tavisor::testing;

namespace {

constexpr int kLimitMs = 20000;

void screenshot(const QString& name) {
  QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
  QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(X11_SCREENSHOT_DIR) + u'/' +
                                                       name + QStringLiteral(".png"));
}

// A value the program stored, as JSON text ("\"tryIt\"", "true"); empty when it has none.
QString stored(const WholeSystem& system, const char* key) {
  const nlohmann::json json =
      nlohmann::json::parse(system.preferences().toStdString(), nullptr, false);
  if (!json.is_object() || !json.contains(key))
    return {};
  return QString::fromStdString(json.at(key).dump());
}

QString quoted(const char* step) {
  return u'"' + QString::fromLatin1(step) + u'"';
}

}  // namespace

class X11SetupGuideProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QFileInfo(ProgramProcess::path()).isExecutable(), qPrintable(ProgramProcess::path()));
  }

  void theFirstStartWalksTheGuideByKeyboard() {
    // Signed in, and nothing else stored yet: the first start.
    WholeSystem system;
    {
      QFile file(system.path(QStringLiteral("preferences.json")));
      QVERIFY(file.open(QIODevice::WriteOnly));
      file.write("{}");
    }
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"), QString::fromUtf8(system.overrides()));
    ProgramProcess program(env);
    QVERIFY(program.started());
    // Its main window comes up; the user clicks into it.
    const auto mainWindow = [&]() -> std::optional<WindowInfo> {
      for (const WindowInfo& window : desktop->onScreenWindows()) {
        if (window.ownerPid == program.pid() && window.layer == 0)
          return window;
      }
      return std::nullopt;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(mainWindow(), qPrintable(program.errors()), 2 * kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        (user.activate(mainWindow()->number),
         desktop->frontmostApplication() && desktop->frontmostApplication()->pid == program.pid()),
        kLimitMs);

    // Space presses Continue, where the keyboard starts; the guide may still be coming up,
    // so the first press is repeated until the next step is stored.
    for (int attempt = 0; attempt < 10 && stored(system, "onboarding.step").isEmpty(); ++attempt) {
      if (attempt == 0) {
        QTest::qWait(1500);
        screenshot(QStringLiteral("x11_guide_1_account"));
      }

      user.tap(XK_space);
      (void)QTest::qWaitFor([&] { return !stored(system, "onboarding.step").isEmpty(); },
                            tavisor::testing::waitLimitMs(2000));
    }
    QCOMPARE(stored(system, "onboarding.step"), quoted("microphone"));
    QTest::qWait(400);
    screenshot(QStringLiteral("x11_guide_2_microphone"));

    // No Accessibility and no Globe-key step here: the check comes next.
    user.tap(XK_space);
    QTRY_COMPARE_WITH_TIMEOUT(stored(system, "onboarding.step"), quoted("tryIt"), kLimitMs);
    // The WAV's sound moves the bars; a tap of Right Ctrl is heard and starts no dictation.
    QTest::qWait(1500);
    for (int attempt = 0; attempt < 6 && stored(system, "onboarding.triedIt") != "true";
         ++attempt) {
      user.tap(XK_Control_R);
      (void)QTest::qWaitFor([&] { return stored(system, "onboarding.triedIt") == "true"; },
                            tavisor::testing::waitLimitMs(3000));
    }
    QVERIFY2(stored(system, "onboarding.triedIt") == "true", qPrintable(program.errors()));
    screenshot(QStringLiteral("x11_guide_3_try_it"));
    QTest::qWait(500);
    QCOMPARE(system.speech.connectionCount(), 0);

    // Continue has kept the focus; practice gives it to its first box.
    user.tap(XK_Return);
    QTRY_COMPARE_WITH_TIMEOUT(stored(system, "onboarding.step"), quoted("practice"), kLimitMs);
    QTest::qWait(400);
    screenshot(QStringLiteral("x11_guide_4_practice"));
    // Through the four boxes, Back and "Do this later" to Continue.
    for (int i = 0; i < 6; ++i)
      user.tap(XK_Tab);
    user.tap(XK_space);
    QTRY_COMPARE_WITH_TIMEOUT(stored(system, "onboarding.step"), quoted("autopilot"), kLimitMs);
    QCOMPARE(stored(system, "onboarding.autopilotIntroduced"), QStringLiteral("true"));

    // Both Control keys together are fn with Control here: the guide hears them, and so does
    // the dictation controller, so that a command can be tried right away; Escape ends it.
    QTest::qWait(1000);
    for (int attempt = 0; attempt < 6 && stored(system, "onboarding.autopilot") != "true";
         ++attempt) {
      user.press(XK_Control_R);
      user.press(XK_Control_L);
      user.release(XK_Control_L);
      user.release(XK_Control_R);
      (void)QTest::qWaitFor([&] { return stored(system, "onboarding.autopilot") == "true"; },
                            tavisor::testing::waitLimitMs(3000));
    }
    QCOMPARE(stored(system, "onboarding.autopilot"), QStringLiteral("true"));
    QTRY_VERIFY_WITH_TIMEOUT(system.speech.connectionCount() > 0, kLimitMs);
    user.tap(XK_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(system.speech.last().closed, kLimitMs);
    screenshot(QStringLiteral("x11_guide_5_autopilot"));

    // Finish.
    user.tap(XK_space);
    QTRY_COMPARE_WITH_TIMEOUT(stored(system, "onboarding.done"), QStringLiteral("true"), kLimitMs);
    QTest::qWait(500);
    screenshot(QStringLiteral("x11_guide_6_dashboard"));
    QCOMPARE(stored(system, "onboarding.step"), quoted("autopilot"));

    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
  }
};

X11_TEST_MAIN(X11SetupGuideProgramTest)

#include "x11_setup_guide_program_test.moc"
