// The automation host against the stand-in osascript through the real process runner, and its
// channel calls against a recording stand-in of the host program.

#include "features/state/autopilot/autopilot_host.h"

#include "features/state/autopilot/numbers_scripts.h"

#include <async/wait.h>

#include <QCborMap>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// The machine's runner, with `osascript` found at the stand-in and `open` recorded.
class StandInRunner : public ProcessRunner {
 public:
  // One entry for each `open` call, its arguments joined by single spaces, so a test can compare a
  // whole command line in one string.
  QStringList opened;
  // The strings come by value because this is a coroutine: its own copies stay valid while it
  // waits for the process.
  QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                 std::chrono::milliseconds limit) override {
    // Nothing is started for `open`. The default result counts as success for the host, since
    // openUrl returns true after it.
    if (program == QLatin1String("open")) {
      opened << arguments.join(QLatin1Char(' '));
      co_return ProcessResult{};
    }
    // Only the program name changes here. The arguments and the limit reach a real child process
    // as the host gave them, so argument passing and the time limit are really exercised.
    if (program == QLatin1String("osascript"))
      program = QStringLiteral(TAVISOR_FAKE_OSASCRIPT);
    co_return co_await machine_.run(program, arguments, limit);
  }

 private:
  SystemProcessRunner machine_;
};

// Cells are keyed "column,row", counted from 1, and a key that is absent is an empty cell. With no
// cells given, the table has rows and columns but no used rows.
QJsonObject table(const QString& name, int rows, int columns, QJsonObject cells = {},
                  bool selected = false) {
  return {{"name", name},    {"rows", rows},         {"columns", columns},
          {"headerRows", 1}, {"selected", selected}, {"cells", cells}};
}

// The one sheet is also the active sheet, so the front table is looked for among the tables given
// here. An empty array makes a sheet without tables.
QJsonObject document(const QString& name, QJsonArray tables) {
  return {{"name", name},
          {"activeSheet", "Sheet 1"},
          {"sheets", QJsonArray{QJsonObject{{"name", "Sheet 1"}, {"tables", tables}}}}};
}

// Cells "c,r" of rows 1..n in column 1.
QJsonObject column(int n) {
  // column(2) gives {"1,1": "r1", "1,2": "r2"}, and column(0) gives an empty object.
  QJsonObject cells;
  for (int r = 1; r <= n; ++r)
    cells[QStringLiteral("1,%1").arg(r)] = QStringLiteral("r%1").arg(r);
  return cells;
}

// The document is named like an option of osascript. The name has to arrive as plain data after
// the script and must not be read as another -e flag.
const NumbersTarget kDashE{QStringLiteral("-e"), QStringLiteral("Sheet 1"),
                           QStringLiteral("Table 1")};

}  // namespace

