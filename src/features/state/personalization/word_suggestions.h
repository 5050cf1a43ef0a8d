#pragma once

#include <async/failure.h>
#include <state/notifier.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <memory>

namespace tavisor {

// A term the user keeps dictating, offered for the personal dictionary.
struct WordSuggestion {
  QString word;      // as dictated, letter case kept
  qint64 count = 0;  // in how many observed dictations it occurred

  bool operator==(const WordSuggestion&) const = default;
};

// The preferences store refused to write what was learned.
TAVISOR_EXCEPTION(SuggestionsNotStoredException, Exception);

// Whether word suggestions are on; on until switched off.
class WordSuggestionsEnabled : public Notifier<bool> {
 public:
  static inline const QString preferenceKey = QStringLiteral("dictionary.suggestions.enabled");

  bool build(Ref ref) override;

  // Switching off forgets everything learned before the new value is published.
  QCoro::Task<void> set(bool on);
};

inline const NotifierProvider<WordSuggestionsEnabled> wordSuggestionsEnabledProvider(
    QStringLiteral("wordSuggestionsEnabledProvider"));

// Terms seen in three dictations or more that are neither in the dictionary nor dismissed,
// most often seen first. What is learned stays on this device, in the preferences store,
// which every operation reads afresh: the counts by term in order of last sighting (at most
// 300, the least recently seen dropped first) and the dismissed terms, lowered. Both belong
// to the user whose id is stored with them: when another user is signed in, they are
// forgotten before anything is shown or counted.
class WordSuggestions : public Notifier<QList<WordSuggestion>> {
 public:
  static inline const QString countsKey = QStringLiteral("dictionary.suggestions.counts");
  static inline const QString dismissedKey = QStringLiteral("dictionary.suggestions.dismissed");
  static inline const QString ownerKey = QStringLiteral("dictionary.suggestions.owner");
  static constexpr int kMaxTerms = 300;
  static constexpr qint64 kShownFrom = 3;

  WordSuggestions();
  ~WordSuggestions() override;

  // Follows the dictionary, the setting and the signed-in user.
  QList<WordSuggestion> build(Ref ref) override;

  // Counts the candidate terms of a delivered text, each once, unless suggestions are off
  // or the dictionary has them already.
  QCoro::Task<void> observe(QString text);
  // Adds the word to the dictionary, then forgets it. The dictionary's refusal of a term
  // it has already reaches the caller, and the word is then kept (hidden, being known).
  QCoro::Task<void> accept(QString word);
  // Never suggests the word again, in any letter case.
  QCoro::Task<void> dismiss(QString word);
  // Forgets all counts and dismissals.
  QCoro::Task<void> clear();

 private:
  QList<WordSuggestion> visibleNow() const;

  // False once this notifier is gone: a method checks it after an await.
  std::shared_ptr<bool> alive_;
};

inline const NotifierProvider<WordSuggestions> wordSuggestionsProvider(
    QStringLiteral("wordSuggestionsProvider"));

}  // namespace tavisor
