/*
 * Turns one JSON step of a plan into a typed step, checking it on the way. AutopilotStep::fromJson
 * picks a reader by the "action" text, and the reader pulls its values through the small helpers
 * at the top, which enforce types and size limits. Most readers give none at the first bad value
 * and do not repair it; scroll instead falls back to defaults. The step kinds live in a variant
 * whose index also selects their names, so the order of its alternatives matters.
 */
#include "core/autopilot/autopilot_step.h"

#include "core/autopilot/calculator.h"

#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

// The value of `key`, or null when it is missing.
const Json& field(const Json& object, const char* key) {
  // The function returns a reference, so the null value for a missing key must outlive the call.
  // Otherwise the reference points into `object` and is valid only as long as that is.
  static const Json missing;
  const auto it = object.find(key);
  return it == object.end() ? missing : *it;
}

std::optional<QString> text(const Json& value) {
  if (!value.is_string())
    return std::nullopt;
  return QString::fromStdString(value.get<std::string>());
}

// Text that trimmed has `least` to `most` code units, trimmed.
std::optional<QString> trimmedText(const Json& value, qsizetype least, qsizetype most) {
  const auto raw = text(value);
  if (!raw)
    return std::nullopt;
  const QString trimmed = raw->trimmed();
  // Sizes are in UTF-16 units, so an emoji outside the basic plane counts as two. With `least` at
  // 1, text of blanks alone is refused.
  if (trimmed.size() < least || trimmed.size() > most)
    return std::nullopt;
  return trimmed;
}

// A list of `least` to `most` names, each trimmed of 1 to 60 code units.
std::optional<QStringList> columnNames(const Json& value, size_t least, size_t most) {
  // A list that is too long is refused, not shortened. Duplicate names are let through.
  if (!value.is_array() || value.size() < least || value.size() > most)
    return std::nullopt;
  QStringList names;
  for (const Json& entry : value) {
    const auto name = trimmedText(entry, 1, 60);
    if (!name)
      return std::nullopt;
    names << *name;
  }
  return names;
}

// A row of at most `cells` texts of at most `length` code units each (as they came).
std::optional<QStringList> textRow(const Json& value, size_t leastCells, size_t cells,
                                   qsizetype length, bool trim) {
  if (!value.is_array() || value.size() < leastCells || value.size() > cells)
    return std::nullopt;
  QStringList row;
  for (const Json& entry : value) {
    const auto cell = text(entry);
    // The length is measured before any trimming, so with a limit of 200 a cell of 199 letters and
    // two trailing spaces fails even when `trim` is set.
    if (!cell || cell->size() > length)
      return std::nullopt;
    row << (trim ? cell->trimmed() : *cell);
  }
  return row;
}

// A number from 0 to 1, else the middle.
double point(const Json& object, const char* camel, const char* snake) {
  const Json& given = field(object, camel);
  // The snake_case key is consulted only when the camelCase one is missing or null. A camelCase
  // value that is present but unusable leads to 0.5, not to the other key.
  const Json& value = given.is_null() ? field(object, snake) : given;
  if (value.is_number()) {
    const double number = value.get<double>();
    // Out-of-range numbers are not clamped: 1.5 gives 0.5, not 1.
    if (number >= 0 && number <= 1)
      return number;
  }
  return 0.5;
}

std::optional<AutopilotStep> openApp(const Json& step) {
  const auto app = trimmedText(field(step, "app"), 1, 200);
  if (!app)
    return std::nullopt;
  return OpenAppStep{*app};
}

// Never invalid: whatever is odd falls back to the defaults.
std::optional<AutopilotStep> scroll(const Json& step) {
  ScrollStep scroll;
  // A missing or unusable name only leaves `app` empty; the step itself survives.
  scroll.app = trimmedText(field(step, "app"), 1, 200);
  if (const Json& amount = field(step, "amount"); amount.is_number()) {
    // Clamped while still a double: 1e300 must never reach an integer conversion.
    const double rounded = std::round(amount.get<double>());
    // NaN would pass through the clamp and make the cast undefined, so it leaves the default
    // amount. Otherwise 2.5 becomes 3, 0 becomes 1 and 50 becomes 20.
    if (!std::isnan(rounded))
      scroll.amount = static_cast<int>(std::clamp(rounded, 1.0, 20.0));
  }
  // Only a literal JSON false turns this off. A missing key, null, 0 or the text "false" all mean
  // down.
  scroll.down = field(step, "down") != Json(false);
  scroll.atX = point(step, "atX", "at_x");
  scroll.atY = point(step, "atY", "at_y");
  return scroll;
}

