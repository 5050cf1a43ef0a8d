#pragma once

#include "core/account/vocabulary_term.h"
#include "features/state/dictionary/vocabulary_queue.h"

#include <async/completer.h>
#include <async/failure.h>
#include <state/notifier.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace tavisor {

// A change of the dictionary that cannot be made; the message is for the user.
TAVISOR_EXCEPTION(VocabularyException, Exception);

// Whether dictionary changes still wait to reach the backend.
class DictionaryPending : public Notifier<bool> {
 public:
  bool build(Ref) override { return false; }
};

inline const NotifierProvider<DictionaryPending> dictionaryPendingProvider(
    QStringLiteral("dictionaryPendingProvider"));

// The ids of the terms whose add or change the backend refused for good: the list shows
// them as not saved.
class DictionaryNotSaved : public Notifier<QStringList> {
 public:
  QStringList build(Ref) override { return {}; }
};

inline const NotifierProvider<DictionaryNotSaved> dictionaryNotSavedProvider(
    QStringLiteral("dictionaryNotSavedProvider"));

// The personal dictionary: newest additions first, then in the backend's order.
//
// The list is kept in the preferences store and shown at once; every change applies to it
// first and joins a queue of changes (also kept in the store, and always read from it
// afresh) that a flush replays against the backend, head first, stopping at the first
// failure. Terms the backend has not confirmed have local ids, rewritten when it does.
// A change the backend refuses for good (not for a passing reason) leaves the queue, so
// that the changes behind it go out; its term is kept and marked as not saved.
// The list and the queue belong to the user whose id is stored with them; another user's
// sign-in drops both (terms added before anyone signed in join the first account).
class Vocabulary : public AsyncNotifier<QList<VocabularyTerm>> {
 public:
  static inline const QString localKey = QStringLiteral("dictionary.local");
  static inline const QString pendingKey = QStringLiteral("dictionary.pending");
  static inline const QString ownerKey = QStringLiteral("dictionary.owner");
  // JSON list of the ids of terms marked as not saved.
  static inline const QString notSavedKey = QStringLiteral("dictionary.notSaved");

  Vocabulary();
  ~Vocabulary() override;

  QCoro::Task<QList<VocabularyTerm>> build(Ref ref) override;

  // Adds the trimmed term in front; a blank term does nothing. A term already there
  // (ignoring letter case), or one that is no term (termProblem), fails with
  // VocabularyException and changes nothing.
  QCoro::Task<void> add(QString term, bool neverTranslate = false);
  // An id that is not in the list changes nothing.
  QCoro::Task<void> remove(QString id);
  QCoro::Task<void> toggleNeverTranslate(QString id);

  // Replays the queue. One runs at a time: asked for while one runs, it runs once more
  // when that one is done, and this call ends then. Never fails: a failure is logged and
  // leaves the queue as it was from the failed change on.
  QCoro::Task<void> flush();

 private:
  QString makeLocalId();
  QList<VocabularyTerm> currentTerms(const QList<VocabularyTerm>& awaited) const;
  void commit(QList<VocabularyTerm> terms);
  void writeQueue(const VocabularyQueue& queue, const Ref& handle);
  QCoro::Task<void> enqueue(VocabularyOperation operation);
  QCoro::Task<void> flushOnce(Ref handle);
  void replaceId(const QString& localId, const QString& backendId);
  void markNotSaved(const QString& id, bool notSaved, const Ref& handle);

  qint64 counter_ = 0;
  bool flushing_ = false;
  bool flushAgain_ = false;
  Completer<void> flushDone_;
  std::shared_ptr<bool> alive_;
};

inline const AsyncNotifierProvider<Vocabulary> vocabularyProvider(
    QStringLiteral("vocabularyProvider"));

}  // namespace tavisor
