/*
 * Tests the outline drawing code from two sides. Whole glyphs are painted by paintOutline and by
 * Qt's SVG renderer at the same size and colour, then compared pixel by pixel. Short path strings
 * and element markup are parsed and compared with points, bounds, curve counts and stroke widths
 * worked out by hand, so a failure there points at the parser and not at the painting. The list of
 * glyphs built at the top feeds the pixel comparison, and each data function fills the table its
 * test reads.
 */
#include "platform/ui/outline_drawing.h"
#include "platform/ui/icons.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/setting_controls.h"
#include "platform/ui/support_controls.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace tavisor;

namespace {

// The name labels the test row. The markup is held as a bare pointer, so the text it points to has
// to outlive the list.
struct Drawing {
  QString name;
  const char* elements;
};

// The enumerators are written out by hand, so a new glyph is compared only once it is added here.
// The number in a name is the enumerator's integer value; the prefix keeps equal numbers of
// different enums apart.
QList<Drawing> everyDrawing() {
  QList<Drawing> all;
  for (Icon icon : {Icon::home, Icon::history, Icon::dictionary, Icon::account, Icon::settings,
                    Icon::help, Icon::arrowDown, Icon::insights, Icon::keyboard, Icon::tuning,
                    Icon::microphone, Icon::laptop, Icon::bolt})
    all.append({QStringLiteral("icon %1").arg(int(icon)), iconOutline(icon)});
  for (Glyph glyph :
       {Glyph::add, Glyph::search, Glyph::close, Glyph::lock, Glyph::label, Glyph::more,
        Glyph::trash, Glyph::copy, Glyph::cloudOff, Glyph::sparkle, Glyph::info})
    all.append({QStringLiteral("page glyph %1").arg(int(glyph)), glyphOutline(glyph)});
  for (SupportGlyph glyph :
       {SupportGlyph::lock, SupportGlyph::magnifier, SupportGlyph::bug, SupportGlyph::tune,
        SupportGlyph::image, SupportGlyph::close, SupportGlyph::trash, SupportGlyph::checkCircle,
        SupportGlyph::info, SupportGlyph::sparkle})
    all.append({QStringLiteral("support glyph %1").arg(int(glyph)), supportGlyphOutline(glyph)});
  // These outlines are taken straight from their constants, so they are compared whether or not an
  // enumerator above leads to them.
  all.append({QStringLiteral("cloud"), glyphs::cloud});
  all.append({QStringLiteral("cloud off"), glyphs::cloudOff});
  all.append({QStringLiteral("laptop"), glyphs::laptop});
  all.append({QStringLiteral("check circle"), glyphs::checkCircle});
  all.append({QStringLiteral("search"), glyphs::search});
  all.append({QStringLiteral("sparkle"), glyphs::sparkle});
  return all;
}

// A new QImage holds uninitialised pixels; without the fill the alpha sums would count garbage as
// ink.
QImage blank(int size) {
  QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  return image;
}

// The target rectangle covers the whole image, the same one drawnAsSvg renders into, so the two
// results line up pixel for pixel.
QImage drawnByUs(const char* elements, int size, const QColor& color) {
  QImage image = blank(size);
  QPainter painter(&image);
  paintOutline(painter, QRectF(0, 0, size, size), elements, color);
  return image;
}

// The same drawing as a whole SVG document, drawn by Qt's SVG renderer.
QImage drawnAsSvg(const char* elements, int size, const QColor& color) {
  // HexRgb drops the alpha, so opacity goes in as an attribute of its own: QColor(200, 40, 40,
  // 140) becomes #c82828 at 140/255, about 0.55. The elements are put in last, so a percent sign
  // in them is not taken for a placeholder.
  const QString svg =
      QStringLiteral(
          "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 24 24\" fill=\"none\" "
          "stroke=\"%1\" stroke-opacity=\"%2\" stroke-width=\"1.7\" stroke-linecap=\"round\" "
          "stroke-linejoin=\"round\">%3</svg>")
          .arg(color.name(QColor::HexRgb))
          .arg(color.alphaF())
          .arg(QString::fromUtf8(elements));
  QSvgRenderer renderer(svg.toUtf8());
  QImage image = blank(size);
  QPainter painter(&image);
  renderer.render(&painter, QRectF(0, 0, size, size));
  return image;
}

// Reduces a path to the kinds of its elements. Qt stores a cubic as one CurveToElement followed by
// two data elements, so counting the first kind gives one per curve.
QList<QPainterPath::ElementType> typesOf(const QPainterPath& path) {
  QList<QPainterPath::ElementType> types;
  for (int i = 0; i < path.elementCount(); ++i)
    types.append(path.elementAt(i).type);
  return types;
}

}  // namespace

// Qt Test pairs a slot with its table by the _data suffix, so the two have to be renamed together.
class OutlineDrawingTest : public QObject {
  Q_OBJECT

