// Autopilot of the real program on an X display of the test's own, on a machine of the test's
// own (its home, data folders and PATH hold only the desktop entries and programs it puts
// there): a spoken command opens each installed calculator through its desktop entry and
// enters the sum as that calculator takes it; a Terminal=true entry opens in a terminal; a plan
// that would replace a selection this desktop never offered is refused.

#include "desktop/x11/x11_desktop.h"
#include "host/end_to_end/whole_system.h"
#include "host/support/program_process.h"
#include "host/x11/support/test_client.h"
#include "host/x11/support/x_session.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QPixmap>
#include <QScreen>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "host/x11/support/x_user.h"
// After XUser.
#include "host/x11/support/bring_to_front.h"

using namespace tavisor;
using namespace tavisor::testing;

namespace {

constexpr int kLimitMs = 20000;

// The machine the program sees: a home, the data folders and a PATH of the test's own, so that
// what else is installed here (another calculator, a terminal) changes nothing.
class TestMachine {
 public:
  TestMachine() {
    for (const char* folder : {"home/.local/share", "share/applications", "bin", "runtime"})
      QDir(dir_.path()).mkpath(QString::fromLatin1(folder));
    QFile::setPermissions(path("runtime"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  }

  bool valid() const { return dir_.isValid(); }
  QString path(const QString& below) const { return dir_.filePath(below); }

  // A program of this machine's, found where the test itself finds it.
  bool addProgram(const QString& name) {
    const QString found = QStandardPaths::findExecutable(name);
    return !found.isEmpty() && QFile::link(found, path(QStringLiteral("bin/") + name));
  }

  bool addEntry(const QString& id, const QByteArray& keys) {
    QFile file(path(QStringLiteral("share/applications/") + id + QStringLiteral(".desktop")));
    return file.open(QIODevice::WriteOnly) &&
           file.write("[Desktop Entry]\nType=Application\n" + keys) > 0;
  }

  QProcessEnvironment environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"TERMINAL", "XDG_CURRENT_DESKTOP", "XDG_CONFIG_DIRS"})
      env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("HOME"), path(QStringLiteral("home")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), path(QStringLiteral("home/.local/share")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), path(QStringLiteral("home/.config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), path(QStringLiteral("home/.cache")));
    env.insert(QStringLiteral("XDG_DATA_DIRS"), path(QStringLiteral("share")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), path(QStringLiteral("runtime")));
    env.insert(QStringLiteral("PATH"), path(QStringLiteral("bin")));
    // The calculators' settings schemas are the system's; the accessibility bus is none.
    env.insert(QStringLiteral("GSETTINGS_SCHEMA_DIR"),
               QStringLiteral("/usr/share/glib-2.0/schemas"));
    env.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    return env;
  }

 private:
  QTemporaryDir dir_;
};

// The calculators scripts/setup installs, as their desktop entries name them.
struct CalculatorEntry {
  const char* id;
  const char* name;
  const char* program;
};
constexpr CalculatorEntry kCalculators[] = {{"galculator", "Galculator", "galculator"},
                                            {"mate-calc", "MATE Calculator", "mate-calc"}};

TestMachine* machineWithCalculators(TestMachine& machine) {
  for (const CalculatorEntry& calculator : kCalculators) {
    if (!machine.addProgram(QString::fromLatin1(calculator.program)) ||
        !machine.addEntry(QString::fromLatin1(calculator.id),
                          QByteArray("Name=") + calculator.name + "\nExec=" + calculator.program +
                              "\nCategories=Utility;Calculator;\n"))
      return nullptr;
  }
  return &machine;
}

// A calculator's display as its copy command gives it, its minus sign as ASCII.
QByteArray displayed(QByteArray copied) {
  return copied.replace("\xe2\x88\x92", "-").trimmed();
}

void screenshot(const QString& name) {
  QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
  QGuiApplication::primaryScreen()->grabWindow(0).save(QStringLiteral(X11_SCREENSHOT_DIR) + u'/' +
                                                       name + QStringLiteral(".png"));
}

std::optional<WindowInfo> pillWindow(const Desktop& desktop, qint64 pid) {
  for (const WindowInfo& window : desktop.onScreenWindows()) {
    if (window.ownerPid == pid && window.layer > 0)
      return window;
  }
  return std::nullopt;
}

// The Autopilot shortcut: fn (Right Control here) with Control.
void pressAutopilot(XUser& user) {
  user.chord({XK_Control_L}, XK_Control_R);
}

// The program running, its shortcuts bound, a command spoken into it.
class Session {
 public:
  Session(const QString& spoken, const TestMachine& machine) {
    system.speech.setDefaultScript(SpeechScript::transcribing(spoken));
    QProcessEnvironment env = machine.environment();
    env.insert(QStringLiteral("TAVISOR_STARTUP_OVERRIDES"), QString::fromUtf8(system.overrides()));
    // The program says when its first frame is drawn.
    env.insert(QStringLiteral("TAVISOR_FIRST_PAINT_PROBE"), QStringLiteral("1"));
    program = std::make_unique<ProgramProcess>(env);
  }

