// Carrying out plans on a recording host, and the small rules around a plan.

#include "features/state/autopilot/plan_runner.h"

#include "app/locale.h"
#include "features/state/autopilot/calculator_keys.h"

#include "fake_autopilot_host.h"

#include <async/wait.h>

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// Nothing has to be installed for these: the fake host finds a bundle id by the path alone, and
// the name is what a step's "app" refers to.
const InstalledApp kSafari(QStringLiteral("Safari"), QStringLiteral("/Applications/Safari.app"));
const InstalledApp kCalculator(QStringLiteral("Calculator"),
                               QStringLiteral("/System/Applications/Calculator.app"));
const InstalledApp kNumbers(QStringLiteral("Numbers"), QStringLiteral("/Applications/Numbers.app"));

// Reads a JSON array of steps through the same parser a plan uses. A step the parser rejects
// aborts the whole program, since leaving it out would quietly test a shorter plan.
QList<AutopilotStep> stepsOf(const char* json) {
  QList<AutopilotStep> steps;
  for (const Json& entry : Json::parse(json)) {
    const auto step = AutopilotStep::fromJson(entry);
    if (!step)
      qFatal("not a valid step: %s", entry.dump().c_str());
    steps << *step;
  }
  return steps;
}

// A table to edit. Its name, Table 1, is the part of the target that the fake host writes into the
// recorded calls.
NumbersSnapshot sheet() {
  NumbersSnapshot snapshot;
  snapshot.target = {QStringLiteral("Budget"), QStringLiteral("Sheet 1"),
                     QStringLiteral("Table 1")};
  snapshot.rowCount = 10;
  snapshot.columnCount = 4;
  return snapshot;
}

// Timings short enough that a row in which the expected application does not come to the front
// gives up after about 60 ms, some six polls of 10 ms. The search host is an example name, which
// shows up in the expected addresses.
PlanOptions quick() {
  PlanOptions options;
  options.timings.frontLimit = 60ms;
  options.timings.frontPoll = 10ms;
  options.timings.frontSettle = 5ms;
  options.timings.launchLimit = 60ms;
  options.timings.launchPoll = 10ms;
  options.timings.readBackPause = 5ms;
  options.searchHost = QStringLiteral("search.example.com");
  return options;
}

}  // namespace

