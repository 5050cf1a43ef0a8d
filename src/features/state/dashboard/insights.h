#pragma once

#include "core/backend/tavisor_backend.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

namespace tavisor {

// The local calendar day of a time (converted to local time first). Days are calendar
// dates, so stepping from one to the next is a calendar step, never 24 hours, and a day
// across a daylight-saving change is still one day.
QDate dayOf(const QDateTime& time);

// Days of activity in a row: how many days were active at all, the run that reaches today
// (or yesterday: a streak is not broken before the day is over) and the longest run.
struct Streaks {
  qint64 activeDayCount = 0;
  qint64 current = 0;
  qint64 longest = 0;

  // `today` is read as its local calendar day.
  static Streaks fromDays(const QSet<QDate>& days, const QDateTime& today);

  bool operator==(const Streaks&) const = default;
};

// The figures of the dashboard, from the backend's activity per day.
struct Insights {
  qint64 words = 0;
  std::chrono::milliseconds dictationTime{0};
  // Minutes of audio per local calendar day; a later row of the same day replaces an
  // earlier one.
  QMap<QDate, double> minutesByDay;

  static Insights fromActivity(const QList<DayActivity>& activity);

  // The days with more than 0 minutes.
  QSet<QDate> activeDays() const;
  Streaks streaks(const QDateTime& today) const;
  // Typing the words at 40 words per minute, less the time spent dictating them; never
  // below zero.
  std::chrono::milliseconds timeSaved() const;
  // Words per minute of audio; none without audio or words.
  std::optional<qint64> averageWpm() const;
  // 0 for no minutes, then 1 below 1 minute, 2 below 5, 3 below 15 and 4 from 15 on.
  static int heatLevel(double minutes);

  bool operator==(const Insights&) const = default;
};

// Compact text of a count: 999, 1.2K, 15K, 999K, 1M, 2.5M, 123M. Halves round away from
// zero, in the decimal as in whole numbers.
QString formatCount(qint64 n);

// A duration in whole hours and minutes, seconds dropped: [(0, "min")], [(2, "hr")],
// [(1, "hr"), (30, "min")].
struct DurationPart {
  qint64 number = 0;
  QString unit;  // "hr" or "min"

  bool operator==(const DurationPart&) const = default;
};
QList<DurationPart> durationParts(std::chrono::milliseconds duration);

}  // namespace tavisor