  bool painted() const { return program->output().contains("painted\n"); }

  // Presses the shortcut until the pill listens, sends some audio, presses it again.
  bool speak(Desktop& desktop, XUser& user) {
    const int connections = system.speech.connectionCount();
    for (int attempt = 0; attempt < 6; ++attempt) {
      pressAutopilot(user);
      if (QTest::qWaitFor([&] { return system.speech.connectionCount() > connections; }, 5000))
        break;
    }
    if (system.speech.connectionCount() == connections)
      return false;
    if (!QTest::qWaitFor([&] { return !system.speech.last().chunks.isEmpty(); }, kLimitMs))
      return false;
    (void)desktop;
    pressAutopilot(user);
    return true;
  }

  WholeSystem system;
  std::unique_ptr<ProgramProcess> program;
};

}  // namespace

class X11AutopilotProgramTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    QVERIFY2(QFileInfo(ProgramProcess::path()).isExecutable(), qPrintable(ProgramProcess::path()));
    for (const CalculatorEntry& calculator : kCalculators) {
      if (QStandardPaths::findExecutable(QString::fromLatin1(calculator.program)).isEmpty())
        QSKIP("a calculator is not installed (scripts/setup installs them)");
    }
  }

  void entersTheSumAsEachCalculatorTakesIt_data() {
    QTest::addColumn<QString>("calculator");
    QTest::addColumn<QString>("spoken");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QByteArray>("shown");
    // The backend's own rules: "Calculator" is a letter away from "Galculator".
    QTest::newRow("galculator, as said")
        << "galculator"
        << "open Calculator and add 5 and 6" << QString() << QByteArray("11");
    for (const CalculatorEntry& calculator : kCalculators) {
      for (const auto& [expression, shown] :
           {std::pair{"5+6", "11"}, std::pair{"2*-3", "-6"}, std::pair{"7-2-1", "4"}}) {
        QTest::addRow("%s %s", calculator.id, expression)
            << QString::fromLatin1(calculator.id)
            << QStringLiteral("open %1 and work it out").arg(QLatin1String(calculator.name))
            << QString::fromLatin1(expression) << QByteArray(shown);
      }
    }
  }

  void entersTheSumAsEachCalculatorTakesIt() {
    QFETCH(QString, calculator);
    QFETCH(QString, spoken);
    QFETCH(QString, expression);
    QFETCH(QByteArray, shown);
    const CalculatorEntry& entry =
        *std::find_if(std::begin(kCalculators), std::end(kCalculators),
                      [&](const CalculatorEntry& c) { return calculator == QLatin1String(c.id); });
    TestMachine machine;
    QVERIFY(machine.valid() && machineWithCalculators(machine));
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    // The user's clipboard belongs to another program; reading the calculator back leaves it.
    TestClient owner;
    QVERIFY(owner.start({QStringLiteral("copy"), kUsersClipboard, QString()}));
    QVERIFY(owner.waitForLine("copied"));
    Session session(spoken, machine);
    if (!expression.isEmpty()) {
      // A backend that answers with this plan whatever was said.
      session.system.backend.setFunctionReply(
          QStringLiteral("autopilot"), 200,
          nlohmann::ordered_json{{"action", "plan"},
                                 {"steps", nlohmann::ordered_json::array(
                                               {{{"action", "open_app"}, {"app", entry.name}},
                                                {{"action", "calculate"},
                                                 {"expression", expression.toStdString()}}})}});
    }
    QVERIFY(session.program->started());
    const qint64 pid = session.program->pid();
    QTRY_VERIFY_WITH_TIMEOUT(session.program->handlesQuit(), kLimitMs);
    QVERIFY2(session.speak(*desktop, user), qPrintable(session.program->errors()));

    // The calculator comes to the front, opened from its desktop entry.
    auto calculatorInFront = [&] {
      const auto front = desktop->frontmostApplication();
      return front && front->pid != pid &&
             front->bundleId.compare(QLatin1String(entry.program), Qt::CaseInsensitive) == 0;
    };
    QTRY_VERIFY2_WITH_TIMEOUT(calculatorInFront(), qPrintable(session.program->errors()), kLimitMs);
    const qint64 running = desktop->frontmostApplication()->pid;
    // The plan is over once the pill has said its last word.
    QTRY_VERIFY_WITH_TIMEOUT(!pillWindow(*desktop, pid), kLimitMs);
    screenshot(QStringLiteral("x11_autopilot_") + calculator);
    QCOMPARE(user.clipboard(), kUsersClipboard.toUtf8());
    // The calculator shows the result, as its own copy command gives it.
    QByteArray copied;
    for (int attempt = 0; attempt < 10 && displayed(copied) != shown; ++attempt) {
      user.chord({XK_Control_L}, XK_c);
      QTest::qWait(300);
      copied = user.clipboard();
    }
    QCOMPARE(displayed(copied), shown);

    const auto decisions =
        session.system.backend.journalFor(QStringLiteral("/functions/v1/autopilot"));
    QVERIFY(!decisions.isEmpty());
    QVERIFY(decisions.first().json()["candidates"].dump().find(entry.name) != std::string::npos);

    session.program->quit();
    QTRY_VERIFY2_WITH_TIMEOUT(session.program->ended(), qPrintable(session.program->ending()),
                              kLimitMs);
    // The calculator is the user's now; the test ends it.
    ::kill(pid_t(running), SIGTERM);
    QVERIFY2(session.program->quitCleanly(), qPrintable(session.program->ending()));
  }

  void opensATerminalEntryInATerminal() {
    TestMachine machine;
    QVERIFY(machine.valid());
    // No x-terminal-emulator and no $TERMINAL here: the first common terminal installed.
    for (const char* program : {"xterm", "sh", "sleep"})
      QVERIFY(machine.addProgram(QString::fromLatin1(program)));
    const QString marker = machine.path(QStringLiteral("ran"));
    QVERIFY(machine.addEntry(
        QStringLiteral("shell-notes"),
        "Name=Shell Notes\nTerminal=true\nExec=sh -c \"[ -t 0 ] && echo terminal > " +
            marker.toUtf8() + "; sleep 60\"\n"));
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    Session session(QStringLiteral("open Shell Notes"), machine);
    QVERIFY(session.program->started());
    const qint64 pid = session.program->pid();
    QTRY_VERIFY_WITH_TIMEOUT(session.program->handlesQuit(), kLimitMs);
    QVERIFY2(session.speak(*desktop, user), qPrintable(session.program->errors()));

    // The program runs with a terminal of its own, whose window comes to the front.
    QTRY_VERIFY2_WITH_TIMEOUT(QFile::exists(marker), qPrintable(session.program->errors()),
                              kLimitMs);
    QFile ran(marker);
    QVERIFY(ran.open(QIODevice::ReadOnly));
    QCOMPARE(ran.readAll().trimmed(), QByteArray("terminal"));
    auto terminalInFront = [&] {
      const auto front = desktop->frontmostApplication();
      return front && front->pid != pid &&
             front->bundleId.compare(QStringLiteral("xterm"), Qt::CaseInsensitive) == 0;
    };
    QTRY_VERIFY_WITH_TIMEOUT(terminalInFront(), kLimitMs);
    const qint64 terminal = desktop->frontmostApplication()->pid;
    screenshot(QStringLiteral("x11_autopilot_terminal"));

    session.program->quit();
    QTRY_VERIFY2_WITH_TIMEOUT(session.program->ended(), qPrintable(session.program->ending()),
                              kLimitMs);
    ::kill(pid_t(terminal), SIGTERM);
    QVERIFY2(session.program->quitCleanly(), qPrintable(session.program->ending()));
  }

  // This desktop tells no selected text, so a rewrite is never offered: a plan with one (the
  // backend answers "replace this with" with one regardless) is refused as a rejected plan
  // and the text stays as it was, the user's clipboard too.
  void refusesARewriteThisDesktopNeverOffers() {
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create();
    QVERIFY(desktop);
    XUser user;
    // The user's clipboard belongs to another program, as it would on a desktop in use.
    TestClient owner;
    QVERIFY(owner.start({QStringLiteral("copy"), kUsersClipboard, QString()}));
    QVERIFY(owner.waitForLine("copied"));
    TestClient notes;
    QVERIFY(notes.start({QStringLiteral("text")}));
    const Window notesWindow = notes.waitForLine("ready ").value_or("0").toULong();
    QVERIFY(notesWindow);
    for (const char* key : {"d", "r", "a", "f", "t"})
      user.tap(XStringToKeysym(key));
    QTRY_COMPARE(notes.text(), QStringLiteral("draft"));
    user.chord({XK_Control_L}, XK_a);  // the whole text selected

    TestMachine machine;
    QVERIFY(machine.valid());
    Session session(QStringLiteral("replace this with final words"), machine);
    QVERIFY(session.program->started());
    const qint64 pid = session.program->pid();
    auto notesInFront = [&] {
      return desktop->frontmostApplication() && desktop->frontmostApplication()->pid == notes.pid();
    };
    QTRY_VERIFY_WITH_TIMEOUT(session.program->handlesQuit() && session.painted(), kLimitMs);
    QVERIFY(bringToFront(*desktop, user, notesWindow));
    QVERIFY2(session.speak(*desktop, user), qPrintable(session.program->errors()));

    auto reported = [&](const char* stage) {
      for (const auto& request :
           session.system.backend.journalFor(QStringLiteral("/functions/v1/autopilot"))) {
        const auto body = request.json();
        if (body.contains("report") && body["report"].value("stage", "") == stage)
          return true;
      }
      return false;
    };
    QTRY_VERIFY_WITH_TIMEOUT(reported("plan_rejected"), kLimitMs);
    const auto decision =
        session.system.backend.journalFor(QStringLiteral("/functions/v1/autopilot")).first().json();
    QVERIFY(decision["capabilities"].dump().find("replace_selection") == std::string::npos);
    QTRY_VERIFY_WITH_TIMEOUT(!pillWindow(*desktop, pid), kLimitMs);
    QCOMPARE(notes.text(), QStringLiteral("draft"));
    QVERIFY(notesInFront());
    QCOMPARE(user.clipboard(), kUsersClipboard.toUtf8());

    session.program->quit();
    QTRY_VERIFY2_WITH_TIMEOUT(session.program->ended(), qPrintable(session.program->ending()),
                              kLimitMs);
    QVERIFY2(session.program->quitCleanly(), qPrintable(session.program->ending()));
  }
};

X11_TEST_MAIN(X11AutopilotProgramTest)

#include "x11_autopilot_program_test.moc"
