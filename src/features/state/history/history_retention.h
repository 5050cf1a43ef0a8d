#pragma once

#include "core/preferences_provider.h"
#include "features/state/history/history_entry.h"

#include <state/notifier.h>

#include <QDateTime>
#include <QList>
#include <QString>

#include <chrono>
#include <optional>

namespace tavisor {

// How long dictations stay in the history, in the order the history page offers them.
// (`forever_`: Qt takes `forever` for a macro.)
enum class HistoryRetention { never, day, week, month, forever_ };

inline constexpr HistoryRetention kHistoryRetentions[] = {
    HistoryRetention::never, HistoryRetention::day, HistoryRetention::week, HistoryRetention::month,
    HistoryRetention::forever_};

// The most entries the history keeps.
inline constexpr qsizetype kHistoryLimit = 1000;

QString nameOf(HistoryRetention retention);   // "never", "day", ...
QString labelOf(HistoryRetention retention);  // "Never", "1 day", ...
// None for any other text.
std::optional<HistoryRetention> historyRetentionFromName(const QString& name);
// How long an entry stays: none for never (nothing is kept) and for forever (no limit).
std::optional<std::chrono::hours> keepTimeOf(HistoryRetention retention);

// The entries that the retention still allows at `now`, newest first (entries of the same
// time keep their order), at most `limit` of them. An entry exactly as old as the keep time
// stays.
QList<HistoryEntry> applyRetention(QList<HistoryEntry> entries, HistoryRetention retention,
                                   const QDateTime& now, qsizetype limit = kHistoryLimit);

// The keep-history setting; "Never" unless the user chose otherwise.
// Whether the stored setting is no choice of the user's: a value of another type or a name
// of no retention, or none left because the preferences file could not be read. It reads as
// never, but nothing is deleted for it.
bool historyRetentionUnreadable(const Preferences& preferences);

class HistoryRetentionSetting : public Notifier<HistoryRetention> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.historyRetention");

  HistoryRetention build(Ref ref) override;

  // Changes the state at once; the store is written in the background.
  void set(HistoryRetention retention);
};

inline const NotifierProvider<HistoryRetentionSetting> historyRetentionProvider(
    QStringLiteral("historyRetentionProvider"));

}  // namespace tavisor
