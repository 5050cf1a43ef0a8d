#pragma once

#include <QString>

#include <chrono>
#include <optional>

namespace tavisor {

// How one desktop calculator takes a sum from the keyboard. Calculators differ: some compute
// on "=", others only on Return; some read "-" after an operator as a negative sign, others
// drop it; some lose keys that come faster than their buttons redraw.
struct CalculatorKeys {
  // Typed first, to start from an empty display (Escape clears most of them).
  QString clear;
  // The key that computes: "=" or a Return ("\n").
  QString compute;
  // Whether "2*-3" is taken as it reads; otherwise a negative operand is typed as (0-3).
  bool signedOperands = true;
  // Between two keys.
  std::chrono::milliseconds pace{12};
};

// The calculator an application id (bundle id, executable or desktop-file id) names, and how
// it is typed; none for any other application.
std::optional<CalculatorKeys> calculatorKeysFor(const QString& appId);

// The keys that enter `expression` into that calculator and compute it: blanks and ","
// removed, "×" and "÷" as "*" and "/", a unary "+" dropped. None for what it cannot take
// ("^" and "%", whose meaning differs between calculators).
std::optional<QString> calculatorInput(const QString& expression, const CalculatorKeys& keys);

// The number a calculator's display holds, as its copy command gives it: "−6" (U+2212),
// "1,234.5", " 11 "; none when the text is no number.
std::optional<double> displayedNumber(const QString& text);

// Whether a calculator showing `shown` shows `value`, within the digits a display keeps.
bool showsValue(double shown, double value);

}  // namespace tavisor
