// The real program on an X display of the test's own: a tap of the fn key dictates into a
// text window of another program, and the program picks the null desktop where X cannot
// serve it.

#include "desktop/x11/x11_desktop.h"
#include "host/end_to_end/whole_system.h"
#include "host/support/program_process.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/test_client.h"
#include "host/x11/support/x_session.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QScreen>
#include <QtTest>
#include <nlohmann/json.hpp>

#include <X11/XKBlib.h>

#include "host/x11/support/x_user.h"
// After XUser.
#include "host/x11/support/bring_to_front.h"

using namespace tavisor;
using namespace tavisor::testing;

namespace {

constexpr int kLimitMs = 20000;
const QString kNullDesktop = QStringLiteral("no desktop facilities");

QProcessEnvironment programEnvironment() {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // No keyring: the session comes with the overrides. The address is one that no bus
  // answers, rather than none: with none and a display, GLib would start a bus of its own
  // through dbus-launch, still starting when a short run quits.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
  // The program says when its window was first drawn: it asks for the focus until then.
  env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
  return env;
}

// Whether the program's window has been drawn, after which it no longer takes the focus.
bool painted(ProgramProcess& program) {
  return program.output().contains("painted\n");
}

// The program's environment with the whole system's start-up overrides.
QProcessEnvironment systemEnvironment(WholeSystem& system) {
  QProcessEnvironment env = programEnvironment();
  env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"), QString::fromUtf8(system.overrides()));
  return env;
}

// The program's windows on screen, the pill being the one kept above the others.
std::optional<WindowInfo> pillWindow(const Desktop& desktop, qint64 pid) {
  for (const WindowInfo& window : desktop.onScreenWindows()) {
    if (window.ownerPid == pid && window.layer > 0)
      return window;
  }
  return std::nullopt;
}

void screenshot(const QString& name) {
  QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
  QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(X11_SCREENSHOT_DIR) + u'/' +
                                                       name + QStringLiteral(".png"));
}

// The top-level window of a process, as the window manager lists it.
Window windowOf(const Desktop& desktop, qint64 pid) {
  for (const WindowInfo& window : desktop.onScreenWindows()) {
    if (window.ownerPid == pid)
      return window.number;
  }
  return 0;
}

// Whether the program streams the microphone to the speech service.
bool streams(WholeSystem& system) {
  return system.speech.connectionCount() > 0 && !system.speech.last().chunks.isEmpty();
}

// Whether Escape is the pill's. The probe takes the key for a moment, so it is asked only once
// the program streams: it claims the key before its first sound reaches the service, and a
// probe during its claim would take the key from it.
bool escapeIsThePills(WholeSystem& system, XUser& user) {
  return QTest::qWaitFor([&] { return streams(system); },
                         tavisor::testing::waitLimitMs(kLimitMs)) &&
         QTest::qWaitFor([&] { return !user.canGrab(XK_Escape, 0); },
                         tavisor::testing::waitLimitMs(kLimitMs));
}

// Taps fn until the pill shows and listens (Escape is then the pill's): the shortcuts are
// bound some time after start-up.
bool startListening(WholeSystem& system, const Desktop& desktop, XUser& user, qint64 pid) {
  bool shown = false;
  for (int attempt = 0; attempt < 6 && !shown; ++attempt) {
    user.tap(XK_Control_R);
    shown = QTest::qWaitFor([&] { return pillWindow(desktop, pid).has_value(); },
                            tavisor::testing::waitLimitMs(5000));
  }
  return shown && escapeIsThePills(system, user);
}

}  // namespace

