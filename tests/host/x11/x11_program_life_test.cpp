// The real program's life on an X display of the test's own: one running copy however it is
// started, and a quit in the middle of a dictation that keeps what was said.

#include "desktop/x11/x11_desktop.h"
#include "host/end_to_end/whole_system.h"
#include "host/support/program_process.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/x_session.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <vector>

#include "host/x11/support/x_user.h"
// After XUser.
#include "host/x11/support/bring_to_front.h"

using namespace tavisor;
using namespace tavisor::testing;

namespace {

constexpr int kLimitMs = 20000;

QProcessEnvironment programEnvironment(WholeSystem& system) {
  QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
  // A runtime folder of the test's own, where the running copy keeps its lock and socket.
  static QTemporaryDir runtime;
  QFile::setPermissions(runtime.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
  // No keyring, and no session bus that GLib would start for itself.
  env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
  env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"), QString::fromUtf8(system.overrides()));
  // The program says when its window was first drawn: it asks for the focus until then.
  env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
  return env;
}

// The program's top-level windows, as the window manager lists them.
QList<WindowInfo> windowsOf(const Desktop& desktop, qint64 pid) {
  QList<WindowInfo> windows;
  for (const WindowInfo& window : desktop.onScreenWindows()) {
    if (window.ownerPid == pid)
      windows.append(window);
  }
  return windows;
}

bool inFront(const Desktop& desktop, qint64 pid) {
  return desktop.frontmostApplication() && desktop.frontmostApplication()->pid == pid;
}

// The program's main window (the one not kept above the others).
Window mainWindowOf(const Desktop& desktop, qint64 pid) {
  for (const WindowInfo& window : windowsOf(desktop, pid)) {
    if (window.layer == 0)
      return window.number;
  }
  return 0;
}

bool iconified(Display* display, Window window) {
  const Atom state = XInternAtom(display, "WM_STATE", False);
  Atom type = None;
  int format = 0;
  unsigned long items = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  bool iconic = false;
  if (XGetWindowProperty(display, window, state, 0, 2, False, state, &type, &format, &items, &after,
                         &data) == Success &&
      data) {
    iconic = items > 0 && reinterpret_cast<long*>(data)[0] == IconicState;
    XFree(data);
  }
  return iconic;
}

}  // namespace

class X11ProgramLifeTest : public QObject {
  Q_OBJECT

