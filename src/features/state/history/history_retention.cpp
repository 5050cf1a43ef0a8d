/*
 * Maps each retention choice to its stored name, label and keep time through one table, trims
 * entry lists by that choice, and reads and writes the setting. A stored value that names no
 * retention reads as never; historyRetentionUnreadable tells that case apart, so that
 * HistoryNotifier does not delete history for it.
 */
#include "features/state/history/history_retention.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>

#include <algorithm>

namespace tavisor {

namespace {

struct RetentionInfo {
  HistoryRetention value;
  const char* name;
  const char* label;
  int hours;  // 0: no limit of time
};

// The names are what set() stores and build() looks up, so renaming one makes settings saved under
// the old name unreadable. A month is 30 days, 720 hours.
constexpr RetentionInfo kInfo[] = {
    {HistoryRetention::never, "never", "Never", 0},
    {HistoryRetention::day, "day", "1 day", 24},
    {HistoryRetention::week, "week", "1 week", 7 * 24},
    {HistoryRetention::month, "month", "1 month", 30 * 24},
    {HistoryRetention::forever_, "forever", "Forever", 0},
};

const RetentionInfo& infoOf(HistoryRetention retention) {
  for (const RetentionInfo& info : kInfo) {
    if (info.value == retention)
      return info;
  }
  // A value outside the table is treated as the first row, so never has to stay first.
  return kInfo[0];
}

}  // namespace

QString nameOf(HistoryRetention retention) {
  return QString::fromLatin1(infoOf(retention).name);
}

QString labelOf(HistoryRetention retention) {
  return QString::fromLatin1(infoOf(retention).label);
}

std::optional<HistoryRetention> historyRetentionFromName(const QString& name) {
  for (const RetentionInfo& info : kInfo) {
    if (name == QLatin1String(info.name))
      return info.value;
  }
  return std::nullopt;
}

std::optional<std::chrono::hours> keepTimeOf(HistoryRetention retention) {
  const int hours = infoOf(retention).hours;
  if (hours == 0)
    return std::nullopt;
  return std::chrono::hours(hours);
}

QList<HistoryEntry> applyRetention(QList<HistoryEntry> entries, HistoryRetention retention,
                                   const QDateTime& now, qsizetype limit) {
  // Has to come before the keep time is asked for: never and forever both have none, and never
  // would otherwise keep everything.
  if (retention == HistoryRetention::never)
    return {};
  if (const auto keep = keepTimeOf(retention)) {
    const qint64 keepMs = std::chrono::duration_cast<std::chrono::milliseconds>(*keep).count();
    // For one day keepMs is 86,400,000, so an entry 86,400,001 ms old goes. An entry dated after
    // `now` has a negative age and stays.
    entries.removeIf([&](const HistoryEntry& entry) { return entry.at().msecsTo(now) > keepMs; });
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const HistoryEntry& a, const HistoryEntry& b) { return a.at() > b.at(); });
  // The list is sorted newest first by now, so the cut drops the oldest: of 1003 entries with a
  // limit of 1000, the last three go. A negative limit counts as 0.
  if (entries.size() > limit)
    entries.resize(std::max<qsizetype>(limit, 0));
  return entries;
}

bool historyRetentionUnreadable(const Preferences& preferences) {
  const auto stored = preferences.get(HistoryRetentionSetting::preferenceKey);
  if (!stored)
    return preferences.startedFromUnreadableFile();
  const QString* name = std::get_if<QString>(&*stored);
  return !name || !historyRetentionFromName(*name);
}

HistoryRetention HistoryRetentionSetting::build(Ref ref) {
  const auto stored = ref.watch(preferencesProvider)->getString(preferenceKey);
  if (!stored)
    return HistoryRetention::never;
  return historyRetentionFromName(*stored).value_or(HistoryRetention::never);
}

void HistoryRetentionSetting::set(HistoryRetention retention) {
  Preferences* preferences = ref().read(preferencesProvider);
  // The state changes before the write is started and does not wait for its result.
  setState(retention);
  unawaited(preferences->setString(preferenceKey, nameOf(retention)), QStringLiteral("history"));
}

}  // namespace tavisor
