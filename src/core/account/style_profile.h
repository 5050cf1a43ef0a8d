#pragma once

#include "core/account/app_category.h"

#include <QHashFunctions>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// What the backend has learned of how the user writes in one category of application.
class StyleProfile {
 public:
  StyleProfile() = default;
  StyleProfile(AppCategory category, qint64 dictations, qint64 words, qint64 sentences,
               qint64 greetings, qint64 signoffs, qint64 lists, qint64 vocabularyHits);

  AppCategory category() const { return category_; }
  qint64 dictations() const { return dictations_; }  // dictations learned from
  qint64 words() const { return words_; }
  qint64 sentences() const { return sentences_; }
  qint64 greetings() const { return greetings_; }  // dictations that opened with a greeting
  qint64 signoffs() const { return signoffs_; }    // dictations that closed with a sign-off
  qint64 lists() const { return lists_; }          // dictations that held a list
  qint64 vocabularyHits() const { return vocabularyHits_; }

  // A row of "style_profiles". None when the row is not an object, its category is missing
  // or unknown, or a counter is not a number; a missing (or null) counter reads as 0 and a
  // fractional one is truncated.
  static std::optional<StyleProfile> fromRow(const nlohmann::ordered_json& row);
  // "category" and the seven counters, in the table's order.
  nlohmann::ordered_json toRow() const;

  bool operator==(const StyleProfile&) const = default;

 private:
  AppCategory category_ = AppCategory::other;
  qint64 dictations_ = 0;
  qint64 words_ = 0;
  qint64 sentences_ = 0;
  qint64 greetings_ = 0;
  qint64 signoffs_ = 0;
  qint64 lists_ = 0;
  qint64 vocabularyHits_ = 0;
};

size_t qHash(const StyleProfile& profile, size_t seed = 0);

}  // namespace tavisor
