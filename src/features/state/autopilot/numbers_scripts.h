#pragma once

#include <QString>

namespace tavisor {

// The AppleScript programs the automation host runs with `osascript -e`. Every piece of the
// user's text travels as an argument (argv of the run handler), never inside a script.

// Sets, grows to and clears cells of a named table: document, sheet, table, then column, row and
// value for each cell.
extern const QString kSetCellsScript;

// Writes rows after the last used one: document, sheet, table, the width, then the rows padded to
// it.
extern const QString kAddRowsScript;

// Writes column names into row 1 after the last used column: document, sheet, table, then the
// names.
extern const QString kAddColumnsScript;

// Makes a new document with one table: the column and row counts, the names, then the rows padded.
extern const QString kNewTableScript;

// Reads the front table: the most rows and columns to read; "none" without a document or a table.
extern const QString kSnapshotScript;

}  // namespace tavisor
