#include "features/state/dictionary/vocabulary.h"

#include "core/backend/backend_provider.h"
#include "core/backend/backend_refusal.h"
#include "core/logging.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/dictionary/term_rules.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <chrono>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("dictionary");

VocabularyQueue storedQueue(const Preferences& preferences) {
  return decodeQueue(preferences.getString(Vocabulary::pendingKey));
}

// Sets a flag provider on a later turn, and only while the build of `handle` is the live
// one.
template <typename FlagProvider, typename Value>
void publishLater(const Ref& handle, const FlagProvider& provider, Value value) {
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [handle, &provider, value] {
        if (handle.mounted())
          handle.notifier(provider).setState(value);
      },
      Qt::QueuedConnection);
}

QStringList storedNotSaved(const Preferences& preferences) {
  const std::optional<QString> text = preferences.getString(Vocabulary::notSavedKey);
  if (!text)
    return {};
  const nlohmann::json parsed = nlohmann::json::parse(text->toStdString(), nullptr, false);
  QStringList ids;
  if (parsed.is_array()) {
    for (const auto& each : parsed) {
      if (each.is_string())
        ids << QString::fromStdString(each.get<std::string>());
    }
  }
  return ids;
}

void writeNotSaved(const QStringList& ids, const Ref& handle) {
  Preferences* preferences = handle.read(preferencesProvider);
  if (ids.isEmpty()) {
    unawaited(preferences->remove(Vocabulary::notSavedKey), kTag);
  } else {
    nlohmann::json list = nlohmann::json::array();
    for (const QString& id : ids)
      list.push_back(id.toStdString());
    unawaited(preferences->setString(Vocabulary::notSavedKey, QString::fromStdString(list.dump())),
              kTag);
  }
  publishLater(handle, dictionaryNotSavedProvider, ids);
}

// Ends the flush under way however its coroutine leaves, even when the notifier has gone.
struct FlushEnd {
  std::shared_ptr<bool> alive;
  bool* flushing;
  Completer<void> done;
  ~FlushEnd() {
    if (*alive)
      *flushing = false;
    done.complete();
  }
};

}  // namespace

Vocabulary::Vocabulary() : alive_(std::make_shared<bool>(true)) {
  flushDone_.complete();
}

Vocabulary::~Vocabulary() {
  *alive_ = false;
}

QString Vocabulary::makeLocalId() {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return QStringLiteral("local-%1-%2").arg(micros).arg(counter_++);
}

QList<VocabularyTerm> Vocabulary::currentTerms(const QList<VocabularyTerm>& awaited) const {
  // What was awaited may be older than the state: another change may have come first.
  const AsyncValue<QList<VocabularyTerm>> now = state();
  return now.hasValue() ? now.value() : awaited;
}

void Vocabulary::commit(QList<VocabularyTerm> terms) {
  Preferences* preferences = ref().read(preferencesProvider);
  setState(AsyncValue<QList<VocabularyTerm>>::data(terms));
  if (terms.isEmpty())
    unawaited(preferences->remove(localKey), kTag);
  else
    unawaited(preferences->setString(localKey, encodeTerms(terms)), kTag);
}

void Vocabulary::writeQueue(const VocabularyQueue& queue, const Ref& handle) {
  Preferences* preferences = handle.read(preferencesProvider);
  if (queue.empty())
    unawaited(preferences->remove(pendingKey), kTag);
  else
    unawaited(preferences->setString(pendingKey, encodeQueue(queue)), kTag);
  publishLater(handle, dictionaryPendingProvider, !queue.empty());
}

void Vocabulary::markNotSaved(const QString& id, bool notSaved, const Ref& handle) {
  QStringList ids = storedNotSaved(*handle.read(preferencesProvider));
  if (ids.contains(id) == notSaved)
    return;
  if (notSaved)
    ids << id;
  else
    ids.removeAll(id);
  writeNotSaved(ids, handle);
}

QCoro::Task<QList<VocabularyTerm>> Vocabulary::build(Ref ref) {
  Preferences* preferences = ref.watch(preferencesProvider);
  const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
  const std::shared_ptr<TavisorBackend> backend = ref.watch(backendProvider);
  QList<VocabularyTerm> local = decodeTerms(preferences->getString(localKey));
  QStringList notSaved = storedNotSaved(*preferences);
  if (!user || !backend) {
    publishLater(ref, dictionaryNotSavedProvider, notSaved);
    publishLater(ref, dictionaryPendingProvider, !storedQueue(*preferences).empty());
    co_return local;
  }
  if (const auto owner = preferences->getString(ownerKey); owner != user->id) {
    // The queue was someone else's, and so was another user's list: this account's own
    // comes with the refetch.
    unawaited(preferences->remove(pendingKey), kTag);
    local = termsTakenOver(owner, std::move(local));
    if (local.isEmpty())
      unawaited(preferences->remove(localKey), kTag);
    if (owner) {
      // The marks of refusal were on the previous user's terms.
      notSaved.clear();
      unawaited(preferences->remove(notSavedKey), kTag);
    }
    unawaited(preferences->setString(ownerKey, user->id), kTag);
  }
  publishLater(ref, dictionaryNotSavedProvider, notSaved);
  VocabularyQueue queue = storedQueue(*preferences);
  for (const VocabularyTerm& term : local) {
    // A term the backend refused for good is not offered to it again.
    if (isLocalTermId(term.id()) && !mentionsTerm(queue, term.id()) &&
        !notSaved.contains(term.id()))
      queue.push_back(addOperation(term.id(), term.term(), term.neverTranslate()));
  }
  writeQueue(queue, ref);
  setState(AsyncValue<QList<VocabularyTerm>>::data(local));
  co_await flush();
  // The flush may outlive the scope (and the store) when it goes meanwhile.
  if (!ref.mounted())
    co_return local;
  co_return decodeTerms(preferences->getString(localKey));
}

