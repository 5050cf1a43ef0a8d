#include "features/state/autopilot/calculator_keys.h"

#include <QHash>

#include <cmath>

namespace tavisor {

namespace {

using namespace std::chrono_literals;

const QString kEscape = QStringLiteral("\x1b");
const QString kReturn = QStringLiteral("\n");

bool isOperator(QChar c) {
  return c == u'+' || c == u'-' || c == u'*' || c == u'/';
}

// The end of the operand that starts at `from`: a number, or a group in parentheses.
qsizetype operandEnd(const QString& text, qsizetype from) {
  if (from < text.size() && text[from] == u'(') {
    int depth = 0;
    for (qsizetype i = from; i < text.size(); ++i) {
      if (text[i] == u'(')
        ++depth;
      else if (text[i] == u')' && --depth == 0)
        return i + 1;
    }
    return -1;
  }
  qsizetype i = from;
  while (i < text.size() && (text[i].isDigit() || text[i] == u'.'))
    ++i;
  return i == from ? -1 : i;
}

// "-x" where an operand is expected becomes "(0-x)", for calculators that drop a minus
// there; nested signs and groups are rewritten inside out.
std::optional<QString> withoutSignedOperands(const QString& text) {
  QString out;
  for (qsizetype i = 0; i < text.size(); ++i) {
    const QChar c = text[i];
    const bool operandExpected = out.isEmpty() || isOperator(out.back()) || out.back() == u'(';
    if (c == u'-' && operandExpected) {
      const qsizetype end = operandEnd(text, i + 1);
      if (end < 0)
        return std::nullopt;
      const auto inner = withoutSignedOperands(text.mid(i + 1, end - i - 1));
      if (!inner)
        return std::nullopt;
      out += QStringLiteral("(0-") + *inner + u')';
      i = end - 1;
      continue;
    }
    out += c;
  }
  return out;
}

}  // namespace

std::optional<CalculatorKeys> calculatorKeysFor(const QString& appId) {
  static const QHash<QString, CalculatorKeys> calculators{
      // The system calculators of the other desktops: typed as they always were.
      {QStringLiteral("com.apple.calculator"), {QString(), QStringLiteral("="), true, 12ms}},
      {QStringLiteral("calculatorapp.exe"), {QString(), QStringLiteral("="), true, 12ms}},
      {QStringLiteral("calculator.exe"), {QString(), QStringLiteral("="), true, 12ms}},
      // galculator presses its on-screen button for each key and drops a key that comes
      // again while that button is still down; it ignores a "-" after an operator.
      {QStringLiteral("galculator"), {kEscape, QStringLiteral("="), false, 150ms}},
      {QStringLiteral("org.gnome.Calculator"), {kEscape, QStringLiteral("="), true, 20ms}},
      {QStringLiteral("gnome-calculator"), {kEscape, QStringLiteral("="), true, 20ms}},
      // These take "=" as a character of the expression and compute on Return.
      {QStringLiteral("mate-calc"), {kEscape, kReturn, true, 20ms}},
      {QStringLiteral("qalculate-gtk"), {QString(), kReturn, true, 20ms}},
      {QStringLiteral("org.kde.kcalc"), {kEscape, QStringLiteral("="), false, 50ms}},
      {QStringLiteral("kcalc"), {kEscape, QStringLiteral("="), false, 50ms}},
  };
  const auto found = calculators.constFind(appId);
  if (found != calculators.cend())
    return *found;
  // Window systems name an application as they like: "Galculator", "Mate-calc".
  for (auto it = calculators.cbegin(); it != calculators.cend(); ++it) {
    if (it.key().compare(appId, Qt::CaseInsensitive) == 0)
      return it.value();
  }
  return std::nullopt;
}

std::optional<QString> calculatorInput(const QString& expression, const CalculatorKeys& keys) {
  if (expression.contains(u'^') || expression.contains(u'%'))
    return std::nullopt;
  QString plain;
  for (const QChar c : expression) {
    if (c.isSpace() || c == u',')
      continue;
    if (c == QChar(0x00D7))
      plain += u'*';
    else if (c == QChar(0x00F7))
      plain += u'/';
    else
      plain += c;
  }
  // A "+" where an operand is expected changes nothing.
  QString unsignedPlus;
  for (const QChar c : plain) {
    const bool operandExpected =
        unsignedPlus.isEmpty() || isOperator(unsignedPlus.back()) || unsignedPlus.back() == u'(';
    if (c == u'+' && operandExpected)
      continue;
    unsignedPlus += c;
  }
  plain = unsignedPlus;
  if (plain.isEmpty())
    return std::nullopt;
  if (!keys.signedOperands) {
    const auto rewritten = withoutSignedOperands(plain);
    if (!rewritten)
      return std::nullopt;
    plain = *rewritten;
  }
  return keys.clear + plain + keys.compute;
}

std::optional<double> displayedNumber(const QString& text) {
  QString plain;
  for (const QChar c : text.trimmed()) {
    if (c == QChar(0x2212))
      plain += u'-';
    else if (c == u',' || c.isSpace() || c == QChar(0x2009) || c == QChar(0x202F))
      continue;
    else
      plain += c;
  }
  bool ok = false;
  const double value = plain.toDouble(&ok);
  if (!ok || !std::isfinite(value))
    return std::nullopt;
  return value;
}

bool showsValue(double shown, double value) {
  return std::abs(shown - value) <= 1e-9 * std::max(1.0, std::abs(value));
}

}  // namespace tavisor
