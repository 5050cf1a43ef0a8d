// Reading the steps of the backend's answers: each kind's limits, and a bad step read as none.

#include "core/autopilot/autopilot_step.h"

#include <QtTest/QTest>

using namespace tavisor;
using Json = nlohmann::ordered_json;

namespace {

using Expected = std::optional<AutopilotStep>;

// Brackets and bars keep the entry borders visible in a failure message: "Tea" and "3" give
// [Tea|3], and an empty list gives [].
QString quoted(const QStringList& texts) {
  return QLatin1Char('[') + texts.join(QLatin1Char('|')) + QLatin1Char(']');
}

// A readable form of a step for failure messages.
QString describe(const Expected& step) {
  // A step that was refused has no kind to visit, so it has to be answered before the dereference
  // below.
  if (!step)
    return QStringLiteral("none");
  // The visitor is compiled once for each kind, and if constexpr drops the other branches, so each
  // branch may use fields that only its own kind has. The explicit QString return type makes all
  // branches agree.
  QString fields = std::visit(
      [](const auto& s) -> QString {
        using T = std::decay_t<decltype(s)>;
        if constexpr (std::is_same_v<T, OpenAppStep>) {
          return s.app;
        } else if constexpr (std::is_same_v<T, ScrollStep>) {
          // The <front> mark tells a scroll without an app from one that names an app.
          return QStringLiteral("%1 %2 %3 %4 %5")
              .arg(s.app.value_or(QStringLiteral("<front>")))
              .arg(s.amount)
              .arg(s.down)
              .arg(s.atX)
              .arg(s.atY);
        } else if constexpr (std::is_same_v<T, CalculateStep>) {
          return s.expression;
        } else if constexpr (std::is_same_v<T, NumbersTableStep>) {
          // Each row gets its own brackets, so short and empty rows stay visible: columns Name and
          // Price with three rows can read [Name|Price][Tea|3][][Cake].
          QStringList rows;
          for (const QStringList& row : s.rows)
            rows << quoted(row);
          return quoted(s.columns) + rows.join(QString());
        } else if constexpr (std::is_same_v<T, WebSearchStep>) {
          return s.query;
        } else if constexpr (std::is_same_v<T, OpenUrlStep>) {
          return s.url.toString();
        } else if constexpr (std::is_same_v<T, ReplaceSelectionStep>) {
          return s.text;
        } else if constexpr (std::is_same_v<T, NumbersAddColumnsStep>) {
          return quoted(s.columns);
        } else if constexpr (std::is_same_v<T, NumbersAddRowsStep>) {
          QStringList rows;
          for (const QStringList& row : s.rows)
            rows << quoted(row);
          return rows.join(QString());
        } else {
          // This last branch takes the one kind left over, NumbersSetCellsStep. A new kind without
          // a branch of its own would land here and fail to compile unless it also had such cells.
          QStringList cells;
          for (const CellValue& cell : s.cells)
            cells << QStringLiteral("%1,%2=%3").arg(cell.column).arg(cell.row).arg(cell.value);
          return quoted(cells);
        }
      },
      step->kind());
  // Cutting at 80 characters keeps texts of 4000 letters out of the log. Two steps that differ
  // only further on therefore print alike, although the comparison itself covers them whole.
  return step->kindName() + QLatin1Char(' ') + fields.left(80);
}

// Starting from an explicit array makes a count of 0 an empty list rather than null. The rows
// below use it to go to a limit and one past it.
Json list(int count, const Json& entry) {
  Json out = Json::array();
  for (int i = 0; i < count; ++i)
    out.push_back(entry);
  return out;
}

// The letters are ASCII, so the byte count here equals the character count that the limits are
// measured in.
std::string letters(int count, char letter = 'a') {
  return std::string(count, letter);
}

// Gives c0, c1 and so on, so the names differ and a swapped or dropped column would show in the
// comparison.
QStringList names(int count) {
  QStringList out;
  for (int i = 0; i < count; ++i)
    out << QStringLiteral("c%1").arg(i);
  return out;
}

// Built from names() so that the JSON given and the step expected hold the same columns. The JSON
// library takes std::string, hence the conversion.
Json jsonNames(int count) {
  Json out = Json::array();
  for (const QString& name : names(count))
    out.push_back(name.toStdString());
  return out;
}

// Spells out all five fields, so each scroll row shows which of them fell back to a default: no
// app, amount 5, down, and the point 0.5, 0.5.
ScrollStep scrollOf(std::optional<QString> app, int amount, bool down, double x, double y) {
  return ScrollStep{std::move(app), amount, down, x, y};
}

}  // namespace

