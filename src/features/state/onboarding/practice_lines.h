#pragma once

#include <QList>
#include <QString>

#include <functional>

namespace tavisor {

// One line the setup guide's practice step asks the user to dictate, with the test its
// cleaned-up text must pass.
struct PracticeLine {
  QString title;
  QString say;
  QString success;
  QString retry;
  std::function<bool(const QString&)> check;
};

// The four lines, in the order they are shown: a numbered list, a corrected time, a dropped
// detour, numbers and a line break.
const QList<PracticeLine>& practiceLines();

// The checks read text the way a browser's regular expressions do: white space includes the
// Unicode spaces (no-break space, the line and paragraph separators, the byte-order mark) and
// a line ends at a line feed, a carriage return or either separator.
bool isPracticeSpace(QChar c);
bool isPracticeLineBreak(QChar c);
// The text without white space at either end.
QString trimPracticeText(const QString& text);

}  // namespace tavisor
