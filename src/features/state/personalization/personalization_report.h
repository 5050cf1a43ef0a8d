#pragma once

#include "core/account/app_category.h"
#include "core/account/style_profile.h"

#include <QList>
#include <QMap>
#include <QStringList>

#include <optional>

namespace tavisor {

// What personalization knows of the user: the tones chosen per category (a category
// without one has its default tone) and what the backend learned per category.
struct PersonalizationData {
  QMap<AppCategory, Tone> tones;
  QMap<AppCategory, StyleProfile> profiles;

  // The chosen tone of `category`, else its default tone.
  Tone toneFor(AppCategory category) const;
  // The learned profile of `category`, if any.
  std::optional<StyleProfile> profileFor(AppCategory category) const;

  bool operator==(const PersonalizationData&) const = default;
};

// How well one scored category is personalised, 0 to 100.
struct PersonalizationCategory {
  double score = 0;

  bool operator==(const PersonalizationCategory&) const = default;
};

// The overall score, 0 to 100, and the score of each of the five scored categories in
// their fixed order (messaging, email, documents, code, ai).
struct PersonalizationReport {
  double overall = 0;
  QList<PersonalizationCategory> categories;

  bool operator==(const PersonalizationReport&) const = default;
};

// 60 for 20 dictations or more (in proportion below), 20 for a chosen tone, 20 for five
// uses of dictionary terms or more (in proportion below).
double categoryScore(AppCategory category, const PersonalizationData& data);

// None until some scored category has a dictation. The overall score is the average of the
// used categories' scores weighted by their dictations; every scored category has its
// score, used or not.
std::optional<PersonalizationReport> personalizationReport(const PersonalizationData& data);

// The habits worth showing once a category has at least 5 dictations: sentence length,
// greetings, sign-offs and lists, in that order.
QStringList learnedHabits(const std::optional<StyleProfile>& profile);

}  // namespace tavisor
