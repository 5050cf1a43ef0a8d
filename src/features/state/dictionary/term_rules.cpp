/*
 * Tests the trimmed text rule by rule and returns the message of the first one broken; blank text
 * passes.
 */
#include "features/state/dictionary/term_rules.h"

namespace tavisor {

namespace {

constexpr qsizetype kMaxTermCharacters = 100;

bool breaksLine(QChar c) {
  return c == QLatin1Char('\n') || c == QLatin1Char('\r') || c == QChar(0x2028) ||
         c == QChar(0x2029) || c == QChar(0x0085) || c == QChar(0x000B) || c == QChar(0x000C);
}

}  // namespace

std::optional<QString> termProblem(const QString& text) {
  const QString trimmed = text.trimmed();
  for (QChar c : trimmed) {
    if (breaksLine(c))
      return QStringLiteral("A word has to fit on one line.");
  }
  // Runs second because a newline is also a control character and would get this message instead.
  for (QChar c : trimmed) {
    if (c.category() == QChar::Other_Control)
      return QStringLiteral("A word cannot hold control characters.");
  }
  // Counts code points, so a surrogate pair is one character, not two.
  if (trimmed.toUcs4().size() > kMaxTermCharacters)
    return QStringLiteral("Too long for a word: keep it to 100 characters or fewer.");
  return std::nullopt;
}

}  // namespace tavisor
