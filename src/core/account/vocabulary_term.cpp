/*
 * Moves dictionary terms in and out of two JSON shapes that differ in one key: "never_translate"
 * in a backend row, "neverTranslate" in the cached form. Both readers share the strict helpers
 * textAt and boolAt, but a bad row throws while a bad cached entry gives none.
 */
#include "core/account/vocabulary_term.h"

#include <async/failure.h>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

std::optional<QString> textAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  // A missing key and a value of another type look the same to the caller. An empty string counts
  // as present.
  if (it == object.end() || !it->is_string())
    return std::nullopt;
  return QString::fromStdString(it->get<std::string>());
}

std::optional<bool> boolAt(const Json& object, const char* key) {
  const auto it = object.find(key);
  // Only a JSON true or false is accepted; 0, 1 or "true" gives none.
  if (it == object.end() || !it->is_boolean())
    return std::nullopt;
  return it->get<bool>();
}

}  // namespace

VocabularyTerm::VocabularyTerm(QString id, QString term, bool neverTranslate)
    : id_(std::move(id)), term_(std::move(term)), neverTranslate_(neverTranslate) {}

VocabularyTerm VocabularyTerm::withId(QString id) const {
  // Builds a new term from the given id and copies of the other fields; this one stays unchanged.
  return VocabularyTerm(std::move(id), term_, neverTranslate_);
}

VocabularyTerm VocabularyTerm::withNeverTranslate(bool neverTranslate) const {
  return VocabularyTerm(id_, term_, neverTranslate);
}

VocabularyTerm VocabularyTerm::fromRow(const Json& row) {
  if (!row.is_object())
    throw FormatException(QStringLiteral("vocabulary row is not an object"));
  const auto id = textAt(row, "id");
  const auto term = textAt(row, "term");
  const auto neverTranslate = boolAt(row, "never_translate");
  // All three values are required, with no default for the flag. The term is taken as it came,
  // without trimming.
  if (!id || !term || !neverTranslate)
    throw FormatException(QStringLiteral("vocabulary row has a missing or mistyped value"));
  return VocabularyTerm(*id, *term, *neverTranslate);
}

Json VocabularyTerm::toJson() const {
  Json json = Json::object();
  json["id"] = id_.toStdString();
  json["term"] = term_.toStdString();
  // Must stay the key that fromJson looks up, or cached terms would no longer load.
  json["neverTranslate"] = neverTranslate_;
  return json;
}

std::optional<VocabularyTerm> VocabularyTerm::fromJson(const Json& json) {
  if (!json.is_object())
    return std::nullopt;
  const auto id = textAt(json, "id");
  const auto term = textAt(json, "term");
  const auto neverTranslate = boolAt(json, "neverTranslate");
  if (!id || !term || !neverTranslate)
    return std::nullopt;
  return VocabularyTerm(*id, *term, *neverTranslate);
}

size_t qHash(const VocabularyTerm& term, size_t seed) {
  return qHashMulti(seed, term.id(), term.term(), term.neverTranslate());
}

}  // namespace tavisor
