/*
 * Builds, inspects and rewrites the JSON queue of dictionary changes, and converts both that queue
 * and the term list to and from stored text. The functions keep no state: each takes its queue by
 * value and returns the changed one, so a caller must store the result. Reading goes through
 * kindOf, idOf, termOf and flagOf, which turn missing or mistyped fields into empty or false
 * instead of throwing. enqueueOperation rests on these readers and on the sent mark to decide
 * whether a new change cancels, edits or follows queued ones.
 */
#include "features/state/dictionary/vocabulary_queue.h"

#include <algorithm>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

// Exceptions are turned off, so malformed text gives a discarded value and missing text gives
// null. Neither is an array, which is the one check decodeQueue and decodeTerms need to fall back
// to empty.
Json parsed(const std::optional<QString>& text) {
  if (!text)
    return Json();
  return Json::parse(text->toStdString(), nullptr, false);
}

QString stringAt(const Json& object, const char* key) {
  if (!object.is_object())
    return QString();
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string())
    return QString();
  return QString::fromStdString(found->get<std::string>());
}

bool sameKindAndTerm(const Json& operation, const char* kind, const QString& id) {
  return kindOf(operation) == QLatin1String(kind) && idOf(operation) == id;
}

}  // namespace

VocabularyOperation addOperation(const QString& id, const QString& term, bool neverTranslate) {
  // nlohmann reads a list of pairs that each start with a string as an object, not as an array.
  return Json{{"op", "add"},
              {"id", id.toStdString()},
              {"term", term.toStdString()},
              {"neverTranslate", neverTranslate}};
}

VocabularyOperation neverOperation(const QString& id, bool value) {
  return Json{{"op", "never"}, {"id", id.toStdString()}, {"value", value}};
}

VocabularyOperation deleteOperation(const QString& id) {
  return Json{{"op", "delete"}, {"id", id.toStdString()}};
}

QString kindOf(const VocabularyOperation& operation) {
  const QString kind = stringAt(operation, "op");
  if (kind == QLatin1String("add") || kind == QLatin1String("never") ||
      kind == QLatin1String("delete")) {
    return kind;
  }
  return QString();
}

QString idOf(const VocabularyOperation& operation) {
  return stringAt(operation, "id");
}

QString termOf(const VocabularyOperation& operation) {
  return stringAt(operation, "term");
}

bool flagOf(const VocabularyOperation& operation, const char* key) {
  if (!operation.is_object())
    return false;
  const auto found = operation.find(key);
  return found != operation.end() && found->is_boolean() && found->get<bool>();
}

bool isLocalTermId(const QString& id) {
  return id.startsWith(QLatin1String("local-"));
}

// The mark is part of the JSON, so it survives encodeQueue and decodeQueue and still holds after a
// restart.
VocabularyOperation markedSent(VocabularyOperation add) {
  add["sent"] = true;
  return add;
}

bool wasSent(const VocabularyOperation& operation) {
  return flagOf(operation, "sent");
}

Enqueued enqueueOperation(VocabularyQueue queue, const VocabularyOperation& operation) {
  const QString kind = kindOf(operation);
  const QString id = idOf(operation);
  const auto add = std::find_if(queue.begin(), queue.end(), [&](const Json& queued) {
    return sameKindAndTerm(queued, "add", id);
  });
  // The end check must come first, since `add` may not be dereferenced when no add was found.
  const bool addUnsent = add != queue.end() && !wasSent(*add);
  // Example: with [add local-1, never local-1] and the add unsent, a delete of local-1 leaves [].
  // With the add sent, the delete is appended and flushed.
  if (kind == QLatin1String("delete") && isLocalTermId(id) && (add == queue.end() || addUnsent))
    return Enqueued{withoutTerm(std::move(queue), id), false};
  if (kind == QLatin1String("never")) {
    if (addUnsent) {
      (*add)["neverTranslate"] = flagOf(operation, "value");
      // The edited add keeps its place in the queue, and no flush is asked for.
      return Enqueued{std::move(queue), false};
    }
    // Only the latest value matters, so [never A true, never B true] plus never A false becomes
    // [never B true, never A false].
    Json kept = Json::array();
    for (Json& queued : queue) {
      if (!sameKindAndTerm(queued, "never", id))
        kept.push_back(std::move(queued));
    }
    queue = std::move(kept);
  }
  queue.push_back(operation);
  return Enqueued{std::move(queue), true};
}

// Equality covers the whole JSON value, so an add marked sent does not match the same add without
// the mark. Pass the operation as the queue holds it.
VocabularyQueue withoutOperation(VocabularyQueue queue, const VocabularyOperation& operation) {
  for (auto it = queue.begin(); it != queue.end(); ++it) {
    if (*it == operation) {
      // Erasing invalidates `it`, so the loop has to end here.
      queue.erase(it);
      break;
    }
  }
  return queue;
}

VocabularyQueue withoutTerm(VocabularyQueue queue, const QString& id) {
  Json kept = Json::array();
  for (Json& queued : queue) {
    if (idOf(queued) != id)
      kept.push_back(std::move(queued));
  }
  return kept;
}

// Used with a local id as `from`, this also changes how enqueueOperation treats the term: under an
// id without the "local-" prefix, a later delete is queued, not cancelled out.
VocabularyQueue withTermId(VocabularyQueue queue, const QString& from, const QString& to) {
  for (Json& queued : queue) {
    if (idOf(queued) == from)
      queued["id"] = to.toStdString();
  }
  return queue;
}

bool mentionsTerm(const VocabularyQueue& queue, const QString& id) {
  for (const Json& queued : queue) {
    if (idOf(queued) == id)
      return true;
  }
  return false;
}

QList<VocabularyTerm> termsTakenOver(const std::optional<QString>& previousOwner,
                                     QList<VocabularyTerm> terms) {
  // A stored but empty owner counts as nobody, the same as a missing one.
  if (previousOwner && !previousOwner->isEmpty())
    return {};
  return terms;
}

// Only the outer array is checked. Odd elements stay in the queue and read as having no kind or
// id.
VocabularyQueue decodeQueue(const std::optional<QString>& text) {
  Json queue = parsed(text);
  return queue.is_array() ? queue : Json::array();
}

QString encodeQueue(const VocabularyQueue& queue) {
  return QString::fromStdString(queue.dump());
}

QList<VocabularyTerm> decodeTerms(const std::optional<QString>& text) {
  const Json list = parsed(text);
  QList<VocabularyTerm> terms;
  if (!list.is_array())
    return terms;
  for (const Json& element : list) {
    const QString id = stringAt(element, "id");
    // The term is looked up directly because stringAt gives the same empty text for a missing term
    // and an empty one: an empty term is kept, an empty id is not.
    const auto term = element.is_object() ? element.find("term") : element.end();
    if (id.isEmpty() || term == element.end() || !term->is_string())
      continue;
    terms << VocabularyTerm(id, QString::fromStdString(term->get<std::string>()),
                            flagOf(element, "neverTranslate"));
  }
  return terms;
}

QString encodeTerms(const QList<VocabularyTerm>& terms) {
  Json list = Json::array();
  for (const VocabularyTerm& term : terms)
    list.push_back(term.toJson());
  return QString::fromStdString(list.dump());
}

}  // namespace tavisor
