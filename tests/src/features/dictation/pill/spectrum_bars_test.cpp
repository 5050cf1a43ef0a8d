/*
 * Checks the widget that draws levels as vertical bars in three ways: by the geometry it reports,
 * by the pixels it paints, and by the paint events it receives. The pixel test renders off screen
 * through the shared helpers at both ratios, while the repaint test shows a real window so that
 * paint events reach an event filter. Where a test sets no colour, bar width or gap, it counts on
 * the defaults: white, 3 and 3.
 */
#include "platform/ui/spectrum_bars.h"
#include "platform/fonts/ui_fonts.h"
#include "render_support.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

// Counts the paint events a widget gets.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint)
      ++paints;
    // Returning false lets the event go on to the widget, so counting does not stop the painting.
    return false;
  }
};

}  // namespace

class SpectrumBarsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

  void preferredWidthCoversEveryBar_data() {
    QTest::addColumn<int>("count");
    QTest::addColumn<qreal>("barWidth");
    QTest::addColumn<qreal>("gap");
    QTest::addColumn<int>("width");
    // The width is count × bar plus (count − 1) × gap: 11 × 3 + 10 × 3 = 63. With no bars that
    // formula would give −3, so the row for none pins 0.
    QTest::newRow("the pill's eleven bands") << 11 << 3.0 << 3.0 << 63;
    QTest::newRow("one bar has no gap") << 1 << 4.0 << 9.0 << 4;
    QTest::newRow("none") << 0 << 3.0 << 3.0 << 0;
    QTest::newRow("wide bars") << 5 << 6.0 << 2.0 << 38;
  }
  void preferredWidthCoversEveryBar() {
    QFETCH(int, count);
    QFETCH(qreal, barWidth);
    QFETCH(qreal, gap);
    QFETCH(int, width);
    SpectrumBars bars(nullptr, Qt::white, barWidth, gap);
    bars.setLevels(QList<double>(count, 0.5));
    QCOMPARE(bars.sizeHint().width(), width);
  }

  void levelsAreClampedWithAFloor_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<double>("height");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("silence draws the floor") << 0.0 << 0.06 * 22;
    QTest::newRow("below zero") << -0.5 << 0.06 * 22;
    QTest::newRow("under the floor") << 0.03 << 0.06 * 22;
    QTest::newRow("half") << 0.5 << 11.0;
    QTest::newRow("full") << 1.0 << 22.0;
    QTest::newRow("above one") << 3.0 << 22.0;
    QTest::newRow("not a number") << nan << 0.06 * 22;
    QTest::newRow("infinity") << inf << 22.0;
    QTest::newRow("minus infinity") << -inf << 0.06 * 22;
  }
  void levelsAreClampedWithAFloor() {
    QFETCH(double, level);
    QFETCH(double, height);
    // The level under test is in the second bar, so its left edge also proves the step of bar plus
    // gap, 3 + 3 = 6.
    const QList<QRectF> rects = SpectrumBars::barRects({0.5, level}, 3, 3, 22);
    QCOMPARE(rects.size(), 2);
    const QRectF bar = rects[1];
    QCOMPARE(bar.left(), 6.0);
    QCOMPARE(bar.width(), 3.0);
    QVERIFY(std::abs(bar.height() - height) < 1e-9);
    // Centred vertically.
    QVERIFY(std::abs(bar.center().y() - 11.0) < 1e-9);
  }

  void rendersBarsOfKnownHeights_data() { addRatioRows(); }
  void rendersBarsOfKnownHeights() {
    QFETCH(qreal, dpr);
    const QList<double> levels{0.0, 0.25, 0.5, 0.75, 1.0, std::nan(""), -2.0, 4.0};
    SpectrumBars bars;
    bars.setLevels(levels);
    bars.resize(bars.sizeHint().width(), 40);
    const QImage image = renderWidget(&bars, dpr);
    saveRender(image, QStringLiteral("spectrum_bars"));
    for (int i = 0; i < levels.size(); ++i) {
      const double shown = SpectrumBars::shownLevel(levels[i]);
      const double h = shown * 40;
      // Bars advance by 6 points, so this is the centre line of bar i; the centre of the gap lies
      // 3 points further on.
      const double x = i * 6 + 1.5;
      const double top = 20 - h / 2;
      QVERIFY2(isWhite(pixelAt(image, {x, 20})), qPrintable(QString::number(i)));
      // Floor bars are 0.06 × 40 = 2.4 points high, too short for a probe 1.6 points inside the
      // edge.
      if (h > 4)
        QVERIFY2(isWhite(pixelAt(image, {x, top + 1.6})), qPrintable(QString::number(i)));
      // A full bar starts at 0; a probe above it would leave the image, where pixelAt reports
      // transparent whatever was drawn.
      if (top > 1.6)
        QVERIFY2(pixelAt(image, {x, top - 1.6}).alpha() == 0, qPrintable(QString::number(i)));
      // The gaps stay empty.
      QCOMPARE(pixelAt(image, {i * 6 + 4.5, 20}).alpha(), 0);
    }
  }

  void repaintsOnlyWhenSomethingChanged() {
    SpectrumBars bars;
    bars.resize(70, 22);
    PaintCounter counter;
    bars.installEventFilter(&counter);
    bars.show();
    QVERIFY(QTest::qWaitForWindowExposed(&bars));
    QTRY_VERIFY(counter.paints > 0);
    // Drains paints still pending from the first show, so that the count starts from rest.
    QCoreApplication::processEvents();
    const int before = counter.paints;

    QVERIFY(bars.setLevels({0.2, 0.4}));
    QVERIFY(!bars.setLevels({0.2, 0.4}));
    // A NaN that stays a NaN, or a level that stays below the floor, is no change.
    QVERIFY(bars.setLevels({std::nan(""), 0.4}));
    QVERIFY(!bars.setLevels({std::nan(""), 0.4}));
    QVERIFY(!bars.setLevels({0.01, 0.4}));
    QVERIFY(!bars.setColor(Qt::white));
    QVERIFY(!bars.setBarWidth(3));
    QVERIFY(!bars.setGap(3));
    // Qt may merge several update requests into one paint, so the test asks for growth and not for
    // an exact number.
    QTRY_VERIFY(counter.paints > before);
    QCoreApplication::processEvents();
    const int afterChanges = counter.paints;
    QVERIFY(!bars.setLevels({0.0, 0.4}));
    // A repaint is delivered later by the event loop; without this wait the counts could match
    // before an unwanted one arrived.
    QTest::qWait(20);
    QCOMPARE(counter.paints, afterChanges);

    QVERIFY(bars.setLevels({0.0, 0.4, 0.1}));  // another count
    QVERIFY(bars.setColor(Qt::red));
    QVERIFY(bars.setBarWidth(4));
    QVERIFY(bars.setGap(2));
    QTRY_VERIFY(counter.paints > afterChanges);
  }
};

QTEST_MAIN(SpectrumBarsTest)
#include "spectrum_bars_test.moc"
