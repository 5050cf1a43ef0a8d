#include "features/state/personalization/personalization_report.h"

#include <algorithm>

namespace tavisor {

namespace {

double clampedShare(qint64 count, double full) {
  return std::clamp(static_cast<double>(count) / full, 0.0, 1.0);
}

}  // namespace

Tone PersonalizationData::toneFor(AppCategory category) const {
  return tones.value(category, defaultTone(category));
}

std::optional<StyleProfile> PersonalizationData::profileFor(AppCategory category) const {
  const auto it = profiles.constFind(category);
  if (it == profiles.constEnd())
    return std::nullopt;
  return *it;
}

double categoryScore(AppCategory category, const PersonalizationData& data) {
  const auto profile = data.profileFor(category);
  const qint64 dictations = profile ? profile->dictations() : 0;
  const qint64 hits = profile ? profile->vocabularyHits() : 0;
  const double tone = data.tones.contains(category) ? 20.0 : 0.0;
  return 60.0 * clampedShare(dictations, 20.0) + tone + 20.0 * clampedShare(hits, 5.0);
}

std::optional<PersonalizationReport> personalizationReport(const PersonalizationData& data) {
  PersonalizationReport report;
  double weighted = 0;
  double dictations = 0;
  for (AppCategory category : scoredAppCategories()) {
    const double score = categoryScore(category, data);
    report.categories.append(PersonalizationCategory{score});
    const auto profile = data.profileFor(category);
    if (profile && profile->dictations() > 0) {
      weighted += score * static_cast<double>(profile->dictations());
      dictations += static_cast<double>(profile->dictations());
    }
  }
  if (dictations <= 0)
    return std::nullopt;
  report.overall = weighted / dictations;
  return report;
}

QStringList learnedHabits(const std::optional<StyleProfile>& profile) {
  QStringList habits;
  if (!profile || profile->dictations() < 5)
    return habits;
  const double dictations = static_cast<double>(profile->dictations());
  const double averageLength =
      profile->sentences() == 0
          ? 0.0
          : static_cast<double>(profile->words()) / static_cast<double>(profile->sentences());
  if (averageLength > 0 && averageLength <= 10) {
    habits << QStringLiteral("Short sentences");
  } else if (averageLength >= 20) {
    habits << QStringLiteral("Long, flowing sentences");
  }
  if (static_cast<double>(profile->greetings()) / dictations >= 0.6)
    habits << QStringLiteral("Opens with a greeting");
  if (static_cast<double>(profile->signoffs()) / dictations >= 0.6)
    habits << QStringLiteral("Closes with a sign-off");
  if (static_cast<double>(profile->lists()) / dictations >= 0.3)
    habits << QStringLiteral("Often dictates lists");
  return habits;
}

}  // namespace tavisor