// The test table stores its cells through Qt's meta types, which both column types need. The macro
// specialises a Qt template and so has to stand outside the unnamed namespace.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(Expected)

class AutopilotStepTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test runs this function before readsSteps and then runs readsSteps once for each row. The
  // column names must match the variables named in its QFETCH lines.
  void readsSteps_data() {
    QTest::addColumn<Json>("json");
    QTest::addColumn<Expected>("expected");
    // A table cell must have exactly the type of its column. Taking Expected as the parameter
    // converts a bare step struct to it first, so the rows can pass either a struct or none.
    auto row = [](const char* name, Json json, Expected expected) {
      QTest::newRow(name) << json << expected;
    };
    const Expected none;

    // An answer that is no object, or whose action is missing, unknown or not text, reads as none
    // instead of throwing.
    row("not an object", Json::array({"open_app", "Notes"}), none);
    row("text", Json("open_app"), none);
    row("null", Json(), none);
    row("no action", Json{{"app", "Notes"}}, none);
    row("unknown action", Json{{"action", "delete_everything"}}, none);
    row("action not text", Json{{"action", 1}, {"app", "Notes"}}, none);

    // The name loses its outer white space, line breaks included, and must then hold 1 to 200
    // characters. Opening an app means nothing without a name, so a bad one refuses the whole
    // step.
    row("open_app trimmed", Json{{"action", "open_app"}, {"app", "  Notes \n"}},
        OpenAppStep{QStringLiteral("Notes")});
    row("open_app of 200", Json{{"action", "open_app"}, {"app", letters(200)}},
        OpenAppStep{QString::fromStdString(letters(200))});
    row("open_app of 201", Json{{"action", "open_app"}, {"app", letters(201)}}, none);
    row("open_app blank", Json{{"action", "open_app"}, {"app", "   "}}, none);
    row("open_app not text", Json{{"action", "open_app"}, {"app", 7}}, none);
    row("open_app missing", Json{{"action", "open_app"}}, none);

    // All fields of a scroll are optional. Unlike the other kinds, a bad field here falls back to
    // its default and the step survives.
    row("scroll defaults", Json{{"action", "scroll"}}, scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    row("scroll of an app", Json{{"action", "scroll"}, {"app", " Safari "}, {"amount", 3}},
        scrollOf(QStringLiteral("Safari"), 3, true, 0.5, 0.5));
    // A blank, overlong or non-text app is dropped, leaving a scroll without an app, where the
    // same value would refuse an open_app step.
    row("scroll app blank", Json{{"action", "scroll"}, {"app", " "}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    row("scroll app too long", Json{{"action", "scroll"}, {"app", letters(201)}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    row("scroll app not text", Json{{"action", "scroll"}, {"app", Json::array()}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    // A number outside 1 to 20 is moved to the nearer end rather than replaced by the default: 0
    // gives 1 and 37.6 gives 20.
    row("amount 0", Json{{"action", "scroll"}, {"amount", 0}},
        scrollOf(std::nullopt, 1, true, 0.5, 0.5));
    row("amount 37.6", Json{{"action", "scroll"}, {"amount", 37.6}},
        scrollOf(std::nullopt, 20, true, 0.5, 0.5));
    // Rounding to the even neighbour would give 2 here, so the expected 3 pins halves to round
    // away from zero.
    row("amount half rounds away", Json{{"action", "scroll"}, {"amount", 2.5}},
        scrollOf(std::nullopt, 3, true, 0.5, 0.5));
    // A double this large does not fit an int, and converting it would be undefined, so the reader
    // has to bound the amount before it converts. The next row checks the same at the lower end.
    row("amount huge", Json{{"action", "scroll"}, {"amount", 1e300}},
        scrollOf(std::nullopt, 20, true, 0.5, 0.5));
    row("amount hugely negative", Json{{"action", "scroll"}, {"amount", -1e300}},
        scrollOf(std::nullopt, 1, true, 0.5, 0.5));
    // Text and booleans do not count as numbers, so the amount becomes the default 5; a true read
    // as 1 would show up here as 1.
    row("amount as text", Json{{"action", "scroll"}, {"amount", "3"}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    row("amount as bool", Json{{"action", "scroll"}, {"amount", true}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    // Only a real false turns the scroll upwards. The text "false" and the number 0 leave the
    // default, down.
    row("up", Json{{"action", "scroll"}, {"down", false}},
        scrollOf(std::nullopt, 5, false, 0.5, 0.5));
    row("down as text false", Json{{"action", "scroll"}, {"down", "false"}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    row("down as zero", Json{{"action", "scroll"}, {"down", 0}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    // The spelling atX wins as soon as it holds something other than null. Its 1.5 is unusable,
    // yet the result is the default 0.5 and not the 0.2 of at_x.
    row("atX out of range hides at_x", Json{{"action", "scroll"}, {"atX", 1.5}, {"at_x", 0.2}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    // Null counts as missing, so here the second spelling is read and gives 0.2.
    row("atX null gives at_x", Json{{"action", "scroll"}, {"atX", nullptr}, {"at_x", 0.2}},
        scrollOf(std::nullopt, 5, true, 0.2, 0.5));
    // Both ends of the range 0 to 1 belong to it, whole numbers are accepted, and the two
    // spellings may be mixed in one step.
    row("points at their ends", Json{{"action", "scroll"}, {"atX", 0}, {"at_y", 1}},
        scrollOf(std::nullopt, 5, true, 0.0, 1.0));
    row("points not numbers", Json{{"action", "scroll"}, {"atX", "0.1"}, {"atY", true}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));
    // Points are not moved into range the way amounts are: -0.1 gives the default 0.5, not 0.
    row("negative point", Json{{"action", "scroll"}, {"atY", -0.1}},
        scrollOf(std::nullopt, 5, true, 0.5, 0.5));

    // The step carries the expression as written, with its × sign, and not its result. The
    // expression must still evaluate, so the two rows after this one are refused.
    row("calculate keeps the trimmed text",
        Json{{"action", "calculate"}, {"expression", " 12 × 3 "}},
        CalculateStep{QStringLiteral("12 × 3")});
    row("calculate dividing by zero", Json{{"action", "calculate"}, {"expression", "1/0"}}, none);
    row("calculate ending in an operator", Json{{"action", "calculate"}, {"expression", "2*"}},
        none);
    // Builds a valid sum of exactly 120 characters: the leading 1, then 59 times "+1" for 118
    // characters, then a 0 that turns the last term into +10.
    const std::string sum120 = "1" + [] {
      std::string s;
      while (s.size() < 118)
        s += "+1";
      return s;
    }() + "0";
    row("calculate of 120", Json{{"action", "calculate"}, {"expression", sum120}},
        CalculateStep{QString::fromStdString(sum120)});
    // One more 0 only makes the last term 100, so the text is still a valid sum and its length of
    // 121 is the sole reason to refuse it.
    row("calculate of 121", Json{{"action", "calculate"}, {"expression", sum120 + "0"}}, none);
    row("calculate not text", Json{{"action", "calculate"}, {"expression", 36}}, none);

    // A table needs 1 to 26 columns. Its rows may be left out, which gives an empty list of rows.
    row("table of 26 columns", Json{{"action", "numbers_table"}, {"columns", jsonNames(26)}},
        NumbersTableStep{names(26), {}});
    row("table of 27 columns", Json{{"action", "numbers_table"}, {"columns", jsonNames(27)}}, none);
    row("table without columns", Json{{"action", "numbers_table"}, {"columns", Json::array()}},
        none);
    // Cells are trimmed, and a row may be shorter than the columns or empty; it is kept that way
    // and not padded. In the JSON braces, a list made only of pairs that begin with a text would
    // turn into an object, which the empty array between the rows prevents.
    row("table with rows trimmed",
        Json{{"action", "numbers_table"},
             {"columns", {" Name ", "Price"}},
             {"rows", {{" Tea ", "3"}, Json::array(), {"Cake"}}}},
        NumbersTableStep{{"Name", "Price"}, {{"Tea", "3"}, {}, {"Cake"}}});
    // Null rows count as rows left out, while rows of another type, as in the next case, refuse
    // the table.
    row("table rows null", Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", nullptr}},
        NumbersTableStep{{"A"}, {}});
    row("table rows not a list",
        Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", "Tea"}}, none);
    // Three cells under two columns have nowhere to go, so the table is refused rather than the
    // row cut short.
    row("table row longer than the columns",
        Json{{"action", "numbers_table"}, {"columns", {"A", "B"}}, {"rows", {{"1", "2", "3"}}}},
        none);
    // Column names hold 1 to 60 characters after trimming. One bad name refuses the whole table,
    // even beside a good one.
    row("table column name of 61", Json{{"action", "numbers_table"}, {"columns", {letters(61)}}},
        none);
    row("table column name blank", Json{{"action", "numbers_table"}, {"columns", {"A", " "}}},
        none);
    // Two blanks on each side and 196 letters make 200 characters, of which the 196 letters
    // remain.
    row("table cell of 200 trimmed",
        Json{{"action", "numbers_table"},
             {"columns", {"A"}},
             {"rows", {{"  " + letters(196) + "  "}}}},
        NumbersTableStep{{"A"}, {{QString::fromStdString(letters(196))}}});
    row("table cell of 201",
        Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", {{letters(201)}}}}, none);
    // A number is not turned into text; cells have to arrive as text.
    row("table cell not text",
        Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", {{1}}}}, none);
    // Fifty rows are the most a table takes. The row after this one differs only in its count of
    // 51.
    row("table of 50 rows",
        Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", list(50, {"x"})}},
        NumbersTableStep{{"A"}, QList<QStringList>(50, QStringList{"x"})});
    row("table of 51 rows",
        Json{{"action", "numbers_table"}, {"columns", {"A"}}, {"rows", list(51, {"x"})}}, none);

    // Queries follow the same rule as app names: trimmed, then 1 to 200 characters, with a lone
    // tab counting as blank.
    row("search trimmed", Json{{"action", "web_search"}, {"query", " cats "}},
        WebSearchStep{QStringLiteral("cats")});
    row("search blank", Json{{"action", "web_search"}, {"query", "\t"}}, none);
    row("search of 201", Json{{"action", "web_search"}, {"query", letters(201)}}, none);

    // The address is trimmed and must use https. Its other rules are tested on safeUrl directly in
    // checksAddresses.
    row("open_url", Json{{"action", "open_url"}, {"url", " https://example.com/a "}},
        OpenUrlStep{QUrl(QStringLiteral("https://example.com/a"))});
    row("open_url over http", Json{{"action", "open_url"}, {"url", "http://example.com"}}, none);
    row("open_url missing", Json{{"action", "open_url"}}, none);

    // Outer blanks and line breaks are dropped, and 1 to 4000 characters must remain.
    row("replace trimmed", Json{{"action", "replace_selection"}, {"text", "  Dear Ada,\n"}},
        ReplaceSelectionStep{QStringLiteral("Dear Ada,")});
    row("replace of 4000", Json{{"action", "replace_selection"}, {"text", letters(4000)}},
        ReplaceSelectionStep{QString::fromStdString(letters(4000))});
    row("replace of 4001", Json{{"action", "replace_selection"}, {"text", letters(4001)}}, none);
    row("replace blank", Json{{"action", "replace_selection"}, {"text", " "}}, none);

    // Adding columns has a lower limit than a new table: at most 10 at once instead of 26, and at
    // least one.
    row("add columns trimmed", Json{{"action", "numbers_add_columns"}, {"columns", {" Total "}}},
        NumbersAddColumnsStep{{"Total"}});
    row("add 10 columns", Json{{"action", "numbers_add_columns"}, {"columns", jsonNames(10)}},
        NumbersAddColumnsStep{names(10)});
    row("add 11 columns", Json{{"action", "numbers_add_columns"}, {"columns", jsonNames(11)}},
        none);
    row("add no columns", Json{{"action", "numbers_add_columns"}, {"columns", Json::array()}},
        none);

    // One blank, 498 letters and one blank make exactly 500 characters, the longest entry allowed
    // when adding rows.
    const std::string spaced500 = " " + letters(498) + " ";
    // Unlike table cells, these entries are not trimmed, and an empty one is allowed. The arrays
    // are spelled out because braces around a pair of texts could be taken for a key and its
    // value.
    row("add rows keep their spaces",
        Json{{"action", "numbers_add_rows"}, {"rows", Json::array({Json::array({spaced500, ""})})}},
        NumbersAddRowsStep{{{QString::fromStdString(spaced500), QString()}}});
    // The added x makes 501 characters. Trimming would bring it down to 500, so the refusal also
    // shows that the blanks count.
    row("add rows entry of 501",
        Json{{"action", "numbers_add_rows"},
             {"rows", Json::array({Json::array({spaced500 + "x"})})}},
        none);
    // An empty row is refused here, although a new table accepts one.
    row("add an empty row",
        Json{{"action", "numbers_add_rows"}, {"rows", Json::array({Json::array()})}}, none);
    // There are no column names to measure a row against, so a fixed limit of 26 entries applies.
    row("add a row of 27", Json{{"action", "numbers_add_rows"}, {"rows", {list(27, "x")}}}, none);
    row("add 51 rows", Json{{"action", "numbers_add_rows"}, {"rows", list(51, {"x"})}}, none);
    row("add no rows", Json{{"action", "numbers_add_rows"}, {"rows", Json::array()}}, none);

    // Addresses are trimmed and read in either case, while values keep their blanks and may be
    // empty. B7 gives column 2, row 7; AA1 gives column 26 + 1 = 27, row 1.
    row("set cells",
        Json{{"action", "numbers_set_cells"},
             {"cells", {{{"cell", " b7 "}, {"value", " 12 "}}, {{"cell", "AA1"}, {"value", ""}}}}},
        NumbersSetCellsStep{
            {CellValue{2, 7, QStringLiteral(" 12 ")}, CellValue{27, 1, QString()}}});
    // Rows count from 1, so A0 is no address, and a bad address refuses the step.
    row("set a cell of a bad address",
        Json{{"action", "numbers_set_cells"}, {"cells", {{{"cell", "A0"}, {"value", "1"}}}}}, none);
    // The value may be an empty text but may not be missing, and a number, as in the next row, is
    // not converted.
    row("set a cell without a value",
        Json{{"action", "numbers_set_cells"}, {"cells", {{{"cell", "A1"}}}}}, none);
    row("set a cell to a number",
        Json{{"action", "numbers_set_cells"}, {"cells", {{{"cell", "A1"}, {"value", 1}}}}}, none);
    row("set a cell of 501",
        Json{{"action", "numbers_set_cells"},
             {"cells", {{{"cell", "A1"}, {"value", letters(501)}}}}},
        none);
    row("set cells not objects", Json{{"action", "numbers_set_cells"}, {"cells", {"A1"}}}, none);
    // One cell past the limit of 100. The same address repeated is fine for this, since only the
    // count matters.
    row("set 101 cells",
        Json{{"action", "numbers_set_cells"},
             {"cells", list(101, Json{{"cell", "A1"}, {"value", "1"}})}},
        none);
    row("set no cells", Json{{"action", "numbers_set_cells"}, {"cells", Json::array()}}, none);
  }
  void readsSteps() {
    QFETCH(Json, json);
    QFETCH(Expected, expected);
    const Expected step = AutopilotStep::fromJson(json);
    // The steps are compared whole, and both are described on failure so that the differing field
    // can be seen.
    QVERIFY2(step == expected,
             qPrintable(describe(step) + QStringLiteral(" instead of ") + describe(expected)));
  }

  // The name is that of the step struct without its namespace. Asking as() for another kind gives
  // a null pointer and does not throw.
  void namesKinds() {
    QCOMPARE(AutopilotStep(OpenAppStep{}).kindName(), QStringLiteral("OpenAppStep"));
    QCOMPARE(AutopilotStep(NumbersSetCellsStep{}).kindName(),
             QStringLiteral("NumbersSetCellsStep"));
    QVERIFY(AutopilotStep(ReplaceSelectionStep{}).is<ReplaceSelectionStep>());
    QVERIFY(AutopilotStep(ReplaceSelectionStep{}).as<NumbersSetCellsStep>() == nullptr);
  }

  void readsCellAddresses_data() {
    QTest::addColumn<QString>("text");
    // Valid columns and rows start at 1, which leaves 0 free to mark a text that must give no
    // address.
    QTest::addColumn<int>("column");  // 0: none
    QTest::addColumn<int>("row");
    QTest::newRow("a1") << "a1" << 1 << 1;
    QTest::newRow("b7") << "b7" << 2 << 7;
    QTest::newRow("Z") << "Z26" << 26 << 26;
    // Column letters count as digits of base 26 that start at 1: AB is 1 * 26 + 2 = 28.
    QTest::newRow("AB12") << "AB12" << 28 << 12;
    // The largest address: ZZ is 26 * 26 + 26 = 702, and rows end at 9999. Outer blanks and lower
    // case are accepted.
    QTest::newRow("ZZ9999 with blanks") << " zz9999 " << 702 << 9999;
    QTest::newRow("row 0") << "A0" << 0 << 0;
    QTest::newRow("three letters") << "AAA1" << 0 << 0;
    QTest::newRow("row 10000") << "A10000" << 0 << 0;
    // A row number may not begin with 0, so that A01 is not a second spelling of A1.
    QTest::newRow("leading zero") << "A01" << 0 << 0;
    QTest::newRow("digits first") << "1A" << 0 << 0;
    QTest::newRow("letters only") << "A" << 0 << 0;
    QTest::newRow("blank inside") << "A 1" << 0 << 0;
    QTest::newRow("empty") << "" << 0 << 0;
    // Only the letters A to Z name columns, so a test for letters in general would accept too much
    // here.
    QTest::newRow("accented letter") << "É1" << 0 << 0;
  }
  void readsCellAddresses() {
    QFETCH(QString, text);
    QFETCH(int, column);
    QFETCH(int, row);
    const std::optional<CellAddress> address = cellAddress(text);
    if (column == 0) {
      QVERIFY(!address);
    } else {
      // QVERIFY leaves the function when it fails, so the address is not dereferenced when there
      // is none.
      QVERIFY(address);
      QCOMPARE(address->column, column);
      QCOMPARE(address->row, row);
    }
  }

  void checksAddresses_data() {
    // The column holds JSON rather than text because safeUrl takes the raw value, which lets the
    // rows try a number and null as well.
    QTest::addColumn<Json>("value");
    QTest::addColumn<bool>("safe");
    QTest::newRow("plain") << Json("https://example.com") << true;
    QTest::newRow("capitals, port, path, query")
        << Json("https://WWW.Example.COM:8443/a/b?q=1&r=two#top") << true;
    // An IPv4 host is accepted, as it has dots like a name. The IPv6 host further down is refused.
    QTest::newRow("dotted IPv4") << Json("https://192.168.0.10/status") << true;
    QTest::newRow("internationalised host") << Json("https://bücher.example/") << true;
    QTest::newRow("already in ASCII form") << Json("https://xn--bcher-kva.example/") << true;
    QTest::newRow("http") << Json("http://example.com") << false;
    QTest::newRow("another scheme") << Json("javascript://example.com/%0Aalert(1)") << false;
    // A user name refuses the address even without a password.
    QTest::newRow("user name") << Json("https://ada@example.com") << false;
    QTest::newRow("user and password") << Json("https://ada:pw@example.com") << false;
    // The host needs at least two labels, so a bare machine name is refused.
    QTest::newRow("single label") << Json("https://localhost/") << false;
    QTest::newRow("underscore") << Json("https://my_host.example.com") << false;
    QTest::newRow("trailing dot") << Json("https://example.com./") << false;
    QTest::newRow("IPv6") << Json("https://[::1]/") << false;
    QTest::newRow("no host") << Json("https:///path") << false;
    QTest::newRow("blank in the host") << Json("https://exa mple.com") << false;
    QTest::newRow("bad escape") << Json("https://example.com/%zz") << false;
    QTest::newRow("relative") << Json("/just/a/path") << false;
    QTest::newRow("not text") << Json(42) << false;
    QTest::newRow("null") << Json() << false;
    // The part up to the slash has 20 characters, so 480 letters make exactly 500 and 481 are one
    // too many.
    QTest::newRow("500 characters") << Json("https://example.com/" + letters(480)) << true;
    QTest::newRow("501 characters") << Json("https://example.com/" + letters(481)) << false;
    // Here 20 + 479 + 2 gives 501 characters, though only 499 would remain after trimming. The
    // refusal shows that the length is measured before the trim.
    QTest::newRow("long only with blanks")
        << Json("https://example.com/" + letters(479) + "  ") << false;
  }
  void checksAddresses() {
    QFETCH(Json, value);
    QFETCH(bool, safe);
    const std::optional<QUrl> url = safeUrl(value);
    QCOMPARE(url.has_value(), safe);
    if (url)
      QCOMPARE(url->scheme(), QStringLiteral("https"));
  }
};

// Runs the tests with a core application only, so no display is needed. The class is declared in a
// source file, so its generated moc code has to be included after it.
QTEST_GUILESS_MAIN(AutopilotStepTest)
#include "autopilot_step_test.moc"
