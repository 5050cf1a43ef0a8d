#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <nlohmann/json.hpp>

#include <optional>
#include <type_traits>
#include <variant>

namespace tavisor {

// One cell a step writes: column 1 is A, rows count from 1; an empty value clears the cell.
struct CellValue {
  int column = 1;
  int row = 1;
  QString value;

  bool operator==(const CellValue&) const = default;
};

// Where a cell address such as B7 points.
struct CellAddress {
  int column = 1;
  int row = 1;

  bool operator==(const CellAddress&) const = default;
};

// A1 to ZZ9999, letters in either case, blanks around it allowed; none for anything else.
std::optional<CellAddress> cellAddress(const QString& text);

// An https address of at most 500 characters with a dotted host (an internationalised host in
// its ASCII form) and no user part; none for anything else, or for any value but text.
std::optional<QUrl> safeUrl(const nlohmann::ordered_json& value);

// The kinds of step, by the backend's "action".
struct OpenAppStep {
  QString app;  // trimmed
  bool operator==(const OpenAppStep&) const = default;
};

struct ScrollStep {
  std::optional<QString> app;  // none: the front window
  int amount = 5;              // 1 to 20
  bool down = true;
  double atX = 0.5;  // fractions of the window's width and height, 0 to 1
  double atY = 0.5;
  bool operator==(const ScrollStep&) const = default;
};

struct CalculateStep {
  QString expression;  // as received, trimmed; it evaluates
  bool operator==(const CalculateStep&) const = default;
};

struct NumbersTableStep {
  QStringList columns;
  QList<QStringList> rows;  // no row longer than the columns
  bool operator==(const NumbersTableStep&) const = default;
};

struct WebSearchStep {
  QString query;  // trimmed
  bool operator==(const WebSearchStep&) const = default;
};

struct OpenUrlStep {
  QUrl url;  // passed safeUrl
  bool operator==(const OpenUrlStep&) const = default;
};

struct ReplaceSelectionStep {
  QString text;  // trimmed
  bool operator==(const ReplaceSelectionStep&) const = default;
};

struct NumbersAddColumnsStep {
  QStringList columns;
  bool operator==(const NumbersAddColumnsStep&) const = default;
};

struct NumbersAddRowsStep {
  QList<QStringList> rows;  // cells as they came
  bool operator==(const NumbersAddRowsStep&) const = default;
};

struct NumbersSetCellsStep {
  QList<CellValue> cells;
  bool operator==(const NumbersSetCellsStep&) const = default;
};

// One step of a plan or a run: exactly one of the kinds above, immutable.
class AutopilotStep {
 public:
  using Kind = std::variant<OpenAppStep, ScrollStep, CalculateStep, NumbersTableStep, WebSearchStep,
                            OpenUrlStep, ReplaceSelectionStep, NumbersAddColumnsStep,
                            NumbersAddRowsStep, NumbersSetCellsStep>;

  template <typename T>
  requires(!std::is_same_v<std::decay_t<T>, AutopilotStep> && std::is_constructible_v<Kind, T>)
      AutopilotStep(T step)
      : kind_(std::move(step)) {}

  template <typename T>
  bool is() const {
    return std::holds_alternative<T>(kind_);
  }
  // The step as its kind, or null when it is of another.
  template <typename T>
  const T* as() const {
    return std::get_if<T>(&kind_);
  }
  const Kind& kind() const { return kind_; }

  // The kind's class name, such as OpenAppStep.
  QString kindName() const;
  // The kind's "action" in JSON, which is also the name of the capability it needs, such as
  // open_app.
  QString actionName() const;

  // A step of the backend's answer. None when the value is not an object, its "action" is
  // missing or unknown, or any field breaks the kind's limits: a bad step is dropped whole.
  static std::optional<AutopilotStep> fromJson(const nlohmann::ordered_json& value);

  bool operator==(const AutopilotStep&) const = default;

 private:
  Kind kind_;
};

}  // namespace tavisor