std::optional<AutopilotStep> calculate(const Json& step) {
  const auto expression = trimmedText(field(step, "expression"), 1, 120);
  // Evaluated here only to prove that the expression can be worked out. The result is dropped and
  // the step keeps the text.
  if (!expression || !evaluate(*expression))
    return std::nullopt;
  return CalculateStep{*expression};
}

std::optional<AutopilotStep> numbersTable(const Json& step) {
  const auto columns = columnNames(field(step, "columns"), 1, 26);
  if (!columns)
    return std::nullopt;
  const Json& rowsValue = field(step, "rows");
  // Missing or null rows mean a table with headings only, while any other value that is not an
  // array is refused.
  const Json rows = rowsValue.is_null() ? Json::array() : rowsValue;
  if (!rows.is_array() || rows.size() > 50)
    return std::nullopt;
  NumbersTableStep table{*columns, {}};
  for (const Json& entry : rows) {
    // A row may be shorter than the headings, even empty, but not wider: with three columns, a row
    // of four cells rejects the step.
    const auto row = textRow(entry, 0, columns->size(), 200, true);
    if (!row)
      return std::nullopt;
    table.rows << *row;
  }
  return table;
}

std::optional<AutopilotStep> webSearch(const Json& step) {
  const auto query = trimmedText(field(step, "query"), 1, 200);
  if (!query)
    return std::nullopt;
  return WebSearchStep{*query};
}

std::optional<AutopilotStep> openUrl(const Json& step) {
  const auto url = safeUrl(field(step, "url"));
  if (!url)
    return std::nullopt;
  return OpenUrlStep{*url};
}

std::optional<AutopilotStep> replaceSelection(const Json& step) {
  // Spaces and line breaks around the replacement are lost, and a blank text yields no step.
  const auto replacement = trimmedText(field(step, "text"), 1, 4000);
  if (!replacement)
    return std::nullopt;
  return ReplaceSelectionStep{*replacement};
}

std::optional<AutopilotStep> addColumns(const Json& step) {
  const auto columns = columnNames(field(step, "columns"), 1, 10);
  if (!columns)
    return std::nullopt;
  return NumbersAddColumnsStep{*columns};
}

std::optional<AutopilotStep> addRows(const Json& step) {
  const Json& rows = field(step, "rows");
  // Rows are required here, unlike in numbersTable: a missing key arrives as null, which is not an
  // array.
  if (!rows.is_array() || rows.empty() || rows.size() > 50)
    return std::nullopt;
  NumbersAddRowsStep added;
  for (const Json& entry : rows) {
    // This step carries no headings to measure against, so the width limit is a fixed 26. Cells
    // keep their surrounding blanks.
    const auto row = textRow(entry, 1, 26, 500, false);
    if (!row)
      return std::nullopt;
    added.rows << *row;
  }
  return added;
}

std::optional<AutopilotStep> setCells(const Json& step) {
  const Json& cells = field(step, "cells");
  if (!cells.is_array() || cells.empty() || cells.size() > 100)
    return std::nullopt;
  NumbersSetCellsStep set;
  for (const Json& entry : cells) {
    if (!entry.is_object())
      return std::nullopt;
    const auto cellText = text(field(entry, "cell"));
    // cellAddress trims and upper-cases, so " b12 " is accepted as B12.
    const auto address = cellText ? cellAddress(*cellText) : std::nullopt;
    const auto value = text(field(entry, "value"));
    // An empty value is allowed, but a number is not: 5 must come as "5". One bad cell rejects the
    // whole step.
    if (!address || !value || value->size() > 500)
      return std::nullopt;
    set.cells << CellValue{address->column, address->row, *value};
  }
  return set;
}

}  // namespace

