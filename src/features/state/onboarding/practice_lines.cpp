/*
 * Holds the lines of the practice step and the tests that tell whether the dictated text came out
 * cleaned up. practiceLines pairs each sentence with its check; the checks look for traces in the
 * result rather than compare it with one expected text. Those that need regular expressions build
 * them through pattern, while numbersCheck uses the character functions. kSpace and
 * isPracticeSpace list the same characters and must be changed together.
 */
#include "features/state/onboarding/practice_lines.h"

#include <QRegularExpression>

namespace tavisor {

namespace {

// White space and line ends as the patterns mean them; PCRE's own \s and ^ know only the
// ASCII spaces and the line feed. \d and \b are ASCII in both.
const QString kSpace = QStringLiteral(
    "[\\t\\n\\x{0B}\\f\\r \\x{A0}\\x{1680}\\x{2000}-\\x{200A}\\x{2028}\\x{2029}\\x{202F}"
    "\\x{205F}\\x{3000}\\x{FEFF}]");
// The lookbehind tests for a line end without consuming it, so a match can start on any line
// without the multiline option.
const QString kLineStart = QStringLiteral("(?:^|(?<=[\\n\\r\\x{2028}\\x{2029}]))");

QRegularExpression pattern(QString source, bool caseless = false) {
  // This is plain text replacement, so a source must not hold "[^...]" or "\s" inside a class:
  // they would be rewritten there too.
  source.replace(QStringLiteral("\\s"), kSpace);
  source.replace(QStringLiteral("^"), kLineStart);
  return QRegularExpression(source, caseless ? QRegularExpression::CaseInsensitiveOption
                                             : QRegularExpression::NoPatternOption);
}

int matchCount(const QRegularExpression& re, const QString& text) {
  int count = 0;
  for (auto it = re.globalMatch(text); it.hasNext(); it.next())
    ++count;
  return count;
}

bool listCheck(const QString& text) {
  static const QRegularExpression numbered = pattern(QStringLiteral("^\\s*\\d+[.)]\\s"));
  // "1. Milk" and "2. Mom" on two lines give two matches and pass; on one line only the first
  // counts, and the check fails.
  return matchCount(numbered, text) > 1;
}

bool changedMindCheck(const QString& text) {
  static const QRegularExpression filler =
      pattern(QStringLiteral("\\b(um+|uh+|erm*|hmm+)\\b"), true);
  static const QRegularExpression four = pattern(QStringLiteral("\\b(four|4)\\b"), true);
  static const QRegularExpression three = pattern(QStringLiteral("\\b(three|3)\\b"), true);
  // "Let's meet at 4." passes; "at three, no, four" fails because the dropped time is still there.
  // The word boundaries keep "umbrella" from counting as a filler.
  return !filler.match(text).hasMatch() && four.match(text).hasMatch() &&
         !three.match(text).hasMatch();
}

bool thinkingAloudCheck(const QString& text) {
  const QString lower = text.toLower();
  // "called" belongs to the spoken detour, so finding it means the detour was kept.
  return lower.contains(QLatin1String("blue bottle")) && !lower.contains(QLatin1String("called"));
}

bool numbersCheck(const QString& text) {
  if (!text.contains(QLatin1String("$25")))
    return false;
  // Trimmed first so that only a break between words counts: "$25" with a trailing line feed
  // fails, "$25", a line feed and "Thanks." passes.
  const QString trimmed = trimPracticeText(text);
  return std::any_of(trimmed.begin(), trimmed.end(), isPracticeLineBreak);
}

}  // namespace

bool isPracticeSpace(QChar c) {
  const char16_t u = c.unicode();
  return (u >= 0x09 && u <= 0x0D) || u == 0x20 || u == 0xA0 || u == 0x1680 ||
         (u >= 0x2000 && u <= 0x200A) || u == 0x2028 || u == 0x2029 || u == 0x202F || u == 0x205F ||
         u == 0x3000 || u == 0xFEFF;
}

bool isPracticeLineBreak(QChar c) {
  const char16_t u = c.unicode();
  return u == u'\n' || u == u'\r' || u == 0x2028 || u == 0x2029;
}

QString trimPracticeText(const QString& text) {
  qsizetype start = 0;
  qsizetype end = text.size();
  while (start < end && isPracticeSpace(text[start]))
    ++start;
  // For text of nothing but white space, start has already reached end, so this loop does not run
  // and the result is empty.
  while (end > start && isPracticeSpace(text[end - 1]))
    --end;
  return text.mid(start, end - start);
}

const QList<PracticeLine>& practiceLines() {
  static const QList<PracticeLine> lines{
      {QStringLiteral("Lists"),
       QStringLiteral("First, buy milk. Second, call mom. Third, book flights."),
       QStringLiteral("Counted items become a numbered list."),
       QStringLiteral("Say \"first\", \"second\" and \"third\" clearly, then try again."),
       listCheck},
      {QStringLiteral("Changing your mind"),
       QStringLiteral("Um, let\u2019s meet at three, uh, no wait, at four."),
       QStringLiteral("Ums and uhs are gone, and only the time you settled on is kept."),
       QStringLiteral("Say \"no wait\" before the new time, then try again."), changedMindCheck},
      {QStringLiteral("Thinking aloud"),
       QStringLiteral("We met at, oh, what\u2019s the place called, Blue Bottle."),
       QStringLiteral("The words you said while searching for the name are left out."),
       QStringLiteral("Pause where the comma is, then try again."), thinkingAloudCheck},
      {QStringLiteral("Numbers and new lines"),
       QStringLiteral("The total is twenty five dollars. New line. Thanks."),
       QStringLiteral("Numbers are written as numbers, and \"new line\" starts one."),
       QStringLiteral("Say \"new line\" as its own words, then try again."), numbersCheck},
  };
  return lines;
}

}  // namespace tavisor
