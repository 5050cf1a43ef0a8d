#include "features/state/personalization/candidate_terms.h"

#include <QList>
#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace tavisor {

namespace {

// A letter, then letters, marks, digits, apostrophes, dots or hyphens, ending in a letter,
// mark or digit; or a single letter (with its marks). Marks keep scripts whose vowels are
// combining signs, and letters written with a separate accent, in one token.
const QRegularExpression& tokenPattern() {
  static const QRegularExpression pattern(
      QStringLiteral("\\p{L}[\\p{L}\\p{M}\\p{N}'\u2019.\\-]*[\\p{L}\\p{M}\\p{N}]|\\p{L}\\p{M}*"));
  return pattern;
}

bool isCased(QChar c) {
  const QChar::Category category = c.category();
  return category == QChar::Letter_Uppercase || category == QChar::Letter_Lowercase ||
         category == QChar::Letter_Titlecase;
}

// A token of uncased letters (Han, Kana, Hangul, Arabic, Devanagari, ...) has no capitals,
// and a digit among them is a count or a date ("第3回"), not part of a product name.
bool hasInnerMark(const QString& token) {
  static const QRegularExpression pattern(QStringLiteral("^.+[\\p{Lu}\\p{N}]"));
  return std::any_of(token.begin(), token.end(), isCased) && pattern.match(token).hasMatch();
}

// Scripts written without blanks between words, so that a Latin name sits right against
// them ("明日はSlackで", "Kubernetes를"); a token ends where they meet a cased script.
enum class Side { cased, unspaced, either };

Side sideOf(QChar c) {
  switch (c.script()) {
    case QChar::Script_Han:
    case QChar::Script_Hiragana:
    case QChar::Script_Katakana:
    case QChar::Script_Hangul:
    case QChar::Script_Thai:
      return Side::unspaced;
    default:
      return isCased(c) ? Side::cased : Side::either;
  }
}

bool endsToken(QChar c) {
  return c.isLetterOrNumber() || c.isMark();
}

struct Token {
  qsizetype start = 0;
  qsizetype end = 0;
};

// Cuts a token where a cased script and an unspaced one meet; digits, marks and punctuation
// stay with the letters before them, and a piece ends, like every token, in a letter, mark or
// digit.
void splitAtScripts(const QString& text, Token token, QList<Token>& out) {
  qsizetype start = token.start;
  Side side = Side::either;
  for (qsizetype i = token.start; i < token.end; ++i) {
    const Side here = sideOf(text[i]);
    if (here == Side::either)
      continue;
    if (side != Side::either && here != side) {
      qsizetype end = i;
      while (end > start && !endsToken(text[end - 1]))
        --end;
      out.append({start, end});
      start = i;
    }
    side = here;
  }
  out.append({start, token.end});
}

bool isAcronym(const QString& token) {
  static const QRegularExpression pattern(QStringLiteral("^\\p{Lu}{2,6}$"));
  return pattern.match(token).hasMatch();
}

bool isCapitalised(const QString& token) {
  static const QRegularExpression pattern(QStringLiteral("^\\p{Lu}\\p{Ll}"));
  return pattern.match(token).hasMatch();
}

// Whether the text before `start` ends a line that holds only a list marker: digits with
// "." or ")", or "-" or "•". `last` is the position of the last character that is not
// white space; scanning stays within the marker and the white space around it.
bool endsWithListMarker(const QString& text, qsizetype last) {
  const QChar mark = text[last];
  qsizetype begin = last;
  if (mark == QLatin1Char(')')) {
    while (begin > 0 && text[begin - 1].isDigit())
      --begin;
    if (begin == last)
      return false;
  } else if (mark != QLatin1Char('-') && mark != QChar(0x2022)) {
    return false;
  }
  while (begin > 0 && text[begin - 1].isSpace() && text[begin - 1] != QLatin1Char('\n'))
    --begin;
  return begin == 0 || text[begin - 1] == QLatin1Char('\n');
}

// Whether a token at `start` begins a sentence or a list item: before it there is only
// white space, or a line break and white space, or ".", "!", "?" or ":" and white space,
// or a line with nothing but a list marker. ("1." ends with a full stop already.)
bool startsSentence(const QString& text, qsizetype start) {
  qsizetype i = start;
  while (i > 0 && text[i - 1].isSpace()) {
    if (text[i - 1] == QLatin1Char('\n'))
      return true;
    --i;
  }
  if (i == 0)
    return true;
  const QChar before = text[i - 1];
  if (before == QLatin1Char('.') || before == QLatin1Char('!') || before == QLatin1Char('?') ||
      before == QLatin1Char(':')) {
    return true;
  }
  return endsWithListMarker(text, i - 1);
}

// Capitalised words that follow each other, separated by single blanks.
struct Run {
  QStringList tokens;
  bool startsSentence = false;