QCoro::Task<void> Vocabulary::add(QString term, bool neverTranslate) {
  const QString trimmed = term.trimmed();
  if (trimmed.isEmpty())
    co_return;
  // Checked before it is queued: the backend would refuse it for good.
  if (const std::optional<QString> problem = termProblem(trimmed))
    throw VocabularyException(*problem);
  const std::shared_ptr<bool> alive = alive_;
  const QList<VocabularyTerm> awaited = co_await future();
  if (!*alive)
    co_return;
  QList<VocabularyTerm> terms = currentTerms(awaited);
  const QString lowered = trimmed.toLower();
  for (const VocabularyTerm& each : terms) {
    if (each.term().toLower() == lowered) {
      throw VocabularyException(QStringLiteral("“") + trimmed +
                                QStringLiteral("” is already in your dictionary."));
    }
  }
  const QString id = makeLocalId();
  terms.prepend(VocabularyTerm(id, trimmed, neverTranslate));
  commit(std::move(terms));
  co_await enqueue(addOperation(id, trimmed, neverTranslate));
}

QCoro::Task<void> Vocabulary::remove(QString id) {
  const std::shared_ptr<bool> alive = alive_;
  const QList<VocabularyTerm> awaited = co_await future();
  if (!*alive)
    co_return;
  QList<VocabularyTerm> terms = currentTerms(awaited);
  if (terms.removeIf([&](const VocabularyTerm& each) { return each.id() == id; }) == 0) {
    logDebug(kTag, QStringLiteral("no term to delete with id ") + id);
    co_return;
  }
  commit(std::move(terms));
  markNotSaved(id, false, ref());
  co_await enqueue(deleteOperation(id));
}

QCoro::Task<void> Vocabulary::toggleNeverTranslate(QString id) {
  const std::shared_ptr<bool> alive = alive_;
  const QList<VocabularyTerm> awaited = co_await future();
  if (!*alive)
    co_return;
  QList<VocabularyTerm> terms = currentTerms(awaited);
  for (VocabularyTerm& each : terms) {
    if (each.id() != id)
      continue;
    const bool value = !each.neverTranslate();
    each = each.withNeverTranslate(value);
    commit(std::move(terms));
    co_await enqueue(neverOperation(id, value));
    co_return;
  }
  logDebug(kTag, QStringLiteral("no term to change with id ") + id);
}

QCoro::Task<void> Vocabulary::enqueue(VocabularyOperation operation) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  Enqueued joined = enqueueOperation(storedQueue(*preferences), operation);
  writeQueue(joined.queue, handle);
  if (joined.flush)
    co_await flush();
}

QCoro::Task<void> Vocabulary::flush() {
  const std::shared_ptr<bool> alive = alive_;
  if (flushing_) {
    flushAgain_ = true;
    Future<void> running = flushDone_.future();
    co_await running;
    co_return;
  }
  flushing_ = true;
  flushDone_ = Completer<void>();
  FlushEnd end{alive, &flushing_, flushDone_};
  do {
    flushAgain_ = false;
    co_await flushOnce(ref());
  } while (*alive && flushAgain_);
}

void Vocabulary::replaceId(const QString& localId, const QString& backendId) {
  const AsyncValue<QList<VocabularyTerm>> now = state();
  QList<VocabularyTerm> terms = now.hasValue() ? now.value() : QList<VocabularyTerm>();
  const bool alreadyListed = std::any_of(terms.begin(), terms.end(),
                                         [&](const auto& each) { return each.id() == backendId; });
  QList<VocabularyTerm> replaced;
  for (const VocabularyTerm& each : terms) {
    if (each.id() != localId)
      replaced << each;
    else if (!alreadyListed)
      replaced << each.withId(backendId);
  }
  commit(std::move(replaced));
}

