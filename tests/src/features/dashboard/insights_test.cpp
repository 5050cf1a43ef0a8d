// The dashboard's figures: counts, durations, streaks, heat levels, time saved and speed.

#include "features/state/dashboard/insights.h"

#include <QTimeZone>
#include <QtTest/QTest>

#include <cstdlib>
#include <ctime>

using namespace tavisor;
using namespace std::chrono_literals;

// Qt Test stores table cells by meta-type; these declarations let durations, lists of parts and
// optional counts serve as columns.
Q_DECLARE_METATYPE(std::chrono::milliseconds)
Q_DECLARE_METATYPE(QList<DurationPart>)
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Local time is a zone with daylight saving, so that calendar days and 24-hour steps part
// at its changes (last Sundays of March and October).
const bool kZoneSet = [] {
  // The variable must be in place before tzset reads it. As the initializer of a namespace-scope
  // constant this runs ahead of the tests, so the local times they build fall in this zone
  // whatever the machine is set to.
  qputenv("TZ", "Europe/Berlin");
  tzset();
  return true;
}();

QDate day(int y, int m, int d) {
  return QDate(y, m, d);
}

QDateTime localAt(QDate date, int hour, int minute = 0) {
  return QDateTime(date, QTime(hour, minute), Qt::LocalTime);
}

QSet<QDate> days(std::initializer_list<QDate> list) {
  return QSet<QDate>(list.begin(), list.end());
}

}  // namespace

class InsightsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(kZoneSet); }

  void counts_data() {
    QTest::addColumn<qint64>("n");
    QTest::addColumn<QString>("text");
    // Values are rounded with halves going up, and the unit is chosen after that: 999499 is 999K,
    // but 999500 would round to 1000K and so becomes 1M. A fraction of zero is dropped, as in 1K.
    // There is no unit above M, hence 2000M for two billion.
    const QList<std::pair<qint64, const char*>> rows{
        {0, "0"},           {999, "999"},        {1000, "1K"},          {1234, "1.2K"},
        {1250, "1.3K"},     {1249, "1.2K"},      {15000, "15K"},        {99999, "100K"},
        {150000, "150K"},   {999499, "999K"},    {999500, "1M"},        {999999, "1M"},
        {1000000, "1M"},    {1234567, "1.2M"},   {2450000, "2.5M"},     {2500000, "2.5M"},
        {99999999, "100M"}, {123456789, "123M"}, {2000000000, "2000M"},
    };
    for (const auto& [n, text] : rows)
      QTest::newRow(qPrintable(QString::number(n))) << n << QString::fromLatin1(text);
  }

  void counts() {
    QFETCH(qint64, n);
    QFETCH(QString, text);
    QCOMPARE(formatCount(n), text);
  }

  void durations_data() {
    QTest::addColumn<std::chrono::milliseconds>("duration");
    QTest::addColumn<QList<DurationPart>>("parts");
    // Time is cut down to whole minutes, not rounded: 59 min 59 s stays 59 min. A part of zero is
    // left out, as in 2 hr, unless nothing else remains, so zero reads 0 min.
    const auto min = [](qint64 n) { return DurationPart{n, QStringLiteral("min")}; };
    const auto hr = [](qint64 n) { return DurationPart{n, QStringLiteral("hr")}; };
    QTest::newRow("zero") << std::chrono::milliseconds(0s) << QList<DurationPart>{min(0)};
    QTest::newRow("59 s") << std::chrono::milliseconds(59s) << QList<DurationPart>{min(0)};
    QTest::newRow("59 min 59 s") << std::chrono::milliseconds(59min + 59s)
                                 << QList<DurationPart>{min(59)};
    QTest::newRow("2 hr") << std::chrono::milliseconds(2h) << QList<DurationPart>{hr(2)};
    QTest::newRow("2 hr 30 s") << std::chrono::milliseconds(2h + 30s) << QList<DurationPart>{hr(2)};
    QTest::newRow("90 min") << std::chrono::milliseconds(90min)
                            << QList<DurationPart>{hr(1), min(30)};
    // Hours do not roll over into days: 1565 minutes are 26 hr and 5 min.
    QTest::newRow("26 hr 5 min") << std::chrono::milliseconds(26h + 5min)
                                 << QList<DurationPart>{hr(26), min(5)};
  }

  void durations() {
    QFETCH(std::chrono::milliseconds, duration);
    QFETCH(QList<DurationPart>, parts);
    QCOMPARE(durationParts(duration), parts);
  }

  void streaks_data() {
    QTest::addColumn<QSet<QDate>>("active");
    QTest::addColumn<QDateTime>("today");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<qint64>("current");
    QTest::addColumn<qint64>("longest");
    // Count is the number of active days, longest the longest unbroken run, and current the run
    // that reaches today or yesterday.
    const QDate d = day(2026, 6, 10);
    const QDateTime noon = localAt(d, 12);
    QTest::newRow("none") << QSet<QDate>() << noon << qint64(0) << qint64(0) << qint64(0);
    // Today and yesterday form a run of 2. The day before them is missing, so the third active day
    // adds to the count but to neither run.
    QTest::newRow("today, yesterday, three days ago")
        << days({d, d.addDays(-1), d.addDays(-3)}) << noon << qint64(3) << qint64(2) << qint64(2);
    QTest::newRow("only the day before yesterday")
        << days({d.addDays(-2)}) << noon << qint64(1) << qint64(0) << qint64(1);
    // A today without activity does not break the streak yet: the run that ended yesterday is
    // still current. Only when yesterday is missing too, as in the row above, does it drop to 0.
    QTest::newRow("only yesterday")
        << days({d.addDays(-1)}) << noon << qint64(1) << qint64(1) << qint64(1);
    QTest::newRow("longest run in the past")
        << days({d, day(2026, 5, 1), day(2026, 5, 2), day(2026, 5, 3), day(2026, 5, 5)}) << noon
        << qint64(5) << qint64(1) << qint64(3);
    QTest::newRow("across the new year")
        << days({day(2025, 12, 30), day(2025, 12, 31), day(2026, 1, 1)})
        << localAt(day(2026, 1, 1), 9) << qint64(3) << qint64(3) << qint64(3);
    // Just after midnight on the day after the clocks went forward, 24 hours back would
    // skip the short day itself.
    QTest::newRow("spring forward")
        << days({day(2026, 3, 28), day(2026, 3, 29), day(2026, 3, 30)})
        << localAt(day(2026, 3, 30), 0, 30) << qint64(3) << qint64(3) << qint64(3);
    // Late on the long day, 24 hours back would land on the same day again.
    QTest::newRow("fall back") << days({day(2026, 10, 24), day(2026, 10, 25)})
                               << localAt(day(2026, 10, 25), 23, 30) << qint64(2) << qint64(2)
                               << qint64(2);
    // Today is taken as a local day: late evening in UTC is already tomorrow here.
    QTest::newRow("today given in UTC")
        << days({day(2026, 6, 11)}) << QDateTime(day(2026, 6, 10), QTime(23, 0), QTimeZone::utc())
        << qint64(1) << qint64(1) << qint64(1);
  }

  void streaks() {
    QFETCH(QSet<QDate>, active);
    QFETCH(QDateTime, today);
    QFETCH(qint64, count);
    QFETCH(qint64, current);
    QFETCH(qint64, longest);
    QCOMPARE(Streaks::fromDays(active, today), (Streaks{count, current, longest}));
  }

  void dayOfIsTheLocalDate() {
    // 22:30 UTC on the last Saturday of October is 00:30 of Sunday in summer time.
    QCOMPARE(dayOf(QDateTime(day(2026, 10, 24), QTime(22, 30), QTimeZone::utc())),
             day(2026, 10, 25));
    // On this day the clocks jump from 2:00 to 3:00, so 3:00 is the first moment after the gap and
    // must still belong to the same date.
    QCOMPARE(dayOf(localAt(day(2026, 3, 29), 3, 0)), day(2026, 3, 29));
  }

  // Each threshold belongs to the level above it: exactly 1, 5 and 15 minutes start levels 2, 3
  // and 4. Half a minute already gives level 1, and negative input falls to 0.
  void heatLevels_data() {
    QTest::addColumn<double>("minutes");
    QTest::addColumn<int>("level");
    QTest::newRow("0") << 0.0 << 0;
    QTest::newRow("negative") << -2.0 << 0;
    QTest::newRow("0.5") << 0.5 << 1;
    QTest::newRow("1") << 1.0 << 2;
    QTest::newRow("4.9") << 4.9 << 2;
    QTest::newRow("5") << 5.0 << 3;
    QTest::newRow("14.99") << 14.99 << 3;
    QTest::newRow("15") << 15.0 << 4;
    QTest::newRow("600") << 600.0 << 4;
  }

  void heatLevels() {
    QFETCH(double, minutes);
    QFETCH(int, level);
    QCOMPARE(Insights::heatLevel(minutes), level);
  }

  // The saving is the time the words would take at 40 a minute, 1500 ms each, less the audio: 400
  // words are 600 s, and minus 300 s that leaves 5 min. It stops at 0, as for 40 words, which are
  // 60 s against 120 s of audio. The speed needs both words and audio; if one of them is zero it
  // is empty rather than 0.
  void savedTimeAndSpeed_data() {
    QTest::addColumn<qint64>("words");
    QTest::addColumn<double>("audioSeconds");
    QTest::addColumn<std::chrono::milliseconds>("saved");
    QTest::addColumn<std::optional<qint64>>("wpm");
    QTest::newRow("400 words in 5 min")
        << qint64(400) << 300.0 << std::chrono::milliseconds(5min) << std::optional<qint64>(80);
    QTest::newRow("40 words in 2 min")
        << qint64(40) << 120.0 << std::chrono::milliseconds(0) << std::optional<qint64>(20);
    QTest::newRow("no audio") << qint64(100) << 0.0 << std::chrono::milliseconds(150s)
                              << std::optional<qint64>();
    QTest::newRow("audio without words")
        << qint64(0) << 60.0 << std::chrono::milliseconds(0) << std::optional<qint64>();
    // 2062.5 ms of audio count as 2063 (halves away from zero): 10500 - 2063 ms saved,
    // 7 words in 0.03438 min are 203.6 WPM.
    QTest::newRow("fractions") << qint64(7) << 2.0625 << std::chrono::milliseconds(8437)
                               << std::optional<qint64>(204);
  }

  void savedTimeAndSpeed() {
    QFETCH(qint64, words);
    QFETCH(double, audioSeconds);
    QFETCH(std::chrono::milliseconds, saved);
    QFETCH(std::optional<qint64>, wpm);
    const Insights insights =
        Insights::fromActivity({DayActivity{day(2026, 6, 10), audioSeconds, words}});
    QCOMPARE(insights.timeSaved(), saved);
    QCOMPARE(insights.averageWpm(), wpm);
  }

  void fromActivity() {
    const Insights insights = Insights::fromActivity({
        DayActivity{day(2026, 6, 8), 90.0, 120},
        DayActivity{day(2026, 6, 9), 0.0, 0},    // a day in the list, but not an active one
        DayActivity{day(2026, 6, 8), 30.0, 40},  // the same day again replaces the minutes
        DayActivity{day(2026, 6, 10), 0.0004, 1},
    });
    // The repeated day still counts in full in the totals: 120 + 0 + 40 + 1 words, and 90 + 30 +
    // 0.0004 s of audio, which is 120000.4 ms and rounds to 120000.
    QCOMPARE(insights.words, qint64(161));
    QCOMPARE(insights.dictationTime, std::chrono::milliseconds(120000));
    QCOMPARE(insights.minutesByDay.keys(),
             (QList<QDate>{day(2026, 6, 8), day(2026, 6, 9), day(2026, 6, 10)}));
    // The last entry for 8 June wins: its 30 s are 0.5 minutes, where the sum of both would be 2.
    QCOMPARE(insights.minutesByDay.value(day(2026, 6, 8)), 0.5);
    // 0.0004 s are enough to make 10 June active although they round to 0 ms, so activity is not
    // judged by the rounded time.
    QCOMPARE(insights.activeDays(), days({day(2026, 6, 8), day(2026, 6, 10)}));
    QCOMPARE(Insights::heatLevel(insights.minutesByDay.value(day(2026, 6, 9))), 0);
    // The inactive 9 June lies between the two active days, so today's run is 1 and so is the
    // longest.
    QCOMPARE(insights.streaks(localAt(day(2026, 6, 10), 8)), (Streaks{2, 1, 1}));
    QCOMPARE(Insights::fromActivity({}), Insights());
  }
};

QTEST_GUILESS_MAIN(InsightsTest)
#include "insights_test.moc"
