#pragma once

#include <QString>
#include <QStringList>

namespace tavisor {

// The terms of a dictated text worth offering for the personal dictionary, in order of
// appearance (repeats kept): words with an inner capital or digit, acronyms of two to six
// capitals, and runs of one to three capitalised words, except a lone capitalised word
// that only starts a sentence or a list item. Stop words (pronouns, greetings, days,
// months, articles, titles) are never part of one. Letters and digits of every script
// count, so "José" and "Łódź" are whole terms; a term ends where a cased script meets Han,
// Kana, Hangul or Thai, which are written without blanks ("明日はSlackで" gives "Slack").
QStringList candidateTerms(const QString& text);

// Whether the lowered word is on the stop list.
bool isStopWord(const QString& lowered);

}  // namespace tavisor