QCoro::Task<void> Vocabulary::flushOnce(Ref handle) {
  if (!handle.mounted())
    co_return;
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<TavisorBackend> backend = handle.read(backendProvider);
  const std::optional<AuthUser> user = signedInUser(handle.read(currentUserProvider));
  if (!user || !backend || preferences->getString(ownerKey) != user->id)
    co_return;
  const std::shared_ptr<bool> alive = alive_;
  // After an await: whether this round may still touch the notifier and the queue.
  const auto current = [&] { return *alive && handle.mounted(); };

  for (VocabularyQueue queue = storedQueue(*preferences); !queue.empty();
       queue = storedQueue(*preferences)) {
    const VocabularyOperation head = queue.front();
    const QString kind = kindOf(head);
    const QString id = idOf(head);
    if (kind.isEmpty() || id.isEmpty()) {
      writeQueue(withoutOperation(std::move(queue), head), handle);
      continue;
    }
    if (kind != QLatin1String("add") && isLocalTermId(id)) {
      // Its add is gone (refused as a duplicate of nothing): nothing to change.
      logDebug(kTag, QStringLiteral("dropped a change of a term that never reached the backend"));
      writeQueue(withoutOperation(std::move(queue), head), handle);
      continue;
    }

    VocabularyOperation sending = head;
    if (kind == QLatin1String("add") && !wasSent(head)) {
      // Marked before it goes: from now on it can only be followed, not taken back.
      sending = markedSent(head);
      VocabularyQueue marked = std::move(queue);
      marked.front() = sending;
      writeQueue(marked, handle);
    }
    std::optional<VocabularyTerm> stored;
    bool duplicate = false;
    std::exception_ptr failure;
    try {
      if (kind == QLatin1String("add")) {
        stored = co_await backend->addTerm(termOf(head), flagOf(head, "neverTranslate"));
      } else if (kind == QLatin1String("never")) {
        co_await backend->setNeverTranslate(id, flagOf(head, "value"));
      } else {
        co_await backend->deleteTerm(id);
      }
    } catch (const DuplicateTermException&) {
      duplicate = true;
    } catch (const std::exception&) {
      failure = std::current_exception();
    }
    if (!current())
      co_return;
    if (failure && refusedForGood(failure)) {
      // Sent again it would be refused again, and hold up everything behind it: it leaves
      // the queue, and its term stays, marked as not saved. The changes of a term that the
      // backend never took go with its add.
      logWarn(kTag, QStringLiteral("dictionary change refused: ") + typeNameOf(failure));
      VocabularyQueue rest = withoutOperation(storedQueue(*preferences), sending);
      if (kind == QLatin1String("add"))
        rest = withoutTerm(std::move(rest), id);
      writeQueue(rest, handle);
      if (kind != QLatin1String("delete"))
        markNotSaved(id, true, handle);
      continue;
    }
    if (failure) {
      logWarn(kTag, QStringLiteral("dictionary not synced yet: ") + typeNameOf(failure));
      co_return;
    }

    if (duplicate) {
      // The backend has the term already (perhaps from this very add, its answer lost):
      // the local copy gives way to the backend's, and the changes queued behind it apply
      // to the backend's row.
      QList<VocabularyTerm> remote;
      try {
        remote = co_await backend->fetchVocabulary();
      } catch (const std::exception& error) {
        if (current())
          logWarn(kTag, QStringLiteral("dictionary not synced yet: ") + typeNameOf(error));
        co_return;
      }
      if (!current())
        co_return;
      const QString lowered = termOf(head).toLower();
      const auto found = std::find_if(remote.begin(), remote.end(), [&](const auto& each) {
        return each.term().toLower() == lowered;
      });
      VocabularyQueue rest = withoutOperation(storedQueue(*preferences), sending);
      if (found != remote.end()) {
        writeQueue(withTermId(std::move(rest), id, found->id()), handle);
        replaceId(id, found->id());
      } else {
        writeQueue(withoutTerm(std::move(rest), id), handle);
        QList<VocabularyTerm> terms = currentTerms({});
        terms.removeIf([&](const VocabularyTerm& each) { return each.id() == id; });
        commit(std::move(terms));
      }
      continue;
    }

    VocabularyQueue rest = withoutOperation(storedQueue(*preferences), sending);
    if (stored) {
      rest = withTermId(std::move(rest), id, stored->id());
      replaceId(id, stored->id());
    }
    writeQueue(rest, handle);
    // Saved now, as the list shows it.
    markNotSaved(id, false, handle);
  }

  QList<VocabularyTerm> remote;
  try {
    remote = co_await backend->fetchVocabulary();
  } catch (const std::exception&) {
    co_return;  // the local list stays as it is
  }
  // Changes made meanwhile are not in what was fetched; the next round shows them.
  if (!current() || !storedQueue(*preferences).empty())
    co_return;
  // Terms the backend refused stay in the list, in front, marked as not saved; marks of
  // terms that are gone go with them.
  const QStringList notSaved = storedNotSaved(*preferences);
  QList<VocabularyTerm> shown;
  for (const VocabularyTerm& term : currentTerms({})) {
    if (isLocalTermId(term.id()) && notSaved.contains(term.id()))
      shown << term;
  }
  shown << remote;
  QStringList kept;
  for (const VocabularyTerm& term : shown) {
    if (notSaved.contains(term.id()))
      kept << term.id();
  }
  if (kept != notSaved)
    writeNotSaved(kept, handle);
  commit(std::move(shown));
}

}  // namespace tavisor