  // One to three words make a term, unless it is a single word that only starts a
  // sentence; four or more are more likely a title or shouting than a name.
  void close(QStringList& out) {
    const bool loneOpener = tokens.size() == 1 && startsSentence;
    if (!tokens.isEmpty() && tokens.size() <= 3 && !loneOpener)
      out << tokens.join(QLatin1Char(' '));
    tokens.clear();
    startsSentence = false;
  }
};

}  // namespace

bool isStopWord(const QString& lowered) {
  static const QSet<QString> stopWords{
      QStringLiteral("i"),       QStringLiteral("i'm"),       QStringLiteral("i've"),
      QStringLiteral("i'll"),    QStringLiteral("i'd"),       QStringLiteral("ok"),
      QStringLiteral("okay"),    QStringLiteral("hi"),        QStringLiteral("hello"),
      QStringLiteral("hey"),     QStringLiteral("thanks"),    QStringLiteral("monday"),
      QStringLiteral("tuesday"), QStringLiteral("wednesday"), QStringLiteral("thursday"),
      QStringLiteral("friday"),  QStringLiteral("saturday"),  QStringLiteral("sunday"),
      QStringLiteral("january"), QStringLiteral("february"),  QStringLiteral("march"),
      QStringLiteral("april"),   QStringLiteral("may"),       QStringLiteral("june"),
      QStringLiteral("july"),    QStringLiteral("august"),    QStringLiteral("september"),
      QStringLiteral("october"), QStringLiteral("november"),  QStringLiteral("december"),
      QStringLiteral("english"), QStringLiteral("am"),        QStringLiteral("pm"),
      QStringLiteral("the"),     QStringLiteral("a"),         QStringLiteral("an"),
      QStringLiteral("and"),     QStringLiteral("but"),       QStringLiteral("so"),
      QStringLiteral("dear"),    QStringLiteral("best"),      QStringLiteral("regards"),
      QStringLiteral("cheers"),  QStringLiteral("yes"),       QStringLiteral("no"),
      QStringLiteral("mr"),      QStringLiteral("mrs"),       QStringLiteral("ms"),
      QStringLiteral("dr"),
  };
  return stopWords.contains(lowered);
}

QStringList candidateTerms(const QString& input) {
  // One form for letters that can be written composed or with a separate accent, so that
  // both spellings are the same term.
  const QString text = input.normalized(QString::NormalizationForm_C);
  QStringList out;
  Run run;
  qsizetype previousEnd = 0;
  QList<Token> tokens;
  auto matches = tokenPattern().globalMatch(text);
  while (matches.hasNext()) {
    const auto match = matches.next();
    splitAtScripts(text, {match.capturedStart(), match.capturedEnd()}, tokens);
  }
  for (const auto& [start, end] : tokens) {
    const QString token = text.mid(start, end - start);
    const bool opener = startsSentence(text, start);
    if (start - previousEnd != 1 || text[previousEnd] != QLatin1Char(' '))
      run.close(out);
    previousEnd = end;

    if (isStopWord(token.toLower())) {
      run.close(out);
    } else if (hasInnerMark(token) || isAcronym(token)) {
      run.close(out);
      out << token;
    } else if (isCapitalised(token)) {
      if (run.tokens.isEmpty())
        run.startsSentence = opener;
      run.tokens << token;
    } else {
      run.close(out);
    }
  }
  run.close(out);
  return out;
}

}  // namespace tavisor