 private slots:
  // Every glyph the screens draw looks as an SVG renderer draws it: the same ink, nowhere off
  // by more than the edge of a curve approximated another way.
  void everyDrawingMatchesTheSvgRenderer_data() {
    QTest::addColumn<QByteArray>("elements");
    QTest::addColumn<int>("size");
    QTest::addColumn<QColor>("color");
    for (const Drawing& drawing : everyDrawing()) {
      // On the 24-unit view box these sizes shrink the drawing to two thirds, keep one pixel per
      // unit, and double it.
      for (const int size : {16, 24, 48}) {
        QTest::addRow("%s, %d px", qPrintable(drawing.name), size)
            << QByteArray(drawing.elements) << size << QColor(0x1C, 0x1C, 0x1E);
      }
      // An alpha of 140 stays above the 128 from which the test compares colours, so fully covered
      // pixels still have their colour checked.
      QTest::addRow("%s, translucent", qPrintable(drawing.name))
          << QByteArray(drawing.elements) << 32 << QColor(200, 40, 40, 140);
    }
  }
  void everyDrawingMatchesTheSvgRenderer() {
    QFETCH(QByteArray, elements);
    QFETCH(int, size);
    QFETCH(QColor, color);
    // Plain ARGB holds colours not scaled by alpha, so they compare directly with the one asked
    // for: a premultiplied red of 110 at alpha 140 reads back as about 200.
    const QImage ours =
        drawnByUs(elements.constData(), size, color).convertToFormat(QImage::Format_ARGB32);
    const QImage reference =
        drawnAsSvg(elements.constData(), size, color).convertToFormat(QImage::Format_ARGB32);
    qint64 ourInk = 0;
    qint64 referenceInk = 0;
    int worst = 0;
    for (int y = 0; y < size; ++y) {
      for (int x = 0; x < size; ++x) {
        const QRgb a = ours.pixel(x, y);
        const QRgb b = reference.pixel(x, y);
        ourInk += qAlpha(a);
        referenceInk += qAlpha(b);
        worst = std::max(worst, std::abs(qAlpha(a) - qAlpha(b)));
        // Faint edge pixels are left out, because eight-bit premultiplied storage rounds their
        // colour too coarsely to compare.
        if (qAlpha(a) > 128) {
          // Where it is inked, it is the colour asked for.
          QVERIFY(std::abs(qRed(a) - color.red()) <= 3);
          QVERIFY(std::abs(qGreen(a) - color.green()) <= 3);
          QVERIFY(std::abs(qBlue(a) - color.blue()) <= 3);
        }
      }
    }
    // Two blank images would pass both checks below, so the reference must have drawn something.
    QVERIFY(referenceInk > 0);
    // One pixel may differ by 16 of 255 in alpha, the whole image by one percent: against a sum of
    // 50000, 500 passes and 501 fails. The sum catches a stroke slightly too wide all along, which
    // no single pixel need show.
    QVERIFY2(worst <= 16, qPrintable(QStringLiteral("a pixel off by %1").arg(worst)));
    QVERIFY2(std::abs(ourInk - referenceInk) * 100 <= referenceInk,
             qPrintable(QStringLiteral("ink %1 against %2").arg(ourInk).arg(referenceInk)));
  }

