/*
 * Checks the activity heatmap twice over: as plain data from the functions that choose the weeks,
 * the start day and the cells, and as pixels of the widget painted into an image. The layout tests
 * look cells up by date and compare their place, kind, level and month label. The painting tests
 * work out the cells again beside the widget and sample the image at their centres, so both must
 * get the same minutes, today, start day and number of weeks. Dates are fixed, which keeps
 * weekdays and month borders the same on every run.
 */
#include "features/pages/dashboard/activity_heatmap.h"

#include "app/locale.h"
#include "support/contrast.h"

#include <QDir>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

using Kind = HeatmapCell::Kind;

Insights withMinutes(QMap<QDate, double> minutes) {
  Insights insights;
  insights.minutesByDay = std::move(minutes);
  return insights;
}

// The result points into the list passed in, so the caller must keep that list in a variable. A
// day outside the weeks drawn aborts the whole test program, as there is no cell to return.
const HeatmapCell& cellOf(const QList<HeatmapCell>& cells, const QDate& day) {
  for (const HeatmapCell& cell : cells) {
    if (cell.day == day)
      return cell;
  }
  qFatal("day not drawn");
}

// The palette goes on the root, the map's parent, before painting. Only DrawChildren is passed, so
// the widget's background is left out and the card colour filled in beforehand shows wherever the
// map paints nothing. The resize also settles how many weeks fit, so read map.weeks() after this
// call.
QImage renderHeatmap(ActivityHeatmap& map, int width, const TavisorPalette& palette,
                     QWidget& root) {
  installTavisorPalette(&root, palette);
  map.resize(width, kHeatmapHeight);
  QImage image(map.size(), QImage::Format_ARGB32);
  image.fill(palette.card);
  map.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// The colour at the centre of a day's square.
QRgb centreOf(const QImage& image, const HeatmapCell& cell) {
  // Cell rectangles are measured from the grid, which the widget draws to the right of its label
  // column. The alpha is forced to opaque so that the value can equal QColor::rgb().
  const QPointF c = cell.rect.center() + QPointF(kHeatmapLabelColumn, 0);
  return image.pixel(c.toPoint()) | 0xFF000000;
}

}  // namespace

class ActivityHeatmapTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's language as it starts, with the forms of counted messages.
  void initTestCase() { fixLocale(); }

  // The label says the active days in the form their count takes.
  void theLabelCountsActiveDaysInTheirForm_data() {
    QTest::addColumn<int>("days");
    QTest::addColumn<QString>("ending");
    QTest::newRow("0") << 0 << QStringLiteral(": 0 active days");
    QTest::newRow("1") << 1 << QStringLiteral(": 1 active day");
    QTest::newRow("2") << 2 << QStringLiteral(": 2 active days");
    // Ends in 1 but still takes the plural in English.
    QTest::newRow("21") << 21 << QStringLiteral(": 21 active days");
  }
  void theLabelCountsActiveDaysInTheirForm() {
    QFETCH(int, days);
    QFETCH(QString, ending);
    const QDate today(2026, 3, 4);
    QMap<QDate, double> minutes;
    // Consecutive days backwards from today; with 0 the map stays empty.
    for (int i = 0; i < days; ++i)
      minutes.insert(today.addDays(-i), 2);
    ActivityHeatmap map;
    // The start lies 60 days back, before even the oldest of 21 days. Only the label's ending is
    // compared, as its beginning names the number of weeks, which depends on the width.
    map.setInputs(withMinutes(minutes), QDateTime(today, QTime(12, 0)),
                  QDateTime(today.addDays(-60), QTime(9, 0)));
    QVERIFY2(map.accessibleName().endsWith(ending), qPrintable(map.accessibleName()));
  }

  void weeksFollowTheWidth_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("weeks");
    // The widths follow 22 pixels plus 19 for each week: (174 - 22) / 19 = 8 and (1029 - 22) / 19
    // = 53. Outside that range the count stays at 8 or 53.
    QTest::newRow("narrowest full") << 174 << 8;
    QTest::newRow("below it") << 100 << 8;
    QTest::newRow("zero") << 0 << 8;
    // 420 pixels: twenty columns and 18 pixels over, one too few for another, so a partial column
    // is not counted.
    QTest::newRow("between") << 22 + 19 * 20 + 18 << 20;
    QTest::newRow("widest") << 1029 << 53;
    QTest::newRow("wider") << 3000 << 53;
  }

  void weeksFollowTheWidth() {
    QFETCH(int, width);
    QFETCH(int, weeks);
    QCOMPARE(heatmapWeeks(width), weeks);
  }

  void columnsEndInTodaysWeek_data() {
    QTest::addColumn<QDate>("today");
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("futureDays");
    // Weeks run from Sunday in row 0 to Saturday in row 6, so the future days are 6 minus the row.
    QTest::newRow("sunday") << QDate(2026, 3, 1) << 0 << 6;
    QTest::newRow("wednesday") << QDate(2026, 3, 4) << 3 << 3;
    QTest::newRow("saturday") << QDate(2026, 3, 7) << 6 << 0;
  }

  void columnsEndInTodaysWeek() {
    QFETCH(QDate, today);
    QFETCH(int, row);
    QFETCH(int, futureDays);
    const auto cells = heatmapCells({}, today, QDate(2020, 1, 1), 8);
    // Eight full weeks of seven days; the days still to come in the last week are cells too.
    QCOMPARE(cells.size(), 56);
    const HeatmapCell& t = cellOf(cells, today);
    // The last of eight columns has index 7, so x is 133. Squares of 15 at steps of 19 leave gaps
    // of 4.
    QCOMPARE(t.rect, QRectF(19 * 7, 19 * row, 15, 15));
    QCOMPARE(t.kind, Kind::filled);
    QCOMPARE(std::count_if(cells.begin(), cells.end(),
                           [](const HeatmapCell& c) { return c.kind == Kind::future; }),
             futureDays);
    QCOMPARE(cells.first().day.dayOfWeek(), 7);
    // Qt numbers Sunday 7, and the remainder makes it 0. For Wednesday 4 March that is 3 + 49 = 52
    // days back, Sunday 11 January.
    QCOMPARE(cells.first().day, today.addDays(-(today.dayOfWeek() % 7) - 49));
  }

  void startDayHatchesWhatCameBefore() {
    const QDate today(2026, 3, 4);
    const QDate start(2026, 2, 18);
    // The start day itself is already filled; only days before it are hatched. Half a minute gives
    // level 1, no entry level 0 and 20 minutes level 4.
    const auto cells = heatmapCells(withMinutes({{start, 0.5}, {today, 20}}), today, start, 8);
    QCOMPARE(cellOf(cells, start.addDays(-1)).kind, Kind::hatched);
    QCOMPARE(cellOf(cells, start).kind, Kind::filled);
    QCOMPARE(cellOf(cells, start).level, 1);
    QCOMPARE(cellOf(cells, start.addDays(1)).level, 0);
    QCOMPARE(cellOf(cells, today).level, 4);

    // Without a start day even today is hatched, while later days remain future.
    const auto none = heatmapCells({}, today, std::nullopt, 8);
    QVERIFY(std::all_of(none.begin(), none.end(), [&](const HeatmapCell& c) {
      return c.kind == (c.day > today ? Kind::future : Kind::hatched);
    }));
  }

  void startDayFallsBackToTheEarliestActivity() {
    // 5 January has an entry of zero minutes, which is no activity, so the earliest active day is
    // the 20th.
    const Insights insights =
        withMinutes({{QDate(2026, 2, 10), 3}, {QDate(2026, 1, 5), 0}, {QDate(2026, 1, 20), 1}});
    QCOMPARE(heatmapStartDay(insights, std::nullopt), QDate(2026, 1, 20));
    // A given start wins over the activity, and only its date counts, however late the hour.
    QCOMPARE(heatmapStartDay(insights, QDateTime(QDate(2025, 12, 30), QTime(23, 59))),
             QDate(2025, 12, 30));
    QCOMPARE(heatmapStartDay({}, std::nullopt), std::nullopt);
  }

  void monthLabelsAcrossTheYearBoundary() {
    // Twelve weeks up to a Tuesday late in January reach back to the eighth of November.
    const QDate today(2027, 1, 26);
    const auto cells = heatmapCells({}, today, QDate(2026, 1, 1), 12);
    QStringList labels;
    for (const HeatmapCell& c : cells) {
      if (!c.monthLabel.isEmpty())
        labels << c.monthLabel;
    }
    // A label sits on the first of its month. November gets none because the cells begin on the
    // 8th.
    QCOMPARE(labels, (QStringList{"Dec", "Jan"}));
    QCOMPARE(cells.first().day, QDate(2026, 11, 8));
    // A first of a month in the future still gets its label.
    const auto future = heatmapCells({}, QDate(2026, 7, 30), QDate(2026, 1, 1), 8);
    QCOMPARE(cellOf(future, QDate(2026, 8, 1)).kind, Kind::future);
    QCOMPARE(cellOf(future, QDate(2026, 8, 1)).monthLabel, QStringLiteral("Aug"));
  }

  void paintsLevelsInTheHeatColours() {
    const QDate today(2026, 3, 4);
    const QDateTime now(today, QTime(12, 0));
    // One minute already reaches level 2 and 15 minutes level 4. The zero entry looks like a day
    // with no entry, and the one from 2020 lies far outside the weeks drawn.
    const Insights insights = withMinutes({{today.addDays(-1), 0.5},
                                           {today.addDays(-2), 1},
                                           {today.addDays(-3), 15},
                                           {today.addDays(-4), 0},
                                           {QDate(2020, 1, 1), 2}});
    QWidget root;
    auto* map = new ActivityHeatmap(&root);
    map->setInputs(insights, now, QDateTime(today.addDays(-10), QTime(9, 0)));
    for (const TavisorPalette* palette : {&TavisorPalette::light(), &TavisorPalette::dark()}) {
      const QImage image = renderHeatmap(*map, 600, *palette, root);
      // Must follow the rendering: at 600 pixels the map shows (600 - 22) / 19 = 30 whole weeks.
      const auto cells = heatmapCells(insights, today, today.addDays(-10), map->weeks());
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(-1))), palette->heat[1].rgb());
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(-2))), palette->heat[2].rgb());
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(-3))), palette->heat[4].rgb());
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(-4))), palette->heat[0].rgb());
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(-5))), palette->heat[0].rgb());
      // Future days are outlines: their centre shows what lies under the map.
      QCOMPARE(centreOf(image, cellOf(cells, today.addDays(1))), palette->card.rgb());
    }
    // The label counts every active day, also those before the weeks shown.
    QCOMPARE(map->accessibleName(),
             QStringLiteral("Dictation activity over the last 30 weeks: 4 active days"));
  }

  // A day without dictation is still a square of its own on the card, in the dark theme as
  // well as in the light one.
  void emptyDaysStandOutFromTheCard() {
    const QDate today(2026, 3, 4);
    QWidget root;
    auto* map = new ActivityHeatmap(&root);
    map->setInputs(Insights(), QDateTime(today, QTime(12, 0)), QDateTime(today.addDays(-30), {}));
    // The 8 has to match what the map shows at the 174 pixels rendered below.
    const auto cells = heatmapCells(Insights(), today, today.addDays(-30), 8);
    // The light theme's own contrast is the measure that both themes have to reach.
    const double floor =
        contrastRatio(TavisorPalette::light().heat[0], TavisorPalette::light().card);
    // Without this bound, a light theme whose empty squares matched the card would lower the
    // measure to 1 and let everything pass.
    QVERIFY(floor > 1.25);
    for (const TavisorPalette* palette : {&TavisorPalette::light(), &TavisorPalette::dark()}) {
      const QImage image = renderHeatmap(*map, 174, *palette, root);
      const QColor empty = QColor::fromRgb(centreOf(image, cellOf(cells, today.addDays(-3))));
      QVERIFY2(contrastRatio(empty, palette->card) >= floor - 0.01,
               qPrintable(QString::number(contrastRatio(empty, palette->card))));
    }
  }

  void screenshotAcrossAYearBoundary() {
    const QDate today(2027, 1, 13);
    QMap<QDate, double> minutes;
    // Mixes empty, short and long days: i = 0 gives 0 minutes, i = 1 gives 7 and i = 3 gives 2.1.
    // The start is 100 days back, so the picture also covers days before it.
    for (int i = 0; i < 120; ++i)
      minutes[today.addDays(-i)] = (i * 7 % 23) * ((i % 3) ? 1.0 : 0.1);
    QWidget root;
    auto* map = new ActivityHeatmap(&root);
    map->setInputs(withMinutes(minutes), QDateTime(today, QTime(10, 0)),
                   QDateTime(today.addDays(-100), QTime(10, 0)));
    // Saving does not create folders, so this comes first; the path is relative to the working
    // directory.
    QDir().mkpath(QStringLiteral("screenshots"));
    for (const auto& [name, palette] : {std::pair{"light", &TavisorPalette::light()},
                                        std::pair{"dark", &TavisorPalette::dark()}}) {
      const QImage image = renderHeatmap(*map, 560, *palette, root);
      // Only the saving is checked; the picture is compared with nothing.
      QVERIFY(image.save(QStringLiteral("screenshots/heatmap_year_boundary_%1.png").arg(name)));
    }
  }
};

// Widgets need a QApplication, which this main creates.
QTEST_MAIN(ActivityHeatmapTest)
#include "activity_heatmap_test.moc"
