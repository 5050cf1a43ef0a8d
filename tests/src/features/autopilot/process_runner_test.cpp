// Starting programs with an argument vector and a time limit, and this machine's own `open`.

#include "features/state/autopilot/process_runner.h"
#include "features/state/autopilot/open_command.h"

#include <async/wait.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// An exception thrown inside the awaited run comes out of this call, which is what the test of a
// program that does not start relies on.
ProcessResult runNow(ProcessRunner& runner, const QString& program, const QStringList& arguments,
                     std::chrono::milliseconds limit = ProcessRunner::kDefaultLimit) {
  // The wait outlasts the runner's own limit, so a run past it ends as the runner ends it.
  return tavisor::waitFor(runner.run(program, arguments, limit), limit + testing::scaled(10000ms));
}

// Stands for every program but `open`: it must never be asked to run `open`.
class RecordingRunner : public ProcessRunner {
 public:
  // One entry per run, program and arguments joined by spaces, so the borders between arguments
  // are lost: {"-e", "return 1"} reads as "-e return 1".
  QStringList calls;
  QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                 std::chrono::milliseconds) override {
    calls << (QStringList{program} + arguments).join(QLatin1Char(' '));
    // The 7 tells this answer apart from those expected for `open`, which are 0 or 1.
    co_return ProcessResult{ProcessResult::End::exited, 7, QByteArrayLiteral("out")};
  }
};

}  // namespace

