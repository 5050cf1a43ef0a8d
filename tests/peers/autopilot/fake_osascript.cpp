// osascript as far as the program's Numbers scripts reach it, against a simulated Numbers
// kept in the JSON file $FAKE_NUMBERS_STATE:
//   {"fault": "" | "refused" | "hang" | "badUtf8" | "noise",
//    "documents": [{"name", "activeSheet", "sheets": [{"name", "tables": [{"name", "rows",
//       "columns", "headerRows", "selected", "cells": {"<column>,<row>": text}}]}]}]}
// The first document is the front one. Every call is appended to $FAKE_OSASCRIPT_LOG as a
// line of JSON: {"script": which, "argv": [...]}. A script that is not one of the five is a
// syntax error, as a changed script would be for the real Numbers.

#include "features/state/autopilot/numbers_scripts.h"

#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

using tavisor::kAddColumnsScript;
using tavisor::kAddRowsScript;
using tavisor::kNewTableScript;
using tavisor::kSetCellsScript;
using tavisor::kSnapshotScript;

// Prints the message to standard error in osascript's form and returns 1, so a script function can
// end with "return fail(...)". The non-zero result is also what keeps main from saving the state.
int fail(const QString& error) {
  std::fprintf(stderr, "execution error: %s (-1728)\n", error.toUtf8().constData());
  return 1;
}

// Builds the name of a cell in the "cells" object, column first and both counted from 1: column 2
// of row 5 is "2,5".
QString key(int column, int row) {
  return QStringLiteral("%1,%2").arg(column).arg(row);
}

// A view of one table's JSON that does not own it: the object pointed to must outlive the view.
// The script functions point it at a copy, so their edits reach the document only through
// Numbers::put.
struct Table {
  QJsonObject* object;
  int rows() const { return (*object)[QStringLiteral("rows")].toInt(); }
  int columns() const { return (*object)[QStringLiteral("columns")].toInt(); }
  void setRows(int n) { (*object)[QStringLiteral("rows")] = n; }
  void setColumns(int n) { (*object)[QStringLiteral("columns")] = n; }
  QJsonObject cells() const { return (*object)[QStringLiteral("cells")].toObject(); }
  QString cell(int c, int r) const { return cells().value(key(c, r)).toString(); }
  bool has(int c, int r) const { return cells().contains(key(c, r)); }
  // Takes the cells out as a copy, changes one and stores them back, because toObject() does not
  // give access to the stored object. It does not enlarge the table; callers set the row and
  // column counts themselves.
  void set(int c, int r, const QString& v) {
    QJsonObject all = cells();
    // Empty text removes the entry instead of storing "", so that has() keeps meaning "not blank"
    // and cleared cells do not count in lastRow() or lastColumn().
    if (v.isEmpty())
      all.remove(key(c, r));
    else
      all[key(c, r)] = v;
    (*object)[QStringLiteral("cells")] = all;
  }
  // Searches upwards from the bottom for a row with a filled cell and gives 0 for a blank table.
  // With 10 rows and cells "1,1" and "2,4" filled the answer is 4. Cells outside the stated size
  // are not seen.
  int lastRow() const {
    for (int r = rows(); r >= 1; --r)
      for (int c = 1; c <= columns(); ++c)
        if (has(c, r))
          return r;
    return 0;
  }
  // The same search from the right-hand column leftwards, again with 0 for a blank table, so that
  // "last + 1" is column 1 there.
  int lastColumn() const {
    for (int c = columns(); c >= 1; --c)
      for (int r = 1; r <= rows(); ++r)
        if (has(c, r))
          return c;
    return 0;
  }
};

// The simulated Numbers, read from and written back to the state file.
struct Numbers {
  // The whole state file as parsed. The documents are worked on in their own array, and main puts
  // that array back in here before saving, which keeps the other keys such as the fault.
  QJsonObject state;
  QJsonArray documents;
  std::vector<QJsonObject> held;  // the table being worked on, written back at the end
  QString docName, sheetName, tableName;

  // Finds a table by names and copies it out; false when any is missing.
  std::optional<QJsonObject> find(const QString& d, const QString& s, const QString& t) const {
    for (const auto& doc : documents) {
      if (doc[QStringLiteral("name")].toString() != d)
        continue;
      for (const auto& sheet : doc[QStringLiteral("sheets")].toArray()) {
        if (sheet[QStringLiteral("name")].toString() != s)
          continue;
        for (const auto& table : sheet[QStringLiteral("tables")].toArray()) {
          if (table[QStringLiteral("name")].toString() == t)
            return table.toObject();
        }
      }
    }
    return std::nullopt;
  }

