#pragma once

#include "core/account/vocabulary_term.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

// The queue of dictionary changes that wait for the backend, and how a new change joins it.
// An operation is a JSON object: {"op": "add", "id", "term", "neverTranslate"},
// {"op": "never", "id", "value"} or {"op": "delete", "id"}; the queue is a JSON array of
// them, oldest first.

namespace tavisor {

using VocabularyOperation = nlohmann::ordered_json;
using VocabularyQueue = nlohmann::ordered_json;

VocabularyOperation addOperation(const QString& id, const QString& term, bool neverTranslate);
VocabularyOperation neverOperation(const QString& id, bool value);
VocabularyOperation deleteOperation(const QString& id);

// "add", "never", "delete", or empty for anything else.
QString kindOf(const VocabularyOperation& operation);
// The term id an operation is about; empty when it has none.
QString idOf(const VocabularyOperation& operation);
// The term of an add; empty when it has none.
QString termOf(const VocabularyOperation& operation);
// A flag of an operation ("neverTranslate", "value"); missing or not a bool reads as false.
bool flagOf(const VocabularyOperation& operation, const char* key);

// A term the backend has not confirmed yet: its id starts with "local-".
bool isLocalTermId(const QString& id);

// What joining the queue gave: the new queue, and whether a flush should send it.
struct Enqueued {
  VocabularyQueue queue;
  bool flush = false;
};

// An add as it is kept once a flush has sent it: the backend may have stored the term even
// when no answer came back, so the add can no longer be taken back or changed.
VocabularyOperation markedSent(VocabularyOperation add);
bool wasSent(const VocabularyOperation& operation);

// Joins `operation` to `queue`:
//  - a delete of a local term drops every queued operation of that term and sends nothing,
//    unless the term's add was sent already: then the delete waits behind it;
//  - a "never" of a term whose add is still queued, unsent, changes that add; otherwise it
//    takes the place of the term's earlier "never" operations, at the end;
//  - anything else goes at the end.
Enqueued enqueueOperation(VocabularyQueue queue, const VocabularyOperation& operation);

// The queue without its first operation equal to `operation`.
VocabularyQueue withoutOperation(VocabularyQueue queue, const VocabularyOperation& operation);
// The queue without any operation about `id`.
VocabularyQueue withoutTerm(VocabularyQueue queue, const QString& id);
// The queue with every operation about `from` now about `to`.
VocabularyQueue withTermId(VocabularyQueue queue, const QString& from, const QString& to);
bool mentionsTerm(const VocabularyQueue& queue, const QString& id);

// What a user who signs in takes over of the stored list, given its owner so far: all of it
// when nobody owned it (terms added before anyone signed in here join the account), nothing
// of another user's, whose terms are neither shown to nor added for someone else.
QList<VocabularyTerm> termsTakenOver(const std::optional<QString>& previousOwner,
                                     QList<VocabularyTerm> terms);

// The stored queue; missing or undecodable text is the empty queue.
VocabularyQueue decodeQueue(const std::optional<QString>& text);
QString encodeQueue(const VocabularyQueue& queue);

// The stored list; missing or undecodable text is the empty list, an element that is not a
// term is left out, and a missing "neverTranslate" reads as false.
QList<VocabularyTerm> decodeTerms(const std::optional<QString>& text);
QString encodeTerms(const QList<VocabularyTerm>& terms);

}  // namespace tavisor
