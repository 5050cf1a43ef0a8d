#pragma once

#include <QString>

#include <optional>

namespace tavisor {

// Arithmetic as the backend writes it for a calculate step: + - * / ^ % and parentheses
// over decimal numbers ("×" and "÷" allowed, "," and blanks ignored), in doubles.
// None when the text is not such an expression, nests too deeply, or its value is not
// finite (a division by zero, an overflow).
std::optional<double> evaluate(const QString& text);

// The figure shown after "= ": whole numbers below 10^15 as integers, everything else with
// ten significant digits as JavaScript's toPrecision(10) writes them, trailing zeros of a
// plain decimal dropped (0.3, 123456789.3, 1.000000000e+15).
QString formatNumber(double value);

}  // namespace tavisor
