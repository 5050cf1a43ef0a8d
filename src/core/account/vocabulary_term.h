#pragma once

#include <QHashFunctions>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// One term of the personal dictionary. `id` is the backend row's id, or a local id while the
// backend has not confirmed the term yet; `term` is the word as typed, trimmed.
class VocabularyTerm {
 public:
  VocabularyTerm() = default;
  VocabularyTerm(QString id, QString term, bool neverTranslate);

  const QString& id() const { return id_; }
  const QString& term() const { return term_; }
  bool neverTranslate() const { return neverTranslate_; }

  VocabularyTerm withId(QString id) const;
  VocabularyTerm withNeverTranslate(bool neverTranslate) const;

  // A row of "vocabulary" ("id", "term", "never_translate"). Fails with FormatException when
  // the row is not an object or a value is missing or of the wrong kind.
  static VocabularyTerm fromRow(const nlohmann::ordered_json& row);

  // The cached form {"id", "term", "neverTranslate"}.
  nlohmann::ordered_json toJson() const;
  // None for anything but an object with text "id" and "term" and a bool "neverTranslate".
  static std::optional<VocabularyTerm> fromJson(const nlohmann::ordered_json& json);

  bool operator==(const VocabularyTerm&) const = default;

 private:
  QString id_;
  QString term_;
  bool neverTranslate_ = false;
};

size_t qHash(const VocabularyTerm& term, size_t seed = 0);

}  // namespace tavisor