// Steps are written as JSON, so parsing and running are tested together: defaults the JSON leaves
// out appear in the expected calls. Most tests compare the message, the outcome and the calls,
// because a right message alone would not show that the right things were done.
class PlanRunnerTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's language as it starts, with the forms of counted messages.
  void initTestCase() { fixLocale(); }

  // Each row gives a plan, what the front application reads as, and the expected end. The faults
  // column holds switches for the fake host: failures, but also settings such as "selected",
  // "snapshot" and "shows:" with a display text.
  void runsEachKindOfStep_data() {
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QStringList>("fronts");
    QTest::addColumn<QStringList>("faults");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QStringList>("calls");

    const QStringList none;
    // The search goes to the browser the plan has just opened, hence the "in com.apple.Safari". In
    // the query a plus becomes %2B, an ampersand %26 and a space a plus sign.
    QTest::newRow("open then search")
        << QByteArray(
               R"([{"action":"open_app","app":"Safari"}, {"action":"web_search","query":"c++ cats & dogs"}])")
        << QStringList{QStringLiteral("com.apple.Safari")} << none << "Searching the web" << true
        << QStringList{"open Safari",
                       "openUrl https://search.example.com/search?q=c%2B%2B+cats+%26+dogs in "
                       "com.apple.Safari"};
    // A step that fails ends the plan: the message is that of the failed step, and the search
    // after it leaves no call.
    QTest::newRow("opener fails: no search")
        << QByteArray(
               R"([{"action":"open_app","app":"Safari"},{"action":"web_search","query":"x"}])")
        << none << QStringList{"noOpen"} << "Could not open Safari." << false
        << QStringList{"open Safari"};
    // Only Safari and Calculator are handed to the run, so Xcode is turned down before the host is
    // asked to open anything.
    QTest::newRow("app not among the candidates")
        << QByteArray(R"([{"action":"open_app","app":"Xcode"}])") << none << none
        << "Could not find that app on this Mac." << false << QStringList{};
    // TextEdit stays in front for the whole wait. Running into the limit is no failure, because
    // the application was opened.
    QTest::newRow("never in front still succeeds")
        << QByteArray(R"([{"action":"open_app","app":"Calculator"}])")
        << QStringList{QStringLiteral("com.apple.TextEdit")} << none << "Opening Calculator" << true
        << QStringList{"open Calculator"};
    // Several pages are counted in one message. No application was opened before them, so the
    // addresses name no browser.
    QTest::newRow("two searches")
        << QByteArray(
               R"([{"action":"web_search","query":"a"}, {"action":"web_search","query":"b"}])")
        << none << none << "Opened 2 tabs" << true
        << QStringList{"openUrl https://search.example.com/search?q=a",
                       "openUrl https://search.example.com/search?q=b"};
    QTest::newRow("first page fails")
        << QByteArray(
               R"([{"action":"web_search","query":"a"},{"action":"open_url","url":"https:\/\/b.example"}])")
        << none << QStringList{"noPage"} << "Could not open the browser." << false
        << QStringList{"openUrl https://search.example.com/search?q=a"};
    // The host is put in lower case. The port stays in the address that is opened but is left out
    // of the message.
    QTest::newRow("one address")
        << QByteArray(R"([{"action":"open_url","url":"https:\/\/Docs.Example.com:8443/a?b=1"}])")
        << none << none << "Opening docs.example.com" << true
        << QStringList{"openUrl https://docs.example.com:8443/a?b=1"};
    // The comma that groups digits is dropped and the multiplication sign becomes an asterisk. The
    // display "3,600" is read as 3600, which equals the computed answer, so one copy is enough. No
    // pace is shown, so the keys go out at the usual one.
    QTest::newRow("calculate into Calculator")
        << QByteArray(R"([{"action":"calculate","expression":"1,200 × 3"}])")
        << QStringList{QStringLiteral("com.apple.calculator")} << QStringList{"shows:3,600"}
        << "= 3600" << true << QStringList{"type 1200*3=", "copy"};
    QTest::newRow("galculator: its pace, its clear key")
        << QByteArray(R"([{"action":"calculate","expression":"5 + 6"}])")
        << QStringList{QStringLiteral("galculator")} << QStringList{"shows:11"} << "= 11" << true
        << QStringList{"type <esc>5+6= every 150 ms", "copy"};
    // A negative operand is typed as a subtraction from zero, so 2*-3 becomes 2*(0-3).
    QTest::newRow("galculator: a negative operand in parentheses")
        << QByteArray(R"([{"action":"calculate","expression":"2*-3"}])")
        << QStringList{QStringLiteral("galculator")} << QStringList{"shows:-6"} << "= -6" << true
        << QStringList{"type <esc>2*(0-3)= every 150 ms", "copy"};
    // The id is written here with a capital letter and in lower case further down; both find the
    // same calculator. It gets Return where the others get an equals sign.
    QTest::newRow("MATE Calculator computes on Return")
        << QByteArray(R"([{"action":"calculate","expression":"7-2-1"}])")
        << QStringList{QStringLiteral("Mate-calc")} << QStringList{"shows:4"} << "= 4" << true
        << QStringList{"type <esc>7-2-1<return> every 20 ms", "copy"};
    // The first copy still holds the expression, which is no number, so the display is read again;
    // the second copy gives -6 and ends the reading. The minus on the display is the character
    // U+2212, not a hyphen.
    QTest::newRow("the calculator computes after the key")
        << QByteArray(R"([{"action":"calculate","expression":"2*-3"}])")
        << QStringList{QStringLiteral("mate-calc")}
        << QStringList{"shows:2\u00d7\u22123", "shows:\u22126"} << "= -6" << true
        << QStringList{"type <esc>2*-3<return> every 20 ms", "copy", "copy"};
    // The display gives a number, but not the answer 7-2-1 = 4. It is read three times in case it
    // is late, then both values are told. The run still counts as a success, since the answer
    // itself is known.
    QTest::newRow("the calculator shows something else")
        << QByteArray(R"([{"action":"calculate","expression":"7-2-1"}])")
        << QStringList{QStringLiteral("galculator")} << QStringList{"shows:\u221214"}
        << "The answer is 4; the calculator shows -14." << true
        << QStringList{"type <esc>7-2-1= every 150 ms", "copy", "copy", "copy"};
    // With no display set, each copy gives nothing. After three tries the message falls back to
    // the answer computed without the calculator.
    QTest::newRow("the calculator cannot be read")
        << QByteArray(R"([{"action":"calculate","expression":"5+6"}])")
        << QStringList{QStringLiteral("mate-calc")} << none << "The answer is 11." << true
        << QStringList{"type <esc>5+6<return> every 20 ms", "copy", "copy", "copy"};
    // Once typing fails the display is not read, although it would show 11: what stands there need
    // not come from this calculation.
    QTest::newRow("the calculator cannot be typed into")
        << QByteArray(R"([{"action":"calculate","expression":"5+6"}])")
        << QStringList{QStringLiteral("galculator")} << QStringList{"noTyping", "shows:11"}
        << "The answer is 11." << true << QStringList{"type <esc>5+6= every 150 ms"};
    // Calculator is in front, yet nothing is typed for a power; 256 is worked out by the program
    // itself.
    QTest::newRow("a power is not typed")
        << QByteArray(R"([{"action":"calculate","expression":"2^8"}])")
        << QStringList{QStringLiteral("com.apple.calculator")} << none << "= 256" << true
        << QStringList{};
    QTest::newRow("calculate elsewhere")
        << QByteArray(R"([{"action":"calculate","expression":"12 * 3"}])")
        << QStringList{QStringLiteral("com.apple.TextEdit")} << none << "= 36" << true
        << QStringList{};
    // Values the step leaves out are filled in: atY becomes 0.5 here. The dash stands for no named
    // application, meaning the front window.
    QTest::newRow("scroll") << QByteArray(
                                   R"([{"action":"scroll","amount":3,"down":false,"atX":0.25}])")
                            << none << none << "Scrolling" << true
                            << QStringList{"scroll 3 - up 0.25 0.5"};
    // A bare scroll gets the amount 5, downwards, at the middle of the window. Preview is not
    // among the applications handed to the run, and the host is asked all the same.
    QTest::newRow("scroll a named app fails")
        << QByteArray(R"([{"action":"scroll","app":"Preview"}])") << none << QStringList{"noScroll"}
        << "Could not scroll Preview." << false << QStringList{"scroll 5 Preview down 0.5 0.5"};
    QTest::newRow("scroll the front window fails")
        << QByteArray(R"([{"action":"scroll"}])") << none << QStringList{"noScroll"}
        << "Could not scroll that window." << false << QStringList{"scroll 5 - down 0.5 0.5"};
    // The blanks around the text are trimmed before it is pasted. The selection was there before
    // the paste and is gone after it, which is how the run knows the text was replaced.
    QTest::newRow("replace") << QByteArray(R"([{"action":"replace_selection","text":" Hi "}])")
                             << none << QStringList{"selected"} << "Rewritten" << true
                             << QStringList{"paste Hi"};
    // Here the selection can still be read after the paste, so the text went in beside it and the
    // message says so.
    QTest::newRow("pasted beside the selection")
        << QByteArray(R"([{"action":"replace_selection","text":"Hi"}])") << none
        << QStringList{"selected", "beside"} << "Inserted next to the selection." << true
        << QStringList{"paste Hi"};
    // Nothing was selected before the paste, so the message does not claim that anything was
    // replaced.
    QTest::newRow("nothing selected any more")
        << QByteArray(R"([{"action":"replace_selection","text":"Hi"}])") << none << none
        << "Inserted" << true << QStringList{"paste Hi"};
    QTest::newRow("replace fails")
        << QByteArray(R"([{"action":"replace_selection","text":"Hi"}])") << none
        << QStringList{"noPaste"} << "Could not replace the selected text." << false
        << QStringList{"paste Hi"};
    // Without a table the step fails before any script is run, so the list of calls stays empty.
    QTest::newRow("one cell without a table")
        << QByteArray(R"([{"action":"numbers_set_cells","cells":[{"cell":"A1","value":"x"}]}])")
        << none << none << "Open a Numbers document first." << false << QStringList{};
    // A cell name may be in lower case: b7 is column 2, row 7.
    QTest::newRow("one cell")
        << QByteArray(R"([{"action":"numbers_set_cells","cells":[{"cell":"b7","value":"x"}]}])")
        << none << QStringList{"snapshot"} << "Updated a cell" << true
        << QStringList{"setCells Table 1 2,7=x"};
    // An empty value is passed on like the others, giving "1,2=" with nothing after it, so a cell
    // can be emptied.
    QTest::newRow("three cells")
        << QByteArray(
               R"([{"action":"numbers_set_cells","cells":[ {"cell":"A1","value":"1"},{"cell":"A2","value":""},{"cell":"A3","value":"3"}]}])")
        << none << QStringList{"snapshot"} << "Updated 3 cells" << true
        << QStringList{"setCells Table 1 1,1=1 1,2= 1,3=3"};
    QTest::newRow("cells: script fails")
        << QByteArray(R"([{"action":"numbers_set_cells","cells":[{"cell":"A1","value":"x"}]}])")
        << none << QStringList{"snapshot", "scriptFails"}
        << "Numbers did not make the change. Is the document still open?" << false
        << QStringList{"setCells Table 1 1,1=x"};
    // One column has a wording of its own and more are counted, as with cells and rows.
    QTest::newRow("a column") << QByteArray(
                                     R"([{"action":"numbers_add_columns","columns":["Q3"]}])")
                              << none << QStringList{"snapshot"} << "Added a column" << true
                              << QStringList{"addColumns Table 1 Q3"};
    QTest::newRow("two columns") << QByteArray(
                                        R"([{"action":"numbers_add_columns","columns":["a","b"]}])")
                                 << none << QStringList{"snapshot"} << "Added 2 columns" << true
                                 << QStringList{"addColumns Table 1 a,b"};
    QTest::newRow("rows without a table")
        << QByteArray(R"([{"action":"numbers_add_rows","rows":[["a"]]}])") << none << none
        << "Open a Numbers document first." << false << QStringList{};
    QTest::newRow("a row") << QByteArray(R"([{"action":"numbers_add_rows","rows":[["a"]]}])")
                           << none << QStringList{"snapshot"} << "Added a row" << true
                           << QStringList{"addRows Table 1 1"};
    // The rows may differ in length. The fake host records only their number, here 2, and not
    // their contents.
    QTest::newRow("two rows") << QByteArray(
                                     R"([{"action":"numbers_add_rows","rows":[["a"],["b","c"]]}])")
                              << none << QStringList{"snapshot"} << "Added 2 rows" << true
                              << QStringList{"addRows Table 1 2"};
  }

  void runsEachKindOfStep() {
    QFETCH(QByteArray, steps);
    QFETCH(QStringList, fronts);
    QFETCH(QStringList, faults);
    QFETCH(QString, message);
    QFETCH(bool, ok);
    QFETCH(QStringList, calls);

    auto host = std::make_shared<FakeAutopilotHost>();
    host->fronts = fronts;
    host->bundleIds.insert(kSafari.path(), QStringLiteral("com.apple.Safari"));
    host->bundleIds.insert(kCalculator.path(), QStringLiteral("com.apple.calculator"));
    host->opens = !faults.contains(QStringLiteral("noOpen"));
    host->scrolls = !faults.contains(QStringLiteral("noScroll"));
    host->opensPages = !faults.contains(QStringLiteral("noPage"));
    host->pastes = !faults.contains(QStringLiteral("noPaste"));
    host->scriptsSucceed = !faults.contains(QStringLiteral("scriptFails"));
    host->types = !faults.contains(QStringLiteral("noTyping"));
    host->pastesBeside = faults.contains(QStringLiteral("beside"));
    if (faults.contains(QStringLiteral("selected")))
      host->selection = QStringLiteral("Hello");
    // The entries keep their order, so two of them are what the first and the second copy see. The
    // prefix "shows:" is six characters long.
    for (const QString& fault : faults) {
      if (fault.startsWith(QLatin1String("shows:")))
        host->displays << fault.mid(6);
    }
    // The table is handed to the run directly and not set on the host, so no "snapshot" call
    // appears in any row.
    std::optional<NumbersSnapshot> snapshot;
    if (faults.contains(QStringLiteral("snapshot")))
      snapshot = sheet();

    const PlanResult result = waitFor(
        runPlan(stepsOf(steps.constData()), {kSafari, kCalculator}, host, snapshot, {}, quick()),
        5000ms);
    QCOMPARE(result.message, message);
    QCOMPARE(result.ok, ok);
    QCOMPARE(host->calls, calls);
  }

  // Each plan holds a step missing from the offered actions.
  void runsNothingOfAPlanWithAStepNotOffered_data() {
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QStringList>("offered");
    const QStringList plain{"open_app", "calculate", "web_search", "open_url"};
    QTest::newRow("a Numbers table without Numbers")
        << QByteArray(R"([{"action":"numbers_table","columns":["Name","Email"]}])") << plain;
    // The search is offered and comes first, yet it must not run either: the whole plan is checked
    // before its first step.
    QTest::newRow("a replacement never offered, after a search")
        << QByteArray(
               R"([{"action":"web_search","query":"a"},{"action":"replace_selection","text":"x"}])")
        << plain;
    QTest::newRow("a scroll with complex tasks off")
        << QByteArray(R"([{"action":"scroll"}])") << plain;
  }

  void runsNothingOfAPlanWithAStepNotOffered() {
    QFETCH(QByteArray, steps);
    QFETCH(QStringList, offered);
    auto host = std::make_shared<FakeAutopilotHost>();
    PlanOptions options = quick();
    options.offered = offered;
    const PlanResult result =
        waitFor(runPlan(stepsOf(steps.constData()), {}, host, sheet(), {}, options), 5000ms);
    QCOMPARE(result, (PlanResult{QStringLiteral("Autopilot cannot do that here."), false}));
    QCOMPARE(host->calls, QStringList{});
    // Checks the rule by itself as well: false with the offered actions of the row, true once the
    // three missing ones are added.
    QVERIFY(!offersEvery(stepsOf(steps.constData()), offered));
    QVERIFY(offersEvery(stepsOf(steps.constData()),
                        offered + QStringList{"numbers_table", "replace_selection", "scroll"}));
  }

  // The keys column is the exact text to type, from the Escape that clears the display to the key
  // that computes. A null string means the expression is not typed at all.
  void typesEachCalculatorItsOwnWay_data() {
    QTest::addColumn<QString>("app");
    QTest::addColumn<QString>("expression");
    QTest::addColumn<QString>("keys");
    // This calculator takes a signed operand as it is. The literal is split after \x1b because a
    // hexadecimal escape runs on as long as digits follow and would swallow the 2.
    QTest::newRow("signs kept") << "mate-calc"
                                << "2 × -3"
                                << "\x1b"
                                   "2*-3\n";
    QTest::newRow("a leading sign") << "galculator"
                                    << "-2+5"
                                    << "\x1b(0-2)+5=";
    // Both signs have to be rewritten. The first takes the whole group as its operand, giving
    // (0-(2+3)), and the second just the number, giving (0-4.5).
    QTest::newRow("a sign before a group") << "galculator"
                                           << "-(2+3)*-4.5"
                                           << "\x1b(0-(2+3))*(0-4.5)=";
    // The first minus subtracts and stays; the second follows an operator, so it is a sign and
    // becomes (0-2).
    QTest::newRow("a sign inside a group") << "kcalc"
                                           << "(1--2)"
                                           << "\x1b(1-(0-2))=";
    // A plus used as a sign is dropped, while the one that adds in the rows above is kept.
    QTest::newRow("a plus sign changes nothing") << "galculator"
                                                 << "+3*+2"
                                                 << "\x1b"
                                                    "3*2=";
    QTest::newRow("a power is not typed") << "mate-calc"
                                          << "2^8" << QString();
    QTest::newRow("a percentage is not typed") << "galculator"
                                               << "50%" << QString();
    // The last minus has nothing to apply to, so there is no input to type.
    QTest::newRow("a sign without an operand") << "galculator"
                                               << "2*-" << QString();
  }

  void typesEachCalculatorItsOwnWay() {
    QFETCH(QString, app);
    QFETCH(QString, expression);
    QFETCH(QString, keys);
    const auto way = calculatorKeysFor(app);
    // The way is dereferenced in the next line, so an unknown calculator has to end the test here.
    QVERIFY(way);
    QCOMPARE(calculatorInput(expression, *way).value_or(QString()), keys);
    QVERIFY(!calculatorKeysFor(QStringLiteral("org.example.Editor")));
  }

  // For rows that are no number the value is only a filler and is not compared.
  void readsWhatACalculatorShows_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("number");
    QTest::newRow("plain") << " 11\n" << 11.0 << true;
    QTest::newRow("a minus sign") << "\u22126" << -6.0 << true;
    QTest::newRow("grouped") << "1,234.5" << 1234.5 << true;
    QTest::newRow("grouped with thin spaces") << "1\u2009234" << 1234.0 << true;
    // The digits alone do not make a number: an expression still on display must be refused, or it
    // could be taken for a result.
    QTest::newRow("an expression") << "5+6=" << 0.0 << false;
    QTest::newRow("nothing") << "" << 0.0 << false;
  }

  void readsWhatACalculatorShows() {
    QFETCH(QString, text);
    QFETCH(double, value);
    QFETCH(bool, number);
    const auto shown = displayedNumber(text);
    QCOMPARE(shown.has_value(), number);
    if (number)
      QVERIFY(showsValue(*shown, value));
  }

  // A new table needs leave to control Numbers, so each case begins with a status check. The
  // statuses are what the successive checks answer, and askedUser is what the user is told
  // meanwhile.
  void makesANumbersTable_data() {
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<QStringList>("statuses");
    QTest::addColumn<bool>("scriptsSucceed");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QStringList>("calls");
    QTest::addColumn<QStringList>("askedUser");

    const QByteArray one = R"([{"action":"numbers_table","columns":["Name"]}])";
    const QByteArray four =
        R"([{"action":"numbers_table","columns":["a","b","c","d"],"rows":[["1"]]}])";
    const QString status = QStringLiteral("status com.apple.iWork.Numbers");
    const QString allow = QStringLiteral(
        "Allow Tavisor to use Numbers in System Settings > Privacy & Security > Automation.");
    const QString click = QStringLiteral("Click OK so Tavisor can use Numbers.");
    // The recorded size is columns by rows, so a table with a name for its column and no data is
    // 1x0.
    QTest::newRow("one column") << one << QStringList{"granted"} << true
                                << "Made a table in Numbers" << QStringList{status, "newTable 1x0"}
                                << QStringList{};
    QTest::newRow("four columns") << four << QStringList{"granted"} << true
                                  << "Made a 4-column table in Numbers"
                                  << QStringList{status, "newTable 4x1"} << QStringList{};
    // The first check finds Numbers not running, so it is launched once. The status is then
    // polled, once more not running and then granted, and only after that is the table made.
    QTest::newRow("launched, then granted")
        << one << QStringList{"notRunning", "notRunning", "granted"} << true
        << "Made a table in Numbers"
        << QStringList{status, "launch com.apple.iWork.Numbers", status, status, "newTable 1x0"}
        << QStringList{};
    // A denial ends the run without trying the script; the message tells where to allow it.
    QTest::newRow("denied") << one << QStringList{"denied"} << true << allow << QStringList{status}
                            << QStringList{};
    // Here the system would ask the user when the script runs, so the hint to click OK comes
    // first. If the script then fails, a refusal is assumed.
    QTest::newRow("ask, then refused")
        << one << QStringList{"ask"} << false << QStringLiteral("Numbers was not allowed. ") + allow
        << QStringList{status, "newTable 1x0"} << QStringList{click};
    // The same failure after leave was granted is told as Numbers not responding, since nobody was
    // asked anything.
    QTest::newRow("no answer") << one << QStringList{"granted"} << false
                               << QStringLiteral("Numbers did not respond. ") + allow
                               << QStringList{status, "newTable 1x0"} << QStringList{};
  }

  void makesANumbersTable() {
    QFETCH(QByteArray, steps);
    QFETCH(QStringList, statuses);
    QFETCH(bool, scriptsSucceed);
    QFETCH(QString, message);
    QFETCH(QStringList, calls);
    QFETCH(QStringList, askedUser);

    auto host = std::make_shared<FakeAutopilotHost>();
    host->statuses = statuses;
    host->scriptsSucceed = scriptsSucceed;
    QStringList asked;
    // Collects the hints by reference, so the list is declared ahead of it and outlives the run.
    NeedsUser needsUser = [&asked](QString text) -> QCoro::Task<void> {
      asked << text;
      co_return;
    };
    const PlanResult result = waitFor(
        runPlan(stepsOf(steps.constData()), {kNumbers}, host, std::nullopt, needsUser, quick()),
        5000ms);
    QCOMPARE(result.message, message);
    // A denied status fails the run even though the fake's scripts would succeed, so both columns
    // decide the expected outcome.
    QCOMPARE(result.ok, scriptsSucceed && !statuses.contains(QStringLiteral("denied")));
    QCOMPARE(host->calls, calls);
    QCOMPARE(asked, askedUser);
  }

  void waitsForTheOpenedAppInFront() {
    auto host = std::make_shared<FakeAutopilotHost>();
    host->bundleIds.insert(kSafari.path(), QStringLiteral("com.apple.Safari"));
    // The fake takes one entry off for each read while more than one is left. Reading x, x and
    // Safari leaves just "later"; a run that gave up sooner would leave more.
    host->fronts = {QStringLiteral("x"), QStringLiteral("x"), QStringLiteral("com.apple.Safari"),
                    QStringLiteral("later")};
    PlanOptions options = quick();
    options.timings.frontLimit = 10s;  // the application comes: the limit is never reached
    QElapsedTimer clock;
    clock.start();
    const PlanResult result = waitFor(runPlan(stepsOf(R"([{"action":"open_app","app":"Safari"}])"),
                                              {kSafari}, host, std::nullopt, {}, options),
                                      5000ms);
    QVERIFY(result.ok);
    QVERIFY(clock.elapsed() < testing::scaledMs(5000));
    // Read until it came, and not after.
    QCOMPARE(host->fronts, QStringList{QStringLiteral("later")});
  }

  // An exception from the host is not turned into a failed result with a message: it passes
  // through the run and reaches whoever waits for it.
  void aHostThatThrowsEndsTheRun() {
    auto host = std::make_shared<FakeAutopilotHost>();
    host->throwsOnOpen = true;
    QVERIFY_THROWS_EXCEPTION(ProcessStartException,
                             waitFor(runPlan(stepsOf(R"([{"action":"open_app","app":"Safari"}])"),
                                             {kSafari}, host, std::nullopt, {}, quick()),
                                     5000ms));
  }

  // The expected lists are compared in order, so they also fix where optional actions go: scroll
  // before the web actions, replace_selection at the end.
  void offersCapabilities_data() {
    QTest::addColumn<bool>("numbers");
    QTest::addColumn<bool>("complex");
    QTest::addColumn<bool>("selection");
    QTest::addColumn<QStringList>("names");
    QTest::newRow("numbers, simple, nothing selected")
        << true << false << false
        << QStringList{
               "open_app",         "calculate",         "numbers_table", "numbers_add_columns",
               "numbers_add_rows", "numbers_set_cells", "web_search",    "open_url"};
    QTest::newRow("no numbers, complex, selection")
        << false << true << true << QStringList{"open_app",   "calculate", "scroll",
                                                "web_search", "open_url",  "replace_selection"};
  }

  void offersCapabilities() {
    QFETCH(bool, numbers);
    QFETCH(bool, complex);
    QFETCH(bool, selection);
    QFETCH(QStringList, names);
    // The two look-alikes below are added in both rows. The row without the real Numbers therefore
    // shows that neither of them brings in the table actions.
    QList<InstalledApp> apps{kSafari};
    if (numbers)
      apps << kNumbers;
    // Another name that merely contains Numbers offers nothing.
    apps << InstalledApp(QStringLiteral("Numbers Helper"), QStringLiteral("/x.app"));
    // Nor does a desktop entry of that name: it is no program AppleScript can work.
    apps << InstalledApp(QStringLiteral("Numbers"),
                         QStringLiteral("/usr/share/applications/numbers.desktop"));
    QCOMPARE(autopilotCapabilities(apps, complex, selection), names);
  }

  // A command is complex when it has more than 15 words or contains "then" or "for each"; the
  // first two rows sit on either side of the word limit.
  void tellsComplexCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<bool>("complex");
    QTest::newRow("15 words") << "one two three four five six seven eight nine ten eleven twelve "
                                 "thirteen fourteen fifteen"
                              << false;
    QTest::newRow("16 words") << "one two three four five six seven eight nine ten eleven twelve "
                                 "thirteen fourteen fifteen sixteen"
                              << true;
    QTest::newRow("comma then") << "open Safari, then search for cats" << true;
    // "then" counts only as a whole word, so one that merely begins with it does not.
    QTest::newRow("thenceforth") << "thenceforth" << false;
    QTest::newRow("then at the start") << "Then open Mail" << true;
    // Case does not matter, and a hyphen may stand between the two words.
    QTest::newRow("for each") << "rename FOR-EACH file" << true;
    // Seven words joined by "and" remain simple, although they ask for two things.
    QTest::newRow("plain") << "open Calculator and add 5 and 6" << false;
  }

  void tellsComplexCommands() {
    QFETCH(QString, command);
    QFETCH(bool, complex);
    QCOMPARE(looksComplex(command), complex);
  }

  // Replacing the selection and changing cells need the user's consent. The first such step in the
  // plan words the question, so the same two steps in the other order give another prompt.
  void asksBeforeChanges_data() {
    QTest::addColumn<QByteArray>("steps");
    QTest::addColumn<bool>("needed");
    QTest::addColumn<QString>("prompt");
    QTest::newRow("replace first")
        << QByteArray(
               R"([{"action":"replace_selection","text":"a"}, {"action":"numbers_set_cells","cells":[{"cell":"A1","value":"1"},{"cell":"A2","value":"2"}]}])")
        << true << "Replace the selected text?";
    QTest::newRow("cells first")
        << QByteArray(
               R"([{"action":"numbers_set_cells","cells":[ {"cell":"A1","value":"1"},{"cell":"A2","value":"2"}]},{"action":"replace_selection","text":"a"}])")
        << true << "Change 2 cells in Numbers?";
    // Opening an application needs no consent and is passed over, so the question is about the
    // cell after it.
    QTest::newRow("one cell")
        << QByteArray(
               R"([{"action":"open_app","app":"Numbers"}, {"action":"numbers_set_cells","cells":[{"cell":"A1","value":"1"}]}])")
        << true << "Change a cell in Numbers?";
    // The prompt has a general wording to fall back on, even though no question is needed for this
    // plan.
    QTest::newRow("nothing to change")
        << QByteArray(R"([{"action":"open_app","app":"Numbers"}])") << false << "Go ahead?";
  }

  void asksBeforeChanges() {
    QFETCH(QByteArray, steps);
    QFETCH(bool, needed);
    QFETCH(QString, prompt);
    const auto list = stepsOf(steps.constData());
    QCOMPARE(needsConfirmation(list), needed);
    QCOMPARE(confirmationPrompt(list), prompt);
  }
};

QTEST_MAIN(PlanRunnerTest)
#include "plan_runner_test.moc"