  void pathDataIsReadAsSvgWritesIt_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QPointF>>("points");
    using P = QPointF;
    // A minus sign or a second decimal point starts a new number, so this reads as 1, -2.5, .5,
    // .0, then -.5 and -10.
    QTest::newRow("numbers run together")
        << QByteArray("M1-2.5.5.0L-.5-1e1") << QList<P>{P(1, -2.5), P(.5, 0), P(-.5, -10)};
    // The extra pairs are relative, as the move is: (1,1) plus (2,0) is (3,1), plus (0,2) is
    // (3,3).
    QTest::newRow("pairs after a move are lines")
        << QByteArray("m1 1 2 0 0 2") << QList<P>{P(1, 1), P(3, 1), P(3, 3)};
    QTest::newRow("horizontal and vertical, absolute and relative")
        << QByteArray("M2 2H6v3h-1V2") << QList<P>{P(2, 2), P(6, 2), P(6, 5), P(5, 5), P(5, 2)};
    // Closing adds the line back to (4,4), and the move counts from there to (5,5), not from (6,6)
    // to (7,7).
    QTest::newRow("a relative move after a close starts at the subpath's start")
        << QByteArray("M4 4h2v2zm1 1h1")
        << QList<P>{P(4, 4), P(6, 4), P(6, 6), P(4, 4), P(5, 5), P(6, 5)};
    // The last line lacks its y, so it is dropped while the complete pairs before it stay.
    QTest::newRow("data that goes wrong ends the path there")
        << QByteArray("M1 1L2 2L3") << QList<P>{P(1, 1), P(2, 2)};
    QTest::newRow("numbers before any command draw nothing") << QByteArray("1 2L3 4") << QList<P>{};
    // Reading does not resume after the unknown command: the valid L5 5 adds no point.
    QTest::newRow("a command outside the set ends the path")
        << QByteArray("M0 0L1 0Q2 2 3 3L5 5") << QList<P>{P(0, 0), P(1, 0)};
  }
  void pathDataIsReadAsSvgWritesIt() {
    QFETCH(QByteArray, data);
    QFETCH(QList<QPointF>, points);
    const QPainterPath path = outlinePath(data.constData());
    QList<QPointF> read;
    // Positions alone are compared, not element kinds; a missing or extra element shows as a
    // different length.
    for (int i = 0; i < path.elementCount(); ++i)
      read.append(QPointF(path.elementAt(i)));
    QCOMPARE(read, points);
  }

  void arcsEndWhereTheyAreSentAndBendTheWayTheFlagsSay_data() {
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QRectF>("bounds");
    // One cubic covers up to a quarter turn here: 2 for a half circle, 3 for three quarters, 0
    // where a line replaces the arc.
    QTest::addColumn<int>("curves");
    // A half circle of radius 5 from (0,5) to (10,5): the sweep flag picks the half.
    QTest::newRow("upper half") << QByteArray("M0 5A5 5 0 0 1 10 5") << QRectF(0, 0, 10, 5) << 2;
    // A flag is a single character, so 0010 reads as flag 0, flag 0, then x = 10. The end is
    // relative: (0,5) plus (10,0).
    QTest::newRow("lower half, flags run together")
        << QByteArray("M0 5a5 5 0 0010 0") << QRectF(0, 5, 10, 5) << 2;
    // Radii too small are scaled until the arc reaches: still a half circle.
    QTest::newRow("radii scaled up")
        << QByteArray("M0 5A1 1 0 0 1 10 5") << QRectF(0, 0, 10, 5) << 2;
    // The circle is centred on (5,5); the path runs from its top by the left and the bottom to its
    // right side.
    QTest::newRow("the large arc of a circle")
        << QByteArray("M5 0A5 5 0 1 0 10 5") << QRectF(0, 0, 10, 10) << 3;
    QTest::newRow("zero radius is a line")
        << QByteArray("M0 0A0 5 0 0 1 4 3") << QRectF(0, 0, 4, 3) << 0;
  }
  void arcsEndWhereTheyAreSentAndBendTheWayTheFlagsSay() {
    QFETCH(QByteArray, data);
    QFETCH(QRectF, bounds);
    QFETCH(int, curves);
    const QPainterPath path = outlinePath(data.constData());
    const QRectF got = path.boundingRect();
    QVERIFY2(std::abs(got.left() - bounds.left()) < 0.01 &&
                 std::abs(got.top() - bounds.top()) < 0.01 &&
                 std::abs(got.right() - bounds.right()) < 0.01 &&
                 std::abs(got.bottom() - bounds.bottom()) < 0.01,
             qPrintable(QStringLiteral("%1,%2 %3x%4")
                            .arg(got.x())
                            .arg(got.y())
                            .arg(got.width())
                            .arg(got.height())));
    QCOMPARE(typesOf(path).count(QPainterPath::CurveToElement), curves);
  }

  void elementsAndGroupsGiveTheirStrokes() {
    const OutlineDrawing drawing = OutlineDrawing::parse(
        R"(<circle cx="12" cy="12" r="8.5"/><g stroke-width="3"><path d="M12 5.5h.01"/>)"
        R"(<rect x="4" y="5" width="16" height="14" rx="2"/></g><unknown x="1"/>)"
        R"(<rect x="1" y="1" width="4" height="2" rx="9"/><circle r="0"/>)");
    const auto strokes = drawing.strokes();
    // The circle, the path and two rectangles count. The unknown element and the circle of radius
    // zero leave no stroke.
    QCOMPARE(strokes.size(), 4);
    QCOMPARE(strokes[0].width, OutlineDrawing::kStrokeWidth);
    // The bounds are those of the bare path, without the stroke's width: 12 - 8.5 = 3.5, and a
    // diameter of 17.
    QCOMPARE(strokes[0].path.boundingRect(), QRectF(3.5, 3.5, 17, 17));
    QCOMPARE(strokes[1].width, 3.0);
    QCOMPARE(strokes[2].width, 3.0);
    QCOMPARE(strokes[2].path.boundingRect(), QRectF(4, 5, 16, 14));
    // The group has ended; a corner radius larger than the side is held to half of it.
    QCOMPARE(strokes[3].width, OutlineDrawing::kStrokeWidth);
    QCOMPARE(strokes[3].path.boundingRect(), QRectF(1, 1, 4, 2));
    // Markup cut off inside a tag loses that element and keeps the complete ones before it.
    QVERIFY(
        OutlineDrawing::parse(R"(<path d="M1 1L2 2"/><circle cx="1" cy="1" r=)").strokes().size() ==
        1);
  }
};

QTEST_MAIN(OutlineDrawingTest)
#include "outline_drawing_test.moc"