std::optional<CellAddress> cellAddress(const QString& text) {
  // One or two letters, then a row from 1 to 9999 without a leading zero, so "A0", "A01" and
  // "AAA1" give none.
  static const QRegularExpression pattern(QStringLiteral("^([A-Z]{1,2})([1-9][0-9]{0,3})$"));
  const QRegularExpressionMatch match = pattern.match(text.trimmed().toUpper());
  if (!match.hasMatch())
    return std::nullopt;
  CellAddress address{0, 0};
  for (QChar letter : match.capturedView(1))
    address.column = address.column * 26 + (letter.unicode() - u'A' + 1);
  // The pattern allows at most four digits, so the conversion cannot overflow.
  address.row = match.capturedView(2).toInt();
  return address;
}

std::optional<QUrl> safeUrl(const Json& value) {
  const auto raw = text(value);
  // Measured on the raw text, so surrounding blanks count towards the 500.
  if (!raw || raw->size() > 500)
    return std::nullopt;
  // Strict mode makes malformed input invalid where the tolerant default would try to mend it.
  const QUrl url(raw->trimmed(), QUrl::StrictMode);
  if (!url.isValid() || url.scheme() != QLatin1String("https") || !url.userInfo().isEmpty())
    return std::nullopt;
  // The host needs at least one dot, so "localhost" fails. The port is not part of the text that
  // is matched.
  static const QRegularExpression host(QStringLiteral("^[a-z0-9-]+(\\.[a-z0-9-]+)+$"),
                                       QRegularExpression::CaseInsensitiveOption);
  // An internationalised name is checked as it goes on the wire, in its xn-- form.
  if (!host.match(url.host(QUrl::EncodeUnicode)).hasMatch())
    return std::nullopt;
  return url;
}

QString AutopilotStep::kindName() const {
  // Must follow the order of the alternatives in Kind. The assertion below catches a wrong count,
  // not two swapped entries.
  static const char* const names[] = {
      "OpenAppStep",        "ScrollStep",         "CalculateStep",        "NumbersTableStep",
      "WebSearchStep",      "OpenUrlStep",        "ReplaceSelectionStep", "NumbersAddColumnsStep",
      "NumbersAddRowsStep", "NumbersSetCellsStep"};
  static_assert(std::size(names) == std::variant_size_v<Kind>);
  return QLatin1String(names[kind_.index()]);
}

QString AutopilotStep::actionName() const {
  // Follows the order of Kind too, and repeats the action strings in the table of fromJson; a
  // change to one needs the same change in the other.
  static const char* const names[] = {
      "open_app",         "scroll",           "calculate",         "numbers_table",
      "web_search",       "open_url",         "replace_selection", "numbers_add_columns",
      "numbers_add_rows", "numbers_set_cells"};
  static_assert(std::size(names) == std::variant_size_v<Kind>);
  return QLatin1String(names[kind_.index()]);
}

std::optional<AutopilotStep> AutopilotStep::fromJson(const Json& value) {
  if (!value.is_object())
    return std::nullopt;
  const auto action = text(field(value, "action"));
  if (!action)
    return std::nullopt;
  using Reader = std::optional<AutopilotStep> (*)(const Json&);
  // Each reader has the same signature, so a new action needs a function and a row here. Names are
  // compared exactly, including case.
  static const std::pair<const char*, Reader> readers[] = {
      {"open_app", openApp},
      {"scroll", scroll},
      {"calculate", calculate},
      {"numbers_table", numbersTable},
      {"web_search", webSearch},
      {"open_url", openUrl},
      {"replace_selection", replaceSelection},
      {"numbers_add_columns", addColumns},
      {"numbers_add_rows", addRows},
      {"numbers_set_cells", setCells},
  };
  for (const auto& [name, reader] : readers) {
    if (*action == QLatin1String(name))
      return reader(value);
  }
  // An unknown action gives none, which makes AutopilotDecision::fromJson answer "unsure" for the
  // entire plan.
  return std::nullopt;
}

}  // namespace tavisor