class X11DictationProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QFileInfo(ProgramProcess::path()).isExecutable(), qPrintable(ProgramProcess::path()));
  }

  void theFnKeyDictatesIntoAnotherProgramsTextWindow() {
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;

    // The user's clipboard belongs to another program; the text window has the focus.
    TestClient owner;
    QVERIFY(owner.start({QStringLiteral("copy"), kUsersClipboard, QString()}));
    QVERIFY(owner.waitForLine("copied"));
    TestClient notes;
    QVERIFY(notes.start({QStringLiteral("text")}));
    const Window notesWindow = notes.waitForLine("ready ").value_or("0").toULong();
    QVERIFY(notesWindow);

    const QProcessEnvironment env = systemEnvironment(system);
    ProgramProcess program(env);
    QVERIFY(program.started());
    // The program's main window comes up in front; the user goes back to the text.
    auto programWindows = [&] {
      const QList<WindowInfo> windows = desktop->onScreenWindows();
      return std::count_if(windows.begin(), windows.end(),
                           [&](const WindowInfo& w) { return w.ownerPid == program.pid(); });
    };
    QTRY_VERIFY_WITH_TIMEOUT(programWindows() > 0 && painted(program) &&
                                 desktop->frontmostApplication() &&
                                 desktop->frontmostApplication()->pid == program.pid(),
                             kLimitMs);
    // The user clicks back until the text window stays in front.
    QVERIFY(bringToFront(*desktop, user, notesWindow));

    // Tap fn: the shortcuts are bound some time after start-up, so tap until the pill shows.
    std::optional<WindowInfo> pill;
    for (int attempt = 0; attempt < 6 && !pill; ++attempt) {
      user.tap(XK_Control_R);
      (void)QTest::qWaitFor(
          [&] { return (pill = pillWindow(*desktop, program.pid())).has_value(); },
          tavisor::testing::waitLimitMs(5000));
    }
    QVERIFY2(pill, qPrintable(program.errors()));
    // At the bottom centre of the text window's screen, and the text window keeps the focus.
    QTRY_VERIFY((pill = pillWindow(*desktop, program.pid())) &&
                qAbs(pill->bounds->center().x() - 640) <= 1 && pill->bounds->bottom() > 700 &&
                pill->bounds->bottom() <= 800);
    QCOMPARE(desktop->frontmostApplication()->pid, notes.pid());

    // Escape is the pill's while it listens: it never reaches the text window and cancels.
    QVERIFY(escapeIsThePills(system, user));
    QTest::qWait(500);
    screenshot(QStringLiteral("x11_pill_over_text_window"));
    user.tap(XK_Escape);
    QTRY_VERIFY_WITH_TIMEOUT(!pillWindow(*desktop, program.pid()), 5000);
    // Escape is free again once the pill is gone.
    QTRY_VERIFY(user.canGrab(XK_Escape, 0));
    user.tap(XK_x);
    QTRY_COMPARE(notes.text(), QStringLiteral("x"));
    QVERIFY(!notes.said("escape"));
    user.tap(XK_BackSpace);
    QTRY_COMPARE(notes.text(), QString());

    // Tap, speak, tap: the cleaned text lands in the text window.
    const int connections = system.speech.connectionCount();
    user.tap(XK_Control_R);
    QTRY_VERIFY_WITH_TIMEOUT(
        system.speech.connectionCount() > connections && !system.speech.last().chunks.isEmpty(),
        kLimitMs);
    const qsizetype chunks = system.speech.last().chunks.size();
    QTRY_VERIFY(system.speech.last().chunks.size() > chunks);
    user.tap(XK_Control_R);
    QTRY_COMPARE_WITH_TIMEOUT(notes.text(), kCleaned, kLimitMs);
    QVERIFY(notes.said("paste ctrl"));
    QCOMPARE(desktop->frontmostApplication()->pid, notes.pid());
    QVERIFY(!notes.said("focus 0") ||
            notes.lines().lastIndexOf("focus 1") > notes.lines().lastIndexOf("focus 0"));
    // And the clipboard is the user's again.
    QTRY_COMPARE_WITH_TIMEOUT(user.clipboard(), kUsersClipboard.toUtf8(), 5000);
    QTRY_VERIFY_WITH_TIMEOUT(!pillWindow(*desktop, program.pid()), 5000);
    screenshot(QStringLiteral("x11_dictated_text"));

    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    QCOMPARE(program.errorLinesWith(kNullDesktop), QStringList());
    // The start and stop sounds on a machine without a sound card included.
    QCOMPARE(program.lineOutOfFormat(), QString());
  }

  void dictationLandsInOtherProgramsOnEveryLayout_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("group");
    QTest::newRow("Tk text, German") << "tk"
                                     << "de" << 0;
    QTest::newRow("xterm, German") << "xterm"
                                   << "de" << 0;
    QTest::newRow("Tk text, Russian") << "tk"
                                      << "us,ru" << 1;
    QTest::newRow("xterm, Russian") << "xterm"
                                    << "us,ru" << 1;
  }
  void dictationLandsInOtherProgramsOnEveryLayout() {
    QFETCH(QString, target);
    QFETCH(QString, layout);
    QFETCH(int, group);
    QVERIFY(setLayout(layout));
    XUser user;
    if (group) {
      XkbLockGroup(user.display(), XkbUseCoreKbd, static_cast<unsigned int>(group));
      XSync(user.display(), False);
    }
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    QVERIFY(xclipCopy(kUsersClipboard.toUtf8()));
    TkText text;
    XTerm terminal;
    const bool tk = target == QLatin1String("tk");
    QVERIFY(tk ? text.start() : terminal.start());
    Window targetWindow = 0;
    QTRY_VERIFY_WITH_TIMEOUT(
        (targetWindow = tk ? text.window() : windowOf(*desktop, terminal.pid())) != 0, kLimitMs);
    auto landed = [&] { return tk ? text.text() : QString::fromUtf8(terminal.typed()); };

    const QProcessEnvironment env = systemEnvironment(system);
    ProgramProcess program(env);
    QVERIFY(program.started());
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(*desktop, program.pid()) != 0 && painted(program), kLimitMs);
    QVERIFY(bringToFront(*desktop, user, targetWindow));
    QVERIFY2(startListening(system, *desktop, user, program.pid()), qPrintable(program.errors()));
    user.tap(XK_Control_R);
    QTRY_COMPARE_WITH_TIMEOUT(landed(), kCleaned, kLimitMs);
    screenshot(QStringLiteral("x11_dictated_into_%1_%2").arg(target, layout).replace(u',', u'_'));
    QTRY_COMPARE_WITH_TIMEOUT(xclipPaste(), std::optional<QByteArray>(kUsersClipboard.toUtf8()),
                              5000);

    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    setLayout(QStringLiteral("us"));
  }

  void aSignalEndsTheProgramWhileItListens_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void aSignalEndsTheProgramWhileItListens() {
    QFETCH(int, signal);
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    TkText text;
    QVERIFY(text.start());
    const QProcessEnvironment env = systemEnvironment(system);
    ProgramProcess program(env);
    QVERIFY(program.started());
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(*desktop, program.pid()) != 0 && painted(program), kLimitMs);
    QVERIFY(bringToFront(*desktop, user, text.window()));
    QVERIFY2(startListening(system, *desktop, user, program.pid()), qPrintable(program.errors()));
    ::kill(static_cast<pid_t>(program.pid()), signal);
    // Once, and at once.
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), 3000);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    // Its keys are free again and nothing was typed.
    QVERIFY(user.canGrab(XK_Escape, 0));
    QCOMPARE(text.text(), QString());
  }

  void aSecondStartShowsTheRunningCopy() {
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    TkText text;
    QVERIFY(text.start());
    const QProcessEnvironment env = systemEnvironment(system);
    ProgramProcess first(env);
    QVERIFY(first.started());
    QTRY_VERIFY_WITH_TIMEOUT(windowOf(*desktop, first.pid()) != 0 && painted(first), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(first.handlesQuit(), kLimitMs);
    QVERIFY(bringToFront(*desktop, user, text.window()));

    ProgramProcess second(env);
    QVERIFY(second.started());
    QTRY_VERIFY_WITH_TIMEOUT(second.ended(), kLimitMs);
    QVERIFY2(second.quitCleanly(), qPrintable(second.ending()));
    // The running copy's window came to the front, and only it has windows.
    QTRY_VERIFY_WITH_TIMEOUT(
        desktop->frontmostApplication() && desktop->frontmostApplication()->pid == first.pid(),
        kLimitMs);
    QCOMPARE(windowOf(*desktop, second.pid()), Window(0));

    first.quit();
    QTRY_VERIFY_WITH_TIMEOUT(first.ended(), kLimitMs);
    QVERIFY2(first.quitCleanly(), qPrintable(first.ending()));
  }

  void withoutXTheDesktopIsTheNullOneAndSaysSoOnce_data() {
    QTest::addColumn<QString>("platform");
    QTest::addColumn<bool>("display");
    QTest::addColumn<bool>("wayland");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no display") << "offscreen" << false << false << "no X display is set";
    QTest::newRow("not on X11") << "offscreen" << true << false
                                << "the program does not run on X11";
    QTest::newRow("Wayland") << "xcb" << true << true << "the session runs Wayland";
  }
  void withoutXTheDesktopIsTheNullOneAndSaysSoOnce() {
    QFETCH(QString, platform);
    QFETCH(bool, display);
    QFETCH(bool, wayland);
    QFETCH(QString, reason);
    QProcessEnvironment env = programEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), platform);
    if (!display)
      env.remove(QStringLiteral("DISPLAY"));
    if (wayland)
      env.insert(QStringLiteral("WAYLAND_DISPLAY"), QStringLiteral("wayland-test"));
    ProgramProcess program(env);
    QVERIFY(program.started());
    QTRY_VERIFY_WITH_TIMEOUT(!program.errorLinesWith(kNullDesktop).isEmpty(), kLimitMs);
    // The desktop is chosen before the program listens for a quit.
    QTRY_VERIFY_WITH_TIMEOUT(program.handlesQuit(), kLimitMs);
    program.quit();
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    const QStringList lines = program.errorLinesWith(kNullDesktop);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines.first().startsWith(QStringLiteral("WARN  [desktop] ")),
             qPrintable(lines.first()));
    QVERIFY2(lines.first().contains(reason), qPrintable(lines.first()));
  }
};

X11_TEST_MAIN(X11DictationProgramTest)

#include "x11_dictation_program_test.moc"
