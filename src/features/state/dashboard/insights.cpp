/*
 * Turns the backend's activity rows into the dashboard's figures and their display text. The rows
 * are first folded into totals and a map of minutes per day; streaks, time saved and words per
 * minute are then derived from those on request, without being stored. The formatting functions at
 * the end work on plain numbers and keep no state.
 */
#include "features/state/dashboard/insights.h"

#include <algorithm>
#include <cmath>

namespace tavisor {

namespace {

constexpr qint64 kMillisPerMinute = 60000;
constexpr qint64 kMillisPerHour = 3600000;

// A count scaled down by `unit` (1000 or 1,000,000) with its suffix: whole from 100 up,
// otherwise with one decimal, a trailing ".0" dropped. Integer arithmetic keeps the
// halves exact (and never overflows near the largest count).
qint64 roundedDivision(qint64 n, qint64 divisor) {
  // Rounds a half up for counts from zero on: 1250 by 100 is 12, remainder 50, and 50 * 2 reaches
  // 100, so 13. Adding half the divisor to n first could overflow.
  return n / divisor + ((n % divisor) * 2 >= divisor ? 1 : 0);
}

QString scaled(qint64 n, qint64 unit, QChar suffix) {
  if (n >= 100 * unit)
    return QString::number(roundedDivision(n, unit)) + suffix;
  // Counted in tenths of the unit, so 1250 with unit 1000 gives 13 and reads "1.3K", while 2000
  // gives 20 and reads "2K".
  const qint64 tenths = roundedDivision(n, unit / 10);
  QString text = QString::number(tenths / 10);
  if (tenths % 10 != 0)
    text += QLatin1Char('.') + QString::number(tenths % 10);
  return text + suffix;
}

}  // namespace

QDate dayOf(const QDateTime& time) {
  return time.toLocalTime().date();
}

Streaks Streaks::fromDays(const QSet<QDate>& days, const QDateTime& today) {
  Streaks streaks;
  if (days.isEmpty())
    return streaks;
  streaks.activeDayCount = days.size();

  QList<QDate> sorted(days.begin(), days.end());
  std::sort(sorted.begin(), sorted.end());
  qint64 run = 1;
  streaks.longest = 1;
  for (qsizetype i = 1; i < sorted.size(); ++i) {
    // The days come from a set, so neighbours never repeat; a gap starts a new run of 1.
    run = sorted[i - 1].addDays(1) == sorted[i] ? run + 1 : 1;
    streaks.longest = std::max(streaks.longest, run);
  }

  QDate day = dayOf(today);
  // With Monday and Tuesday active and today an inactive Wednesday, counting starts at Tuesday and
  // gives 2. If yesterday is inactive too, the loop below never runs and the current streak is 0.
  if (!days.contains(day))
    day = day.addDays(-1);
  while (days.contains(day)) {
    ++streaks.current;
    day = day.addDays(-1);
  }
  return streaks;
}

Insights Insights::fromActivity(const QList<DayActivity>& activity) {
  Insights insights;
  double seconds = 0;
  for (const DayActivity& day : activity) {
    insights.words += day.wordCount;
    seconds += day.audioSeconds;
    insights.minutesByDay.insert(day.day, day.audioSeconds / 60.0);
  }
  // Rounded once on the sum, so fractions of a millisecond do not add up row by row.
  insights.dictationTime = std::chrono::milliseconds(std::llround(seconds * 1000.0));
  return insights;
}

QSet<QDate> Insights::activeDays() const {
  QSet<QDate> days;
  for (auto it = minutesByDay.constBegin(); it != minutesByDay.constEnd(); ++it) {
    if (it.value() > 0)
      days.insert(it.key());
  }
  return days;
}

Streaks Insights::streaks(const QDateTime& today) const {
  return Streaks::fromDays(activeDays(), today);
}

std::chrono::milliseconds Insights::timeSaved() const {
  // For example, 400 words take 10 minutes to type; dictated in 4, they save 6.
  const double typing = static_cast<double>(words) / 40.0 * static_cast<double>(kMillisPerMinute);
  const double saved = typing - static_cast<double>(dictationTime.count());
  if (!(saved > 0))
    return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::llround(saved));
}

std::optional<qint64> Insights::averageWpm() const {
  const double minutes =
      static_cast<double>(dictationTime.count()) / static_cast<double>(kMillisPerMinute);
  if (!(minutes > 0) || words == 0)
    return std::nullopt;
  return std::llround(static_cast<double>(words) / minutes);
}

int Insights::heatLevel(double minutes) {
  if (!(minutes > 0))
    return 0;
  int level = 1;
  // Each threshold reached adds a level: 5 minutes passes 1 and 5, giving 3.
  for (double threshold : {1.0, 5.0, 15.0}) {
    if (minutes >= threshold)
      ++level;
  }
  return level;
}

QString formatCount(qint64 n) {
  // From 999500 on, rounding to thousands would give "1000K", so the count moves to millions and
  // reads "1M". The first test also keeps n + 500 from overflowing.
  if (n >= 1000000 || (n >= 0 && (n + 500) / 1000 >= 1000))
    return scaled(n, 1000000, QLatin1Char('M'));
  if (n < 1000)
    return QString::number(n);
  return scaled(n, 1000, QLatin1Char('K'));
}

QList<DurationPart> durationParts(std::chrono::milliseconds duration) {
  const qint64 hours = duration.count() / kMillisPerHour;
  // Whole minutes less those in the hours: 5,400,000 ms is 90 minutes and 1 hour, leaving 30.
  const qint64 minutes = duration.count() / kMillisPerMinute - 60 * hours;
  if (hours == 0)
    return {DurationPart{minutes, QStringLiteral("min")}};
  if (minutes == 0)
    return {DurationPart{hours, QStringLiteral("hr")}};
  return {DurationPart{hours, QStringLiteral("hr")}, DurationPart{minutes, QStringLiteral("min")}};
}

}  // namespace tavisor