  // JSON values are copied out, so a changed table has to be stored again at each level on the way
  // up: tables, sheet, sheets, document, documents. The table is matched by the name inside the
  // changed object, so that name must not be altered between find() and put().
  void put(const QString& d, const QString& s, const QJsonObject& changed) {
    for (qsizetype i = 0; i < documents.size(); ++i) {
      QJsonObject doc = documents[i].toObject();
      if (doc[QStringLiteral("name")].toString() != d)
        continue;
      QJsonArray sheets = doc[QStringLiteral("sheets")].toArray();
      for (qsizetype j = 0; j < sheets.size(); ++j) {
        QJsonObject sheet = sheets[j].toObject();
        if (sheet[QStringLiteral("name")].toString() != s)
          continue;
        QJsonArray tables = sheet[QStringLiteral("tables")].toArray();
        for (qsizetype k = 0; k < tables.size(); ++k) {
          if (tables[k].toObject()[QStringLiteral("name")] == changed[QStringLiteral("name")])
            tables[k] = changed;
        }
        sheet[QStringLiteral("tables")] = tables;
        sheets[j] = sheet;
      }
      doc[QStringLiteral("sheets")] = sheets;
      documents[i] = doc;
    }
  }
};

// Arguments are document, sheet and table, then triples of column, row and text. They are applied
// in order, so a later triple for the same cell wins. The copy is put back only after the last
// one, so a bad number halfway leaves the document as it was.
int setCells(Numbers& numbers, const QStringList& argv) {
  if (argv.size() < 3)
    return fail(QStringLiteral("Can't get item 1 of {}."));
  auto table = numbers.find(argv[0], argv[1], argv[2]);
  if (!table)
    return fail(QStringLiteral("Can't get table \"%1\".").arg(argv[2]));
  Table t{&*table};
  // Whole triples only: 10 arguments give (10 - 3) / 3 = 2 triples, and the tenth is ignored.
  const qsizetype n = (argv.size() - 3) / 3;
  for (qsizetype k = 0; k < n; ++k) {
    bool okC = false, okR = false;
    const int c = argv[3 + k * 3].toInt(&okC);
    const int r = argv[4 + k * 3].toInt(&okR);
    if (!okC || !okR)
      return fail(QStringLiteral("Can't make into type integer."));
    // The table grows to reach the cell before it is written, since the searches for the last used
    // row and column stop at the stated size. It is not made smaller here.
    if (c > t.columns())
      t.setColumns(c);
    if (r > t.rows())
      t.setRows(r);
    t.set(c, r, argv[5 + k * 3]);
  }
  numbers.put(argv[0], argv[1], *table);
  return 0;
}

// Arguments are document, sheet, table and row width, then the cells row after row. The rows go
// below the last used row, so blank rows at the bottom are filled before the table grows.
int addRows(Numbers& numbers, const QStringList& argv) {
  auto table = numbers.find(argv.value(0), argv.value(1), argv.value(2));
  if (!table)
    return fail(QStringLiteral("Can't get table."));
  Table t{&*table};
  // A missing or unreadable width becomes 0 and is refused with the rest, which protects the
  // division below.
  const int w = argv.value(3).toInt();
  if (w <= 0)
    return fail(QStringLiteral("Can't divide by zero."));
  const qsizetype n = (argv.size() - 4) / w;
  // Measured once, before the table changes. With 5 rows of which 3 are used, a width of 2 and 8
  // arguments, n is (8 - 4) / 2 = 2, so rows 4 and 5 are filled and nothing grows.
  const int last = t.lastRow();
  if (last + n > t.rows())
    t.setRows(int(last + n));
  if (w > t.columns())
    t.setColumns(w);
  // Starts on the width argument; the increment in the loop comes before the read, so the first
  // cell is argv[4].
  qsizetype i = 3;
  for (qsizetype r = 1; r <= n; ++r) {
    for (int c = 1; c <= w; ++c) {
      ++i;
      // A blank cell is skipped but still uses up its argument, so the cells after it stay in
      // their columns.
      if (!argv[i].isEmpty())
        t.set(c, int(last + r), argv[i]);
    }
  }
  numbers.put(argv[0], argv[1], *table);
  return 0;
}

// Arguments from the fourth on are headings. Each goes into row 1 of a new column to the right of
// the last used one: with 4 columns used, two headings land in columns 5 and 6.
int addColumns(Numbers& numbers, const QStringList& argv) {
  auto table = numbers.find(argv.value(0), argv.value(1), argv.value(2));
  if (!table)
    return fail(QStringLiteral("Can't get table."));
  Table t{&*table};
  const qsizetype n = argv.size() - 3;
  const int last = t.lastColumn();
  if (last + n > t.columns())
    t.setColumns(int(last + n));
  for (qsizetype k = 1; k <= n; ++k)
    t.set(int(last + k), 1, argv[2 + k]);
  numbers.put(argv[0], argv[1], *table);
  return 0;
}

