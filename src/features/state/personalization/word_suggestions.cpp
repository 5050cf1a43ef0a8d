#include "features/state/personalization/word_suggestions.h"

#include "core/logging.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/dictionary/vocabulary.h"
#include "features/state/personalization/candidate_terms.h"

#include <async/unawaited.h>
#include <nlohmann/json.hpp>

#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

// Counts by term, in order of last sighting: the least recently seen first.
using TermCounts = QList<std::pair<QString, qint64>>;

std::optional<qint64> countOf(const Json& value) {
  if (value.is_number_integer())
    return value.get<qint64>();
  if (value.is_number_unsigned())
    return static_cast<qint64>(
        std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()));
  if (value.is_number_float()) {
    constexpr double limit = 9.2e18;  // inside qint64 either way
    return static_cast<qint64>(std::clamp(std::trunc(value.get<double>()), -limit, limit));
  }
  return std::nullopt;
}

// Anything but a JSON object of numbers counts as nothing learned.
TermCounts readCounts(const Preferences& preferences) {
  const auto text = preferences.getString(WordSuggestions::countsKey);
  if (!text)
    return {};
  const Json json = Json::parse(text->toStdString(), nullptr, false);
  if (!json.is_object())
    return {};
  TermCounts counts;
  for (const auto& [term, value] : json.items()) {
    const auto count = countOf(value);
    if (!count)
      return {};
    counts.append({QString::fromStdString(term), *count});
  }
  return counts;
}

QString encodeCounts(const TermCounts& counts) {
  Json json = Json::object();
  for (const auto& [term, count] : counts)
    json[term.toStdString()] = count;
  return QString::fromStdString(json.dump());
}

QStringList readDismissed(const Preferences& preferences) {
  return preferences.getStringList(WordSuggestions::dismissedKey).value_or(QStringList());
}

// The dictionary's terms, lowered; none while it is not loaded.
QSet<QString> knownTerms(const AsyncValue<QList<VocabularyTerm>>& vocabulary) {
  QSet<QString> known;
  if (vocabulary.hasValue()) {
    for (const VocabularyTerm& term : vocabulary.value())
      known.insert(term.term().toLower());
  }
  return known;
}

// Most often seen first; among equals, the most recently seen first.
QList<WordSuggestion> visibleSuggestions(bool enabled, const TermCounts& counts,
                                         const QSet<QString>& known, const QStringList& dismissed) {
  QList<WordSuggestion> shown;
  if (!enabled)
    return shown;
  const QSet<QString> hidden(dismissed.begin(), dismissed.end());
  for (auto it = counts.crbegin(); it != counts.crend(); ++it) {
    const QString lowered = it->first.toLower();
    if (it->second >= WordSuggestions::kShownFrom && !known.contains(lowered) &&
        !hidden.contains(lowered)) {
      shown.append(WordSuggestion{it->first, it->second});
    }
  }
  std::stable_sort(shown.begin(), shown.end(),
                   [](const auto& a, const auto& b) { return a.count > b.count; });
  return shown;
}

qint64 takeCount(TermCounts& counts, const QString& term) {
  for (qsizetype i = 0; i < counts.size(); ++i) {
    if (counts[i].first == term) {
      const qint64 count = counts[i].second;
      counts.removeAt(i);
      return count;
    }
  }
  return 0;
}

// Another user's counts and dismissals are forgotten, in memory at once, before this user's
// are read or counted.
void forgetAnotherUsers(Preferences& preferences, const std::optional<QString>& userId) {
  if (!userId || preferences.getString(WordSuggestions::ownerKey) == userId)
    return;
  const QString tag = QStringLiteral("personalization");
  unawaited(preferences.remove(WordSuggestions::countsKey), tag);
  unawaited(preferences.remove(WordSuggestions::dismissedKey), tag);
  unawaited(preferences.setString(WordSuggestions::ownerKey, *userId), tag);
}

// The store changes in memory at once; the file is written after. A refused write fails the
// operation that asked for it.
QCoro::Task<void> whenStored(std::vector<QCoro::Task<bool>> writes) {
  bool stored = true;
  for (auto& write : writes)
    stored = (co_await std::move(write)) && stored;
  if (!stored)
    throw SuggestionsNotStoredException(QStringLiteral("the suggestions could not be stored"));
}

}  // namespace