// The tests and the script process share two files: the state, which a test writes and the script
// reads and changes, and the log, from which a test learns what the script was called with.
class AutopilotHostTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // Qt Test calls init before every data row, so each row has its own directory and no state or
    // log lines carry over from the row before.
    dir_ = std::make_unique<QTemporaryDir>();
    QVERIFY(dir_->isValid());
    statePath_ = dir_->filePath(QStringLiteral("numbers.json"));
    logPath_ = dir_->filePath(QStringLiteral("calls.log"));
    // The script runs as a child process and finds its files through these variables, so they must
    // be set before the first call.
    qputenv("FAKE_NUMBERS_STATE", statePath_.toUtf8());
    qputenv("FAKE_OSASCRIPT_LOG", logPath_.toUtf8());
    runner_ = std::make_shared<StandInRunner>();
    services_.clear();
    replies_.clear();
    MacAutopilotHost::Means means;
    means.runner = runner_;
    // Records the call first, then answers from replies_. A method without an entry gets no value
    // at all, which differs from an entry that holds an empty QCborValue.
    means.services = [this](QString method,
                            QCborValue arguments) -> QCoro::Task<std::optional<QCborValue>> {
      // QJsonObject keeps its keys sorted, so the recorded text does not depend on the order in
      // which the host filled in the arguments.
      services_ << method + QLatin1Char(' ') +
                       QString::fromUtf8(QJsonDocument(arguments.toJsonValue().toObject())
                                             .toJson(QJsonDocument::Compact));
      std::optional<QCborValue> reply;
      if (replies_.contains(method))
        reply = replies_.value(method);
      co_return reply;
    };
    means.opener = [](InstalledApp) -> QCoro::Task<bool> { co_return true; };
    means.paste = [](QString) -> QCoro::Task<bool> { co_return true; };
    // The first entry can be matched only by its id or name, the second also by its window class,
    // which differs from the window's name in case.
    means.desktopEntries = [] {
      DesktopEntry calculator;
      calculator.id = QStringLiteral("galculator");
      calculator.name = QStringLiteral("Galculator");
      DesktopEntry gedit;
      gedit.id = QStringLiteral("org.gnome.gedit");
      gedit.startupWmClass = QStringLiteral("Gedit");
      return QList<DesktopEntry>{calculator, gedit};
    };
    // The fixed answer shows which route an id took: only a path ending in .desktop can lead to
    // "from-path".
    means.desktopFileId = [](const QString& path) -> std::optional<QString> {
      if (path.endsWith(QLatin1String(".desktop")))
        return QStringLiteral("from-path");
      return std::nullopt;
    };
    host_ = std::make_unique<MacAutopilotHost>(std::move(means));
  }

  void cleanup() {
    host_.reset();
    qunsetenv("FAKE_NUMBERS_STATE");
    qunsetenv("FAKE_OSASCRIPT_LOG");
  }

  void passesEverythingAsArguments_data() {
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QString>("script");
    QTest::addColumn<QStringList>("argv");
    // Cells travel as column, row, value, so {30, 1, text} becomes "30", "1", text. The quote and
    // the shell command in the value must arrive unchanged as one argument, and a cleared cell
    // still sends an empty string to keep the groups of three aligned.
    QTest::newRow("set cells") << "setCells"
                               << "setCells"
                               << QStringList{"-e", "Sheet 1", "Table 1",
                                              "30", "1",       "\"; do shell script \"touch x",
                                              "2",  "3",       ""};
    // The width comes first and is that of the longest row. Here it is 3, so {"a", "b"} gets an
    // empty third cell and the flat list can be cut into rows again.
    QTest::newRow("add rows, padded")
        << "addRows"
        << "addRows" << QStringList{"-e", "Sheet 1", "Table 1", "3", "a", "b", "", "c", "d", "e"};
    QTest::newRow("add columns") << "addColumns"
                                 << "addColumns"
                                 << QStringList{"-e", "Sheet 1", "Table 1", "Q1", "-e"};
    // No target is sent, as the table is new. Two headers and one row give "2", "1", then the
    // headers, then the row padded to two cells.
    QTest::newRow("new table, decimals as text")
        << "newTable"
        << "newTable" << QStringList{"2", "1", "Name", "Cost", "Tea", ""};
    // The two numbers are the most rows and the most columns a snapshot reads.
    QTest::newRow("snapshot") << "snapshot"
                              << "snapshot" << QStringList{"20", "26"};
  }

  void passesEverythingAsArguments() {
    QFETCH(QString, operation);
    QFETCH(QString, script);
    QFETCH(QStringList, argv);
    writeState({{"documents", QJsonArray{document("-e", {table("Table 1", 10, 10)})}}});
    bool done = false;
    if (operation == QLatin1String("setCells")) {
      done = run(host_->numbersSetCells(
          kDashE, {{30, 1, QStringLiteral("\"; do shell script \"touch x")}, {2, 3, {}}}));
    } else if (operation == QLatin1String("addRows")) {
      done = run(host_->numbersAddRows(kDashE, {{"a", "b"}, {"c", "d", "e"}}));
    } else if (operation == QLatin1String("addColumns")) {
      done = run(host_->numbersAddColumns(kDashE, {"Q1", "-e"}));
    } else if (operation == QLatin1String("newTable")) {
      done = run(host_->numbersTable({"Name", "Cost"}, {{"Tea"}}));
    } else {
      // A snapshot has no yes or no of its own, so having a value counts as success.
      done = waitFor(host_->numbersSnapshot(), 10000ms).has_value();
    }
    QVERIFY(done);
    const QList<QJsonObject> calls = loggedCalls();
    // One operation is one script run, however many cells or rows it carries.
    QCOMPARE(calls.size(), 1);
    QCOMPARE(calls[0]["script"].toString(), script);
    QStringList seen;
    for (const auto& value : calls[0]["argv"].toArray())
      seen << value.toString();
    QCOMPARE(seen, argv);
  }

  void changesTheSimulatedTable() {
    // The last used row is 12 of 12: new rows come after it and the table grows.
    writeState(
        {{"documents", QJsonArray{document("Budget", {table("Table 1", 12, 2, column(12))})}}});
    // The three changes build on each other through the state file. Rows: 12 + 2 = 14. Columns: 2
    // become 3 for the wider row, 30 for the cell in column 30, and 31 for the added header.
    const NumbersTarget target{QStringLiteral("Budget"), QStringLiteral("Sheet 1"),
                               QStringLiteral("Table 1")};
    QVERIFY(run(host_->numbersAddRows(target, {{"a", "b"}, {"c", "d", "e"}})));
    QVERIFY(run(host_->numbersSetCells(target, {{30, 1, QStringLiteral("far")}, {1, 2, {}}})));
    QVERIFY(run(host_->numbersAddColumns(target, {"Next"})));
    const auto snapshot = waitFor(host_->numbersSnapshot(), 10000ms);
    QVERIFY(snapshot);
    QCOMPARE(snapshot->rowCount, 14);
    QCOMPARE(snapshot->columnCount, 31);
    QCOMPARE(snapshot->usedRows, 14);
    QCOMPARE(snapshot->usedColumns, 31);
    QCOMPARE(snapshot->rows.size(), 14);
    QCOMPARE(snapshot->rows[0].size(), 26);  // at most 26 cells a row are read
    QCOMPARE(snapshot->rows[0][0], QStringLiteral("r1"));
    QCOMPARE(snapshot->rows[1][0], QString());  // cleared
    // The lists count from 0, so index 12 is table row 13, the first row added. Its third cell is
    // the padding.
    QCOMPARE(snapshot->rows[12].mid(0, 3), (QStringList{"a", "b", ""}));
    QCOMPARE(snapshot->rows[13].mid(0, 3), (QStringList{"c", "d", "e"}));
  }

  void readsTheFrontTable_data() {
    QTest::addColumn<QJsonArray>("documents");
    // A table with no used rows still gives a snapshot with 0, while no table at all gives no
    // snapshot.
    QTest::addColumn<int>("usedRows");  // -1: none
    QTest::addColumn<int>("rowsRead");
    QTest::addColumn<QString>("table");
    QTest::newRow("no document") << QJsonArray{} << -1 << 0 << QString();
    QTest::newRow("a sheet without tables")
        << QJsonArray{document("D", {})} << -1 << 0 << QString();
    QTest::newRow("an empty table")
        << QJsonArray{document("D", {table("T", 10, 4)})} << 0 << 0 << "T";
    // The count of used rows stays true at 30 even though only the first 20 are read.
    QTest::newRow("30 used rows") << QJsonArray{document("D", {table("T", 40, 1, column(30))})}
                                  << 30 << 20 << "T";
    // The selected table wins over the one that comes first in the sheet.
    QTest::newRow("the selected table")
        << QJsonArray{document("D",
                               {table("A", 5, 1, column(2)), table("B", 5, 1, column(3), true)})}
        << 3 << 3 << "B";
  }

  void readsTheFrontTable() {
    QFETCH(QJsonArray, documents);
    QFETCH(int, usedRows);
    QFETCH(int, rowsRead);
    QFETCH(QString, table);
    writeState({{"documents", documents}});
    const auto snapshot = waitFor(host_->numbersSnapshot(), 10000ms);
    QCOMPARE(snapshot.has_value(), usedRows >= 0);
    // The rows without a snapshot end here, since there is nothing to look into.
    if (!snapshot)
      return;
    QCOMPARE(snapshot->usedRows, usedRows);
    QCOMPARE(snapshot->rows.size(), rowsRead);
    QCOMPARE(snapshot->target.table, table);
  }

  void failsQuietly_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("document");
    QTest::addColumn<bool>("works");
    QTest::newRow("a missing document") << ""
                                        << "Gone" << false;
    QTest::newRow("automation refused") << "refused"
                                        << "Budget" << false;
    QTest::newRow("output that is not UTF-8") << "badUtf8"
                                              << "Budget" << false;
    // Text on standard error alone does not make a call fail.
    QTest::newRow("noise on standard error") << "noise"
                                             << "Budget" << true;
  }

  void failsQuietly() {
    QFETCH(QString, fault);
    QFETCH(QString, document);
    QFETCH(bool, works);
    // The fetched variable `document` hides the helper of the same name, hence the leading colons.
    writeState({{"fault", fault},
                {"documents", QJsonArray{::document("Budget", {table("Table 1", 5, 5)})}}});
    const NumbersTarget target{document, QStringLiteral("Sheet 1"), QStringLiteral("Table 1")};
    QCOMPARE(run(host_->numbersSetCells(target, {{1, 1, QStringLiteral("x")}})), works);
    // A snapshot names no document. In the "Gone" row it would find Budget in front and succeed,
    // so it is not asked there.
    if (document == QLatin1String("Budget"))
      QCOMPARE(waitFor(host_->numbersSnapshot(), 10000ms).has_value(), works);
  }

  void killsAScriptAtItsLimit() {
    writeState({{"fault", "hang"}});
    QElapsedTimer clock;
    clock.start();
    // The script has 300 ms. The 10 s are only a backstop for the test, and the clock shows that
    // the short limit ended the wait.
    QVERIFY(!waitFor(host_->numbersSnapshot(300ms), 10000ms));
    QVERIFY(clock.elapsed() < testing::scaledMs(5000));
  }

  void neverGrowsATablePastItsBounds_data() {
    QTest::addColumn<int>("column");
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("runs");
    // Both bounds are inclusive: column 200 and row 2000 still run, one more of either does not.
    QTest::newRow("column 200, row 2000") << 200 << 2000 << true;
    QTest::newRow("column 201") << 201 << 1 << false;
    QTest::newRow("row 2001") << 1 << 2001 << false;
  }

  void neverGrowsATablePastItsBounds() {
    QFETCH(int, column);
    QFETCH(int, row);
    QFETCH(bool, runs);
    writeState({{"documents", QJsonArray{document("-e", {table("Table 1", 1, 1)})}}});
    // The first cell is fine in every row. One cell out of bounds refuses the whole call before a
    // script starts, so the log stays empty.
    QCOMPARE(run(host_->numbersSetCells(kDashE, {{1, 1, "a"}, {column, row, "b"}})), runs);
    QCOMPARE(loggedCalls().size(), runs ? 1 : 0);
  }

  void opensPagesOnlyOverHttps() {
    // A plain http address is refused before `open` is called.
    QVERIFY(!run(host_->openUrl(QUrl(QStringLiteral("http://example.com/")), std::nullopt)));
    QVERIFY(runner_->opened.isEmpty());
    // The space goes out percent-encoded. A bundle id picks the browser with -b, and without one
    // `open` is left to choose.
    QVERIFY(run(host_->openUrl(QUrl(QStringLiteral("https://example.com/a b")),
                               QStringLiteral("com.apple.Safari"))));
    QVERIFY(run(host_->openUrl(QUrl(QStringLiteral("https://example.com/")), std::nullopt)));
    QCOMPARE(runner_->opened, (QStringList{"-b com.apple.Safari https://example.com/a%20b",
                                           "https://example.com/"}));
    // The result is not looked at, only the arguments: -g keeps the app in the background.
    waitFor(host_->launch(kNumbersBundleId), 5000ms);
    QCOMPARE(runner_->opened.last(), QStringLiteral("-g -b com.apple.iWork.Numbers"));
  }

  void asksTheHostProgram() {
    replies_.insert(QStringLiteral("automationStatus"), QStringLiteral("ask"));
    replies_.insert(QStringLiteral("typeKeys"), true);
    // This is a reply, but not a true one, so scroll reports failure although the call was made.
    replies_.insert(QStringLiteral("scrollApp"), QCborValue());
    QCOMPARE(waitFor(host_->automationStatus(kNumbersBundleId), 5000ms), QStringLiteral("ask"));
    QVERIFY(run(host_->typeKeys(QStringLiteral("5+6="))));
    QVERIFY(!run(host_->scroll(3, std::nullopt, false, 0.25, 1)));
    // A missing app is sent as null and not left out.
    QCOMPARE(
        services_,
        (QStringList{R"(automationStatus {"bundleId":"com.apple.iWork.Numbers"})",
                     R"(typeKeys {"text":"5+6="})",
                     R"(scrollApp {"amount":3,"app":null,"at_x":0.25,"at_y":1,"down":false})"}));
    // No reply at all (an error reply) gives the fallbacks.
    replies_.clear();
    QCOMPARE(waitFor(host_->automationStatus(kNumbersBundleId), 5000ms), QStringLiteral("unknown"));
    QVERIFY(!waitFor(host_->frontmostAppId(), 5000ms));
    // A status outside the known words is treated like no reply.
    replies_.insert(QStringLiteral("automationStatus"), QStringLiteral("maybe"));
    QCOMPARE(waitFor(host_->automationStatus(kNumbersBundleId), 5000ms), QStringLiteral("unknown"));
  }

  void namesTheFrontAppByItsDesktopEntry_data() {
    QTest::addColumn<QString>("window");
    QTest::addColumn<QString>("id");
    // Ids are matched without regard to case, and the entry's own spelling is what comes back.
    QTest::newRow("the entry's id, another case") << "Galculator"
                                                  << "galculator";
    QTest::newRow("the entry's window class") << "gedit"
                                              << "org.gnome.gedit";
    // A name that matches no entry is passed on unchanged, which also covers the Mac's bundle ids.
    QTest::newRow("no entry") << "xterm"
                              << "xterm";
    QTest::newRow("a Mac's bundle id") << "com.apple.calculator"
                                       << "com.apple.calculator";
  }

  void namesTheFrontAppByItsDesktopEntry() {
    QFETCH(QString, window);
    QFETCH(QString, id);
    replies_.insert(QStringLiteral("frontmostApp"), window);
    QCOMPARE(waitFor(host_->frontmostAppId(), 5000ms), std::make_optional(id));
  }

  void findsBundleIds() {
    replies_.insert(QStringLiteral("bundleId"), QStringLiteral("com.apple.Notes"));
    QCOMPARE(waitFor(host_->bundleId(InstalledApp(QStringLiteral("Notes"),
                                                  QStringLiteral("/Applications/Notes.app"))),
                     5000ms),
             std::make_optional(QStringLiteral("com.apple.Notes")));
    // The host program's reply is still in place, so "from-path" shows that a desktop file's id
    // comes from its path.
    QCOMPARE(
        waitFor(host_->bundleId(InstalledApp(QStringLiteral("Calc"),
                                             QStringLiteral("/usr/share/applications/x.desktop"))),
                5000ms),
        std::make_optional(QStringLiteral("from-path")));
  }

 private:
  bool run(QCoro::Task<bool> task) { return waitFor(std::move(task), 10000ms); }

  void writeState(const QJsonObject& state) {
    // WriteOnly replaces the old content, and the file is closed on return, so the script that
    // starts next sees all of it.
    QFile file(statePath_);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(QJsonDocument(state).toJson());
  }

  QList<QJsonObject> loggedCalls() const {
    QList<QJsonObject> calls;
    QFile file(logPath_);
    // The log does not exist until a script has run, so a missing file means no calls.
    if (!file.open(QIODevice::ReadOnly))
      return calls;
    for (const QByteArray& line : file.readAll().split('\n')) {
      // The split leaves an empty piece after the last newline, which is no call.
      if (!line.isEmpty())
        calls << QJsonDocument::fromJson(line).object();
    }
    return calls;
  }

  std::unique_ptr<QTemporaryDir> dir_;
  QString statePath_;
  QString logPath_;
  // Shared with the host, so a test can read `opened` after the host has used the runner.
  std::shared_ptr<StandInRunner> runner_;
  std::unique_ptr<MacAutopilotHost> host_;
  QStringList services_;
  QMap<QString, QCborValue> replies_;
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(AutopilotHostTest)
#include "autopilot_host_test.moc"