// Arguments are the column count and row count, then the headings, then the body cells row by row.
// Missing counts read as 0 and missing texts as empty, so this function does not fail.
int newTable(Numbers& numbers, const QStringList& argv) {
  const int colCount = argv.value(0).toInt();
  const int rowCount = argv.value(1).toInt();
  // The row count includes the heading row: 3 body rows make 4. Asking for none gives a table of
  // 10 rows.
  QJsonObject table{{QStringLiteral("name"), QStringLiteral("Table 1")},
                    {QStringLiteral("headerRows"), 1},
                    {QStringLiteral("columns"), colCount},
                    {QStringLiteral("rows"), rowCount == 0 ? 10 : rowCount + 1},
                    {QStringLiteral("selected"), false}};
  Table t{&table};
  for (int c = 1; c <= colCount; ++c)
    t.set(c, 1, argv.value(1 + c));
  // The index of the last heading. With 2 columns these are argv[2] and argv[3], so i is 3 and the
  // first body cell read is argv[4].
  qsizetype i = 1 + colCount;
  for (int r = 1; r <= rowCount; ++r) {
    for (int c = 1; c <= colCount; ++c) {
      ++i;
      if (!argv.value(i).isEmpty())
        t.set(c, r + 1, argv.value(i));
    }
  }
  const QString name = QStringLiteral("Untitled %1").arg(numbers.documents.size() + 1);
  QJsonObject sheet{{QStringLiteral("name"), QStringLiteral("Sheet 1")},
                    {QStringLiteral("tables"), QJsonArray{table}}};
  QJsonObject doc{{QStringLiteral("name"), name},
                  {QStringLiteral("activeSheet"), QStringLiteral("Sheet 1")},
                  {QStringLiteral("sheets"), QJsonArray{sheet}}};
  // The front document is the first in the array, so a snapshot taken next shows this new one.
  numbers.documents.prepend(doc);
  return 0;
}