bool WordSuggestionsEnabled::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(preferenceKey).value_or(true);
}

QCoro::Task<void> WordSuggestionsEnabled::set(bool on) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  std::vector<QCoro::Task<bool>> writes;
  writes.push_back(preferences->setBool(preferenceKey, on));
  std::optional<QCoro::Task<void>> cleared;
  if (!on)
    cleared.emplace(handle.notifier(wordSuggestionsProvider).clear());
  setState(on);
  if (cleared)
    co_await std::move(*cleared);
  co_await whenStored(std::move(writes));
}

WordSuggestions::WordSuggestions() : alive_(std::make_shared<bool>(true)) {}

WordSuggestions::~WordSuggestions() {
  *alive_ = false;
}

QList<WordSuggestion> WordSuggestions::build(Ref ref) {
  const bool enabled = ref.watch(wordSuggestionsEnabledProvider);
  const auto vocabulary = ref.watch(vocabularyProvider);
  Preferences& preferences = *ref.watch(preferencesProvider);
  forgetAnotherUsers(preferences, ref.watch(signedInUserIdProvider));
  return visibleSuggestions(enabled, readCounts(preferences), knownTerms(vocabulary),
                            readDismissed(preferences));
}

QList<WordSuggestion> WordSuggestions::visibleNow() const {
  const Ref handle = ref();
  const Preferences& preferences = *handle.read(preferencesProvider);
  return visibleSuggestions(handle.read(wordSuggestionsEnabledProvider), readCounts(preferences),
                            knownTerms(handle.read(vocabularyProvider)),
                            readDismissed(preferences));
}

QCoro::Task<void> WordSuggestions::observe(QString text) {
  const Ref handle = ref();
  if (!handle.read(wordSuggestionsEnabledProvider))
    co_return;
  QStringList candidates = candidateTerms(text);
  candidates.removeDuplicates();
  if (candidates.isEmpty())
    co_return;
  Preferences* preferences = handle.read(preferencesProvider);
  forgetAnotherUsers(*preferences, handle.read(signedInUserIdProvider));
  TermCounts counts = readCounts(*preferences);
  const QSet<QString> known = knownTerms(handle.read(vocabularyProvider));
  for (const QString& term : std::as_const(candidates)) {
    if (known.contains(term.toLower()))
      continue;
    const qint64 seen = takeCount(counts, term);
    counts.append({term, seen + 1});
  }
  while (counts.size() > kMaxTerms)
    counts.removeFirst();
  std::vector<QCoro::Task<bool>> writes;
  writes.push_back(preferences->setString(countsKey, encodeCounts(counts)));
  setState(visibleNow());
  co_await whenStored(std::move(writes));
}

QCoro::Task<void> WordSuggestions::accept(QString word) {
  const Ref handle = ref();
  const std::shared_ptr<bool> alive = alive_;
  co_await handle.notifier(vocabularyProvider).add(word);
  if (!*alive)
    co_return;
  Preferences* preferences = ref().read(preferencesProvider);
  TermCounts counts = readCounts(*preferences);
  takeCount(counts, word);
  std::vector<QCoro::Task<bool>> writes;
  writes.push_back(preferences->setString(countsKey, encodeCounts(counts)));
  setState(visibleNow());
  co_await whenStored(std::move(writes));
}

QCoro::Task<void> WordSuggestions::dismiss(QString word) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  std::vector<QCoro::Task<bool>> writes;
  QStringList dismissed = readDismissed(*preferences);
  const QString lowered = word.toLower();
  if (!dismissed.contains(lowered)) {
    dismissed.append(lowered);
    writes.push_back(preferences->setStringList(dismissedKey, dismissed));
  }
  TermCounts counts = readCounts(*preferences);
  takeCount(counts, word);
  writes.push_back(preferences->setString(countsKey, encodeCounts(counts)));
  setState(visibleNow());
  co_await whenStored(std::move(writes));
}

QCoro::Task<void> WordSuggestions::clear() {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  std::vector<QCoro::Task<bool>> writes;
  writes.push_back(preferences->remove(countsKey));
  writes.push_back(preferences->remove(dismissedKey));
  setState(visibleNow());
  logInfo(QStringLiteral("personalization"), QStringLiteral("dictionary suggestions cleared"));
  co_await whenStored(std::move(writes));
}

}  // namespace tavisor
