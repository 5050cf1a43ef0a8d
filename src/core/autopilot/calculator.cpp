#include "core/autopilot/calculator.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <string>
#include <system_error>

namespace tavisor {

namespace {

// Deeper nesting than any spoken sum; the bound keeps the recursion off the end of the
// stack whatever text arrives.
constexpr int kMaxDepth = 200;

struct ParseError {};

// Recursive descent over the normalised text (ASCII by then), one instance per evaluation.
class ExpressionParser {
 public:
  explicit ExpressionParser(std::string text) : text_(std::move(text)) {}

  double parse() {
    const double value = expression();
    if (position_ != text_.size())
      throw ParseError{};
    return value;
  }

 private:
  // Counts one level of recursion for as long as it lives.
  class Level {
   public:
    explicit Level(int& depth) : depth_(depth) {
      if (++depth_ > kMaxDepth)
        throw ParseError{};
    }
    ~Level() { --depth_; }
    Level(const Level&) = delete;
    Level& operator=(const Level&) = delete;

   private:
    int& depth_;
  };

  bool take(char c) {
    if (position_ < text_.size() && text_[position_] == c) {
      ++position_;
      return true;
    }
    return false;
  }

  double expression() {
    const Level level(depth_);
    double value = term();
    for (;;) {
      if (take('+'))
        value += term();
      else if (take('-'))
        value -= term();
      else
        return value;
    }
  }

  double term() {
    double value = power();
    for (;;) {
      if (take('*'))
        value *= power();
      else if (take('/'))
        value /= power();
      else
        return value;
    }
  }

  // Right to left: 2^3^2 is 2^9.
  double power() {
    const Level level(depth_);
    const double base = unary();
    if (take('^'))
      return std::pow(base, power());
    return base;
  }

  // A sign binds tighter than "^": -2^2 is 4.
  double unary() {
    const Level level(depth_);
    if (take('-'))
      return -unary();
    if (take('+'))
      return unary();
    double value = atom();
    while (take('%'))
      value /= 100;
    return value;
  }

  double atom() {
    if (take('(')) {
      const double value = expression();
      if (!take(')'))
        throw ParseError{};
      return value;
    }
    return number();
  }

  // The longest run of digits and points, which must read whole as one decimal number.
  double number() {
    const size_t start = position_;
    while (position_ < text_.size() &&
           (std::isdigit(static_cast<unsigned char>(text_[position_])) || text_[position_] == '.'))
      ++position_;
    if (position_ == start)
      throw ParseError{};
    const char* first = text_.data() + start;
    const char* last = text_.data() + position_;
    double value = 0;
    const auto [end, error] = std::from_chars(first, last, value, std::chars_format::fixed);
    if (end != last)
      throw ParseError{};
    if (error == std::errc::result_out_of_range) {
      // Too many digits for a double: huge when any digit before the point is not zero,
      // otherwise too small to tell from zero.
      const std::string_view run(first, last - first);
      const std::string_view whole = run.substr(0, run.find('.'));
      value = whole.find_first_not_of('0') == std::string_view::npos ? 0.0 : HUGE_VAL;
    } else if (error != std::errc()) {
      throw ParseError{};
    }
    return value;
  }

  std::string text_;
  size_t position_ = 0;
  int depth_ = 0;
};

bool allowedCharacter(QChar c) {
  switch (c.unicode()) {
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '(':
    case ')':
    case '.':
    case '%':
      return true;
    default:
      return c >= QLatin1Char('0') && c <= QLatin1Char('9');
  }
}

// A positive finite value as ECMAScript's toPrecision writes it.
std::string toPrecision(double magnitude, int precision) {
  // The exact decimal expansion of the double: 767 significant digits always suffice.
  char exact[900];
  const auto written =
      std::to_chars(exact, exact + sizeof exact, magnitude, std::chars_format::scientific, 800);
  const std::string_view text(exact, written.ptr - exact);
  const size_t mark = text.find('e');
  std::string digits;
  for (char c : text.substr(0, mark)) {
    if (c != '.')
      digits += c;
  }
  int exponent = 0;
  const std::string_view exponentText = text.substr(mark + 1);
  std::from_chars(exponentText.data() + (exponentText.front() == '+' ? 1 : 0),
                  exponentText.data() + exponentText.size(), exponent);

  // Round to `precision` digits; an exact tie goes up, away from zero.
  std::string kept = digits.substr(0, precision);
  if (digits[precision] >= '5') {
    int i = precision - 1;
    while (i >= 0 && kept[i] == '9')
      kept[i--] = '0';
    if (i >= 0) {
      ++kept[i];
    } else {
      kept.insert(kept.begin(), '1');
      kept.pop_back();
      ++exponent;
    }
  }

  if (exponent < -6 || exponent >= precision) {
    std::string out(1, kept[0]);
    if (precision > 1)
      out += '.' + kept.substr(1);
    out += 'e';
    out += exponent < 0 ? '-' : '+';
    out += std::to_string(std::abs(exponent));
    return out;
  }
  if (exponent == precision - 1)
    return kept;
  if (exponent >= 0)
    return kept.substr(0, exponent + 1) + '.' + kept.substr(exponent + 1);
  return "0." + std::string(-(exponent + 1), '0') + kept;
}

}  // namespace

std::optional<double> evaluate(const QString& text) {
  QString normal = text;
  normal.replace(QChar(0x00D7), QLatin1Char('*'))
      .replace(QChar(0x00F7), QLatin1Char('/'))
      .remove(QLatin1Char(','))
      .remove(QLatin1Char(' '));
  if (normal.isEmpty())
    return std::nullopt;
  for (QChar c : normal) {
    if (!allowedCharacter(c))
      return std::nullopt;
  }
  double value = 0;
  try {
    value = ExpressionParser(normal.toStdString()).parse();
  } catch (const ParseError&) {
    return std::nullopt;
  }
  if (!std::isfinite(value))
    return std::nullopt;
  return value + 0.0;  // minus zero reads as zero
}

QString formatNumber(double value) {
  if (std::isnan(value))
    return QStringLiteral("NaN");
  if (std::isinf(value))
    return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
  if (value == 0)
    return QStringLiteral("0");
  if (value == std::round(value) && std::abs(value) < 1e15)
    return QString::number(static_cast<qint64>(value));

  std::string text = toPrecision(std::abs(value), 10);
  if (text.find('e') == std::string::npos && text.find('.') != std::string::npos) {
    text.erase(text.find_last_not_of('0') + 1);
    if (text.back() == '.')
      text.pop_back();
  }
  if (value < 0)
    text.insert(text.begin(), '-');
  return QString::fromStdString(text);
}

}  // namespace tavisor
