// Evaluating the arithmetic of calculate steps and writing the figure the pill shows.

#include "core/autopilot/calculator.h"

#include <QtTest/QTest>

#include <cmath>
#include <limits>

using namespace tavisor;

// Checks evaluate(), which gives no value for a text it refuses, and formatNumber(), which writes
// a double as text. Each is driven by tables of rows, and a last test passes results of the first
// into the second.
class CalculatorTest : public QObject {
  Q_OBJECT

 private slots:
  void evaluatesExpressions_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("value");
    QTest::newRow("times sign") << QStringLiteral("12 × 3") << 36.0;
    // Commas between digits are skipped, so the text reads as 1000 / 8.
    QTest::newRow("thousands and division sign") << QStringLiteral("1,000 ÷ 8") << 125.0;
    QTest::newRow("precedence") << QStringLiteral("2 + 3 * 4") << 14.0;
    QTest::newRow("parentheses") << QStringLiteral("(2+3)*4") << 20.0;
    // Grouping from the right would give 10 - (4 - 3) = 9; the next row tells the two orders apart
    // for division, 8 against 32.
    QTest::newRow("left to right") << QStringLiteral("10-4-3") << 3.0;
    QTest::newRow("division left to right") << QStringLiteral("64/4/2") << 8.0;
    // Powers group from the right: 2^(3^2) is 2^9 = 512, where the other order would give 8^2 =
    // 64.
    QTest::newRow("power right to left") << QStringLiteral("2^3^2") << 512.0;
    // The sign belongs to the number before the power is taken, so this is (-2)^2 = 4 and not
    // -(2^2).
    QTest::newRow("sign before power") << QStringLiteral("-2^2") << 4.0;
    QTest::newRow("negative exponent") << QStringLiteral("2^-1") << 0.5;
    // The percent sign divides what stands before it by 100 and is no remainder operator: 0.15 *
    // 80 = 12.
    QTest::newRow("percent then times") << QStringLiteral("15%*80") << 12.0;
    QTest::newRow("percent") << QStringLiteral("5%") << 0.05;
    QTest::newRow("percent of a product") << QStringLiteral("200*10%") << 20.0;
    // Percent signs may follow each other, each dividing by 100: 50, then 0.5, then 0.005.
    QTest::newRow("double percent") << QStringLiteral("50%%") << 0.005;
    QTest::newRow("percent of a group") << QStringLiteral("(1+2)%") << 0.03;
    QTest::newRow("negative percent") << QStringLiteral("-5%") << -0.05;
    QTest::newRow("trailing point") << QStringLiteral("5.*2") << 10.0;
    QTest::newRow("leading point") << QStringLiteral(".5+12.75") << 13.25;
    QTest::newRow("plus sign") << QStringLiteral("+-+3") << -3.0;
    // A result too small for a double counts as 0, while one too large is refused, as the overflow
    // row further down shows.
    QTest::newRow("underflow is zero") << QStringLiteral("10^-400") << 0.0;
    QTest::newRow("long fraction underflows")
        << QStringLiteral("0.") + QString(400, u'0') + QStringLiteral("1") << 0.0;
    QTest::newRow("huge power times zero is zero") << QStringLiteral("0*10^300") << 0.0;
    // A flat sum of 20000 additions must pass: the bound on nesting may not count terms that
    // merely follow one another.
    QTest::newRow("long flat sum")
        << QStringLiteral("1") + QStringLiteral("+1").repeated(20000) << 20001.0;
    QTest::newRow("nesting within bounds")
        << QString(60, u'(') + QStringLiteral("7") + QString(60, u')') << 7.0;
  }
  void evaluatesExpressions() {
    QFETCH(QString, text);
    QFETCH(double, value);
    const std::optional<double> result = evaluate(text);
    QVERIFY2(result.has_value(), qPrintable(text.left(40)));
    // For doubles this comparison allows a tiny relative difference, which results such as 0.15 *
    // 80 need. An expected 0 has no such room and must be met exactly.
    QCOMPARE(*result, value);
    // Minus zero equals zero in the comparison above, so its sign is checked apart: only a
    // negative result may carry one.
    QVERIFY(!std::signbit(*result) || value < 0);
  }

  void rejectsWhatIsNoExpression_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QString();
    QTest::newRow("spaces") << QStringLiteral("   ");
    QTest::newRow("letters") << QStringLiteral("two plus two");
    // The letter x is not taken for the × sign, and a number beside a group, as in the next row,
    // is no product.
    QTest::newRow("x for times") << QStringLiteral("2x3");
    QTest::newRow("adjacent group") << QStringLiteral("2 (3)");
    // Blanks are skipped between parts, but a tab is not.
    QTest::newRow("other white space") << QStringLiteral("2\t+3");
    QTest::newRow("division by zero") << QStringLiteral("1/0");
    QTest::newRow("zero by zero") << QStringLiteral("0/0");
    QTest::newRow("overflow") << QStringLiteral("10^400");
    QTest::newRow("too many digits") << QString(400, u'9');
    // A negative base with a broken exponent has no real result, so the power is not a number and
    // is refused.
    QTest::newRow("odd root of a negative") << QStringLiteral("(-8)^(1/3)");
    QTest::newRow("missing parenthesis") << QStringLiteral("((1)");
    QTest::newRow("left over parenthesis") << QStringLiteral("1)");
    QTest::newRow("two points in a row") << QStringLiteral("1..2");
    QTest::newRow("two points in a number") << QStringLiteral("1.2.3");
    QTest::newRow("point alone") << QStringLiteral(".");
    QTest::newRow("plus alone") << QStringLiteral("+");
    QTest::newRow("ends in an operator") << QStringLiteral("2*");
    QTest::newRow("percent alone") << QStringLiteral("%");
    QTest::newRow("empty group") << QStringLiteral("()");
    // This digit is one to Unicode but lies outside 0 to 9, so a general digit test would wrongly
    // let it in.
    QTest::newRow("full-width digit") << QStringLiteral("１+1");
    // Nesting this deep has to end in a refusal and not exhaust the stack. Signs and powers nest
    // as well, hence the two rows after it.
    QTest::newRow("deep nesting") << QString(100000, u'(') + QStringLiteral("1") +
                                         QString(100000, u')');
    QTest::newRow("deep signs") << QString(100000, u'-') + QStringLiteral("1");
    QTest::newRow("deep powers") << QStringLiteral("1^").repeated(100000) + QStringLiteral("1");
  }
  void rejectsWhatIsNoExpression() {
    QFETCH(QString, text);
    const std::optional<double> result = evaluate(text);
    QVERIFY2(!result.has_value(), qPrintable(text.left(40)));
  }

  void formatsNumbers_data() {
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("text");
    QTest::newRow("whole") << 36.0 << QStringLiteral("36");
    QTest::newRow("negative whole") << -3.0 << QStringLiteral("-3");
    // A zero is written without its sign.
    QTest::newRow("minus zero") << -0.0 << QStringLiteral("0");
    QTest::newRow("half") << 2.5 << QStringLiteral("2.5");
    QTest::newRow("negative half") << -0.5 << QStringLiteral("-0.5");
    QTest::newRow("a third") << 1.0 / 3 << QStringLiteral("0.3333333333");
    // The sum is stored as 0.30000000000000004; ten significant digits remove the noise, and the
    // zeros left at the end are dropped.
    QTest::newRow("float noise") << 0.1 + 0.2 << QStringLiteral("0.3");
    // Whole numbers below 1e15 are written in full, so these 15 digits are not cut to ten.
    QTest::newRow("largest plain whole") << 999999999999999.0 << QStringLiteral("999999999999999");
    // From 1e15 on the exponent form is used, which keeps its nine decimals even when they are
    // zeros.
    QTest::newRow("ten to the fifteenth") << 1e15 << QStringLiteral("1.000000000e+15");
    QTest::newRow("negative large") << -2.5e20 << QStringLiteral("-2.500000000e+20");
    QTest::newRow("rounds up") << 123456789.26 << QStringLiteral("123456789.3");
    // This value is exact in binary, so it is a true tie. Rounding to the even digit would give
    // .2, so ties have to go away from zero.
    QTest::newRow("exact tie rounds up") << 123456789.25 << QStringLiteral("123456789.3");
    QTest::newRow("negative tie rounds away") << -123456789.25 << QStringLiteral("-123456789.3");
    QTest::newRow("below the tie rounds down") << 0.12345678904 << QStringLiteral("0.123456789");
    // Plain form reaches down to 0.000001; anything smaller takes the exponent form.
    QTest::newRow("small exponent") << 0.0000001 << QStringLiteral("1.000000000e-7");
    QTest::newRow("smallest plain") << 0.000001 << QStringLiteral("0.000001");
    // Ten digits round this to 10000000000, which has eleven, so the exponent form takes over. In
    // the next row the carry ends at ten digits and the form stays plain.
    QTest::newRow("carry into the exponent") << 9999999999.5 << QStringLiteral("1.000000000e+10");
    QTest::newRow("carry keeps plain form") << 999999999.99 << QStringLiteral("1000000000");
    QTest::newRow("ten digits before the point") << 1234567890.5 << QStringLiteral("1234567891");
    QTest::newRow("three digit exponent") << 1.5e-300 << QStringLiteral("1.500000000e-300");
    QTest::newRow("smallest double")
        << std::numeric_limits<double>::denorm_min() << QStringLiteral("4.940656458e-324");
    QTest::newRow("largest double")
        << std::numeric_limits<double>::max() << QStringLiteral("1.797693135e+308");
    QTest::newRow("not a number") << std::nan("") << QStringLiteral("NaN");
    QTest::newRow("infinity") << -HUGE_VAL << QStringLiteral("-Infinity");
  }
  void formatsNumbers() {
    QFETCH(double, value);
    QFETCH(QString, text);
    QCOMPARE(formatNumber(value), text);
  }

  // Joins both functions: a third is cut to ten digits, a zero made from a negative factor shows
  // no sign, and 10^15 lands exactly where the exponent form begins.
  void formatsWhatItEvaluates() {
    QCOMPARE(formatNumber(*evaluate(QStringLiteral("1 ÷ 3"))), QStringLiteral("0.3333333333"));
    QCOMPARE(formatNumber(*evaluate(QStringLiteral("-0*5"))), QStringLiteral("0"));
    QCOMPARE(formatNumber(*evaluate(QStringLiteral("10^15"))), QStringLiteral("1.000000000e+15"));
  }
};

QTEST_GUILESS_MAIN(CalculatorTest)
#include "calculator_test.moc"