// Qt Test runs the private slots as tests; a slot ending in _data fills the table whose rows the
// slot of the same name is run with.
class ProcessRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  void passesArgumentsAsTheyAre() {
    SystemProcessRunner runner;
    // A shell in between would run the substitution, split at the semicolon, strip the quotes and
    // expand the star. Getting the text back unchanged shows the arguments reached the program
    // directly.
    const QString tricky = QStringLiteral("$(touch nothing) ; echo 'quoted' \"x\" *");
    const ProcessResult result =
        runNow(runner, QStringLiteral("/bin/echo"), {tricky, QStringLiteral("two words")});
    QVERIFY(result.succeeded());
    // The newline is echo's own and part of the expected value: output is kept untrimmed.
    QCOMPARE(QString::fromUtf8(result.standardOutput), tricky + QStringLiteral(" two words\n"));
  }

  void keepsOutputAndExitCodeAndDropsErrors() {
    SystemProcessRunner runner;
    // The doubled backslash leaves \n for the shell's printf to turn into a newline, and nothing
    // ends the output with another one, so exactly three bytes are expected.
    const ProcessResult result =
        runNow(runner, QStringLiteral("/bin/sh"),
               {QStringLiteral("-c"), QStringLiteral("printf 'a\\nb'; echo oops >&2; exit 3")});
    QCOMPARE(result.end, ProcessResult::End::exited);
    QCOMPARE(result.exitCode, 3);
    QCOMPARE(result.standardOutput, QByteArrayLiteral("a\nb"));
    // Ending by itself is not enough for success: End::exited with code 3 counts as a failure.
    QVERIFY(!result.succeeded());
  }

  void killsAProgramPastItsLimit() {
    SystemProcessRunner runner;
    QElapsedTimer clock;
    clock.start();
    const ProcessResult result =
        runNow(runner, QStringLiteral("/bin/sleep"), {QStringLiteral("30")}, 200ms);
    QCOMPARE(result.end, ProcessResult::End::timedOut);
    QVERIFY(!result.succeeded());
    // Far below the 30 seconds of the sleep, so the run cannot have waited for the program to
    // finish.
    QVERIFY(clock.elapsed() < testing::scaledMs(5000));
  }

  // The limit is the whole run's: standard error is drained while it runs, so a program that
  // writes more there than a pipe holds still ends; one whose child keeps the output open
  // ends the run at the limit.
  void theLimitCoversTheWholeRun_data() {
    QTest::addColumn<QString>("script");
    // The enum travels as an int and is cast again when compared, so the table needs no column of
    // its type.
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("output");
    QTest::newRow("a flood on standard error")
        << "head -c 1000000 /dev/zero >&2; printf done" << int(ProcessResult::End::exited)
        << QByteArray("done");
    // tr turns the zero bytes into x, so all 300000 of them plus "done" must come back, with
    // nothing cut off.
    QTest::newRow("a flood on standard output")
        << "head -c 300000 /dev/zero | tr '\\0' x; printf done" << int(ProcessResult::End::exited)
        << QByteArray(300000, 'x') + "done";
    // "early" is written well before the limit, yet the expected output is empty: a run that times
    // out gives no partial output.
    QTest::newRow("it outlives the limit")
        << "printf early; sleep 30" << int(ProcessResult::End::timedOut) << QByteArray();
  }

  void theLimitCoversTheWholeRun() {
    QFETCH(QString, script);
    QFETCH(int, end);
    QFETCH(QByteArray, output);
    SystemProcessRunner runner;
    QElapsedTimer clock;
    clock.start();
    const ProcessResult result = runNow(runner, QStringLiteral("/bin/sh"),
                                        {QStringLiteral("-c"), script}, testing::scaled(3000ms));
    QCOMPARE(int(result.end), end);
    QCOMPARE(result.standardOutput, output);
    QVERIFY(clock.elapsed() < testing::scaledMs(8000));
  }

  void reportsAProgramThatDoesNotStart() {
    SystemProcessRunner runner;
    // Failure to start is an exception and not a result, so a caller has to handle it apart from a
    // non-zero exit code.
    QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                             runNow(runner, QStringLiteral("/nonexistent/program"), {}));
  }

  void servesOpenItselfAndPassesOthersOn_data() {
    // An @ stands for the temporary directory, which does not exist until the test body runs.
    // "desktop" lists the calls the fake desktop should receive, in order.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("desktop");
    QTest::newRow("an application bundle")
        << QStringList{"@/Tool.app"} << 0 << QStringList{"start @/Tool.app/Contents/MacOS/Tool"};
    QTest::newRow("a bundle without its executable")
        << QStringList{"@/Empty.app"} << 1 << QStringList{};
    QTest::newRow("an address") << QStringList{"https://example.com/a?q=1"} << 0
                                << QStringList{"url https://example.com/a?q=1"};
    // The value after -b is consumed and not mistaken for a target; the address is opened without
    // the browser's name.
    QTest::newRow("an address for a named browser")
        << QStringList{"-b", "com.apple.Safari", "https://example.com"} << 0
        << QStringList{"url https://example.com"};
    QTest::newRow("a bundle id alone")
        << QStringList{"-g", "-b", "com.apple.iWork.Numbers"} << 1 << QStringList{};
    QTest::newRow("a plain file") << QStringList{"@/notes.txt"} << 0
                                  << QStringList{"url file://@/notes.txt"};
    QTest::newRow("a missing path") << QStringList{"@/Missing.app"} << 1 << QStringList{};
    QTest::newRow("no target") << QStringList{} << 1 << QStringList{};
    // The word after an unknown option is not tried as a target: nothing reaches the desktop.
    QTest::newRow("an unknown option") << QStringList{"-a", "Notes"} << 1 << QStringList{};
    QTest::newRow("-b without a value") << QStringList{"-b"} << 1 << QStringList{};
  }
  void servesOpenItselfAndPassesOthersOn() {
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);
    QFETCH(QStringList, desktop);
    QTemporaryDir root;
    const QDir dir(root.path());
    QVERIFY(dir.mkpath(QStringLiteral("Tool.app/Contents/MacOS")));
    QVERIFY(dir.mkpath(QStringLiteral("Empty.app/Contents")));
    QFile tool(dir.filePath(QStringLiteral("Tool.app/Contents/MacOS/Tool")));
    QVERIFY(tool.open(QIODevice::WriteOnly));
    // The file stays empty, since the fake desktop only notes the start and nothing executes it.
    tool.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    QFile notes(dir.filePath(QStringLiteral("notes.txt")));
    QVERIFY(notes.open(QIODevice::WriteOnly));
    // QFETCH made local copies, so the replacement leaves the table's rows as they are.
    arguments.replaceInStrings(QStringLiteral("@"), root.path());
    desktop.replaceInStrings(QStringLiteral("@"), root.path());

    // Filled by reference from the callbacks below, so it has to outlive the runner that holds
    // them.
    QStringList asked;
    OpenCommandRunner::Desktop fake;
    fake.openUrl = [&](const QUrl& url) {
      asked << QStringLiteral("url ") + url.toString();
      return true;
    };
    fake.startDetached = [&](const QString& program, const QStringList&) {
      asked << QStringLiteral("start ") + program;
      return true;
    };
    // Kept here as well as handed to the runner, so its calls can be read afterwards.
    auto others = std::make_shared<RecordingRunner>();
    OpenCommandRunner runner(others, fake);

    const ProcessResult result = runNow(runner, QStringLiteral("open"), arguments);
    QCOMPARE(result.end, ProcessResult::End::exited);
    QCOMPARE(result.exitCode, exitCode);
    QCOMPARE(asked, desktop);
    // Holds for the failing rows too: an `open` that cannot be served is not passed on to the
    // other runner.
    QVERIFY(others->calls.isEmpty());

    const ProcessResult other = runNow(runner, QStringLiteral("osascript"),
                                       {QStringLiteral("-e"), QStringLiteral("return 1")});
    QCOMPARE(other.exitCode, 7);
    QCOMPARE(others->calls, QStringList{QStringLiteral("osascript -e return 1")});
  }

  void openFailsWhenTheDesktopDeclines() {
    OpenCommandRunner::Desktop declining;
    // Returning false means the desktop refused. The exit code is then 1, the same as for
    // arguments that cannot be served.
    declining.openUrl = [](const QUrl&) { return false; };
    declining.startDetached = [](const QString&, const QStringList&) { return false; };
    OpenCommandRunner runner(std::make_shared<RecordingRunner>(), declining);
    QCOMPARE(
        runNow(runner, QStringLiteral("open"), {QStringLiteral("https://example.com")}).exitCode,
        1);
  }
};

QTEST_GUILESS_MAIN(ProcessRunnerTest)
#include "process_runner_test.moc"