// Writes one record about the table and then one for each row sent. The arguments are the largest
// numbers of rows and columns to send; a missing one reads as 0 and no cells are sent. No
// document, or no table on the active sheet, answers "none" and still succeeds.
int snapshot(Numbers& numbers, const QStringList& argv, QByteArray& out) {
  const int maxRows = argv.value(0).toInt();
  const int maxCols = argv.value(1).toInt();
  if (numbers.documents.isEmpty()) {
    out = "none\n";
    return 0;
  }
  const QJsonObject doc = numbers.documents.first().toObject();
  // Stays empty when no sheet bears the active name, which then leads to "none" through the empty
  // table list.
  QJsonObject sheet;
  for (const auto& s : doc[QStringLiteral("sheets")].toArray()) {
    if (s[QStringLiteral("name")] == doc[QStringLiteral("activeSheet")])
      sheet = s.toObject();
  }
  const QJsonArray tables = sheet[QStringLiteral("tables")].toArray();
  if (tables.isEmpty()) {
    out = "none\n";
    return 0;
  }
  // The first table serves when none is marked as selected; otherwise the first selected one does.
  QJsonObject chosen = tables.first().toObject();
  for (const auto& candidate : tables) {
    if (candidate[QStringLiteral("selected")].toBool()) {
      chosen = candidate.toObject();
      break;
    }
  }
  Table t{&chosen};
  // The used size is reported in full even when fewer cells are sent, so the reader can tell that
  // the table was cut.
  const int usedRows = t.lastRow();
  const int usedCols = t.lastColumn();
  // Control characters 31 and 30 part fields and records, so commas, tabs and line feeds inside a
  // cell do not disturb the layout.
  const QChar US(31), RS(30);
  QString text = QStringList{doc[QStringLiteral("name")].toString(),
                             sheet[QStringLiteral("name")].toString(),
                             chosen[QStringLiteral("name")].toString(),
                             QString::number(t.rows()),
                             QString::number(t.columns()),
                             QString::number(chosen[QStringLiteral("headerRows")].toInt()),
                             QString::number(usedRows),
                             QString::number(usedCols)}
                     .join(US);
  // With 120 used rows and a limit of 50, rows 1 to 50 are sent. Blank cells give empty fields, so
  // positions hold.
  for (int r = 1; r <= std::min(usedRows, maxRows); ++r) {
    QStringList cells;
    for (int c = 1; c <= std::min(usedCols, maxCols); ++c)
      cells << t.cell(c, r);
    text += RS + cells.join(US);
  }
  out = text.toUtf8() + '\n';
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const QStringList args = app.arguments().mid(1);

  // osascript's options: -e lines of script, until "--" or the first other argument.
  QStringList lines;
  qsizetype i = 0;
  for (; i < args.size(); ++i) {
    if (args[i] == QLatin1String("--")) {
      ++i;
      break;
    }
    if (args[i] != QLatin1String("-e"))
      break;
    if (++i == args.size()) {
      std::fprintf(stderr, "osascript: option requires an argument -- e\n");
      return 1;
    }
    lines << args[i];
  }
  // A script may come as several -e arguments; joined by line feeds they must equal the expected
  // text exactly, or the script counts as unknown.
  const QString script = lines.join(QLatin1Char('\n'));
  const QStringList scriptArgv = args.mid(i);

  QString which;
  if (script == kSetCellsScript)
    which = QStringLiteral("setCells");
  else if (script == kAddRowsScript)
    which = QStringLiteral("addRows");
  else if (script == kAddColumnsScript)
    which = QStringLiteral("addColumns");
  else if (script == kNewTableScript)
    which = QStringLiteral("newTable");
  else if (script == kSnapshotScript)
    which = QStringLiteral("snapshot");

  // Logged before the unknown script, "refused" and "hang" cases are handled, so those calls leave
  // a record too. An unknown script is logged as "?".
  if (const QString logPath = qEnvironmentVariable("FAKE_OSASCRIPT_LOG"); !logPath.isEmpty()) {
    QFile log(logPath);
    if (log.open(QIODevice::Append)) {
      const QJsonObject entry{
          {QStringLiteral("script"), which.isEmpty() ? QStringLiteral("?") : which},
          {QStringLiteral("argv"), QJsonArray::fromStringList(scriptArgv)}};
      log.write(QJsonDocument(entry).toJson(QJsonDocument::Compact) + '\n');
    }
  }
  if (which.isEmpty()) {
    std::fprintf(stderr, "syntax error: Expected end of line but found unknown token. (-2741)\n");
    return 1;
  }

  const QString statePath = qEnvironmentVariable("FAKE_NUMBERS_STATE");
  QFile stateFile(statePath);
  Numbers numbers;
  // A file that cannot be opened or parsed leaves the state empty: no fault and no documents.
  if (stateFile.open(QIODevice::ReadOnly)) {
    numbers.state = QJsonDocument::fromJson(stateFile.readAll()).object();
    stateFile.close();
  }
  numbers.documents = numbers.state[QStringLiteral("documents")].toArray();
  const QString fault = numbers.state[QStringLiteral("fault")].toString();

  // Never returns, so the caller has to end the process itself.
  if (fault == QLatin1String("hang")) {
    for (;;)
      QThread::sleep(1);
  }
  if (fault == QLatin1String("refused"))
    return fail(QStringLiteral("Not authorized to send Apple events to Numbers."));
  if (fault == QLatin1String("noise")) {
    // More than a pipe holds: a caller that does not drain standard error would stall us.
    const QByteArray line(1023, 'w');
    // Each line is 1023 characters and a line feed, so 256 of them make 262144 bytes. The script
    // then runs as usual.
    for (int n = 0; n < 256; ++n)
      std::fprintf(stderr, "%s\n", line.constData());
  }

  QByteArray out;
  int code = 0;
  if (which == QLatin1String("setCells"))
    code = setCells(numbers, scriptArgv);
  else if (which == QLatin1String("addRows"))
    code = addRows(numbers, scriptArgv);
  else if (which == QLatin1String("addColumns"))
    code = addColumns(numbers, scriptArgv);
  else if (which == QLatin1String("newTable"))
    code = newTable(numbers, scriptArgv);
  else
    code = snapshot(numbers, scriptArgv, out);
  if (code == 0 && which != QLatin1String("snapshot"))
    out = "\n";  // a script that returns nothing still ends its output with a line feed
  // The bytes ff and fe cannot occur in UTF-8. They are put before whatever the script answered,
  // and the script's changes are still saved.
  if (fault == QLatin1String("badUtf8"))
    out = QByteArray("Budget\xff\xfe") + out;

  // A failed script leaves the file untouched. QSaveFile puts the new contents in place on commit,
  // so a reader does not meet a half-written file.
  if (code == 0 && !statePath.isEmpty()) {
    numbers.state[QStringLiteral("documents")] = numbers.documents;
    QSaveFile save(statePath);
    if (save.open(QIODevice::WriteOnly)) {
      save.write(QJsonDocument(numbers.state).toJson());
      save.commit();
    }
  }
  // Written after the save, so a caller that has read the answer finds the new state on disk.
  std::fwrite(out.constData(), 1, size_t(out.size()), stdout);
  return code;
}