 private slots:
  void startsAtTheSameMomentRunOneCopy() {
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    const QProcessEnvironment env = programEnvironment(system);
    // Started by a user double-clicking, a login and a launcher alike: a few tens of
    // milliseconds apart, each before the one before it has settled.
    std::vector<std::unique_ptr<ProgramProcess>> starts;
    for (int i = 0; i < 8; ++i) {
      starts.push_back(std::make_unique<ProgramProcess>(env));
      QVERIFY(starts.back()->started());
      QTest::qWait(20);
    }
    auto running = [&] {
      return std::count_if(starts.begin(), starts.end(),
                           [](const auto& start) { return start->running(); });
    };
    // All but one give way, cleanly, and that one runs with its window.
    QTRY_VERIFY_WITH_TIMEOUT(running() == 1, kLimitMs);
    ProgramProcess* kept = nullptr;
    for (auto& start : starts) {
      if (start->running())
        kept = start.get();
      else
        QVERIFY2(start->quitCleanly(), qPrintable(start->ending()));
    }
    QVERIFY(kept);
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowOf(*desktop, kept->pid()) != 0, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(kept->handlesQuit(), kLimitMs);
    // Every other start has ended, so no copy can come later: the kept one is the only one
    // with windows.
    QCOMPARE(running(), 1);
    for (auto& start : starts) {
      if (start.get() != kept)
        QCOMPARE(windowsOf(*desktop, start->pid()).size(), 0);
    }
    ProgramProcess& survivor = *kept;

    // It crashes: its lock goes with it and its socket stays behind, answered by nobody.
    ::kill(static_cast<pid_t>(survivor.pid()), SIGKILL);
    QTRY_VERIFY_WITH_TIMEOUT(survivor.ended(), kLimitMs);
    // A new start runs all the same.
    ProgramProcess next(env);
    QVERIFY(next.started());
    QTRY_VERIFY_WITH_TIMEOUT(mainWindowOf(*desktop, next.pid()) != 0, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(next.handlesQuit(), kLimitMs);
    next.quit();
    QTRY_VERIFY_WITH_TIMEOUT(next.ended(), kLimitMs);
  }

  void aSecondStartBringsBackAMinimizedWindow() {
    WholeSystem system;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    const QProcessEnvironment env = programEnvironment(system);
    ProgramProcess first(env);
    QVERIFY(first.started());
    Window window = 0;
    QTRY_VERIFY_WITH_TIMEOUT((window = mainWindowOf(*desktop, first.pid())) != 0, kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(first.handlesQuit(), kLimitMs);
    // The user minimises it.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          XIconifyWindow(user.display(), window, DefaultScreen(user.display()));
          XSync(user.display(), False);
          return QTest::qWaitFor([&] { return iconified(user.display(), window); }, 2000);
        }(),
        kLimitMs);

    ProgramProcess second(env);
    QVERIFY(second.started());
    QTRY_VERIFY_WITH_TIMEOUT(second.ended(), kLimitMs);
    QVERIFY2(second.quitCleanly(), qPrintable(second.ending()));
    QTRY_VERIFY_WITH_TIMEOUT(!iconified(user.display(), window), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(inFront(*desktop, first.pid()), kLimitMs);

    first.quit();
    QTRY_VERIFY_WITH_TIMEOUT(first.ended(), kLimitMs);
    QVERIFY2(first.quitCleanly(), qPrintable(first.ending()));
  }

  void aQuitWhileTheCleanupIsAwaitedKeepsTheText_data() {
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
  }
  void aQuitWhileTheCleanupIsAwaitedKeepsTheText() {
    QFETCH(int, signal);
    WholeSystem system;
    // The cleanup takes far longer than the quit.
    system.backend.setDelay(QStringLiteral("/functions/v1/process"), std::chrono::seconds(60));
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    QVERIFY(xclipCopy(kUsersClipboard.toUtf8()));
    TkText text;
    QVERIFY(text.start());
    const QProcessEnvironment env = programEnvironment(system);
    ProgramProcess program(env);
    QVERIFY(program.started());
    QTRY_VERIFY_WITH_TIMEOUT(
        mainWindowOf(*desktop, program.pid()) != 0 && program.output().contains("painted\n"),
        kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(program.handlesQuit(), kLimitMs);
    QVERIFY(bringToFront(*desktop, user, text.window()));

    // Tap fn until it listens (the shortcuts are bound a while after start-up), speak, tap.
    for (int attempt = 0; attempt < 6 && system.speech.connectionCount() == 0; ++attempt) {
      user.tap(XK_Control_R);
      (void)QTest::qWaitFor([&] { return system.speech.connectionCount() > 0; }, 5000);
    }
    QTRY_VERIFY_WITH_TIMEOUT(
        system.speech.connectionCount() > 0 && !system.speech.last().chunks.isEmpty(), kLimitMs);
    QTRY_VERIFY_WITH_TIMEOUT(!user.canGrab(XK_Escape, 0), kLimitMs);
    user.tap(XK_Control_R);
    // The transcript has gone to the cleanup (the start's wake-up call carries none).
    auto cleanupAsked = [&] {
      for (const PeerRequest& request :
           system.backend.journalFor(QStringLiteral("/functions/v1/process"))) {
        if (request.body.contains(kSpoken.toUtf8()))
          return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(cleanupAsked(), kLimitMs);

    ::kill(static_cast<pid_t>(program.pid()), signal);
    QTRY_VERIFY_WITH_TIMEOUT(program.ended(), kLimitMs);
    QVERIFY2(program.quitCleanly(), qPrintable(program.ending()));
    // Nothing was pasted, but the raw transcript is in the history and on the clipboard.
    QCOMPARE(text.text(), QString());
    QVERIFY2(system.history().contains(kSpoken), qPrintable(system.history() + program.errors()));
    QCOMPARE(xclipPaste(), std::optional<QByteArray>(kSpoken.toUtf8()));
    // The speech service's timestamped twin of a segment is no repeat to warn of.
    QCOMPARE(program.errorLinesWith(QStringLiteral("dropped a repeated segment")), QStringList());
  }
};

X11_TEST_MAIN(X11ProgramLifeTest)

#include "x11_program_life_test.moc"
