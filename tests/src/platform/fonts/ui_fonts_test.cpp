#include "platform/fonts/ui_fonts.h"
#include "features/pages/dictation/pill_style.h"

#include <QFontInfo>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QtTest>

using namespace tavisor;

namespace {

// The glyphs a text is drawn with in a font, after the font database's fallbacks.
QList<QGlyphRun> glyphRuns(const QString& text, const QFont& font) {
  QTextLayout layout(text, font);
  layout.beginLayout();
  layout.createLine();
  layout.endLayout();
  return layout.glyphRuns();
}

// Glyph 0 is a face's "missing glyph" box.
bool drawsWithoutBoxes(const QString& text, const QFont& font) {
  const QList<QGlyphRun> runs = glyphRuns(text, font);
  if (runs.isEmpty())
    return false;
  for (const QGlyphRun& run : runs) {
    for (quint32 glyph : run.glyphIndexes()) {
      if (glyph == 0)
        return false;
    }
  }
  return true;
}

}  // namespace

class UiFontsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

  void bundledFacesResolve() {
    QVERIFY(installUiFonts());  // a second call changes nothing
    QCOMPARE(QFontInfo(uiFont(13)).family(), QStringLiteral("Inter"));
    QCOMPARE(QFontInfo(uiFont(11.5, 600)).pixelSize(), 12);
    QCOMPARE(QFontInfo(iconFont(16)).family(), QStringLiteral("Material Icons"));
    for (int weight : {400, 500, 600, 700}) {
      const QList<QGlyphRun> runs = glyphRuns(QStringLiteral("Pasted"), uiFont(13, weight));
      QCOMPARE(runs.size(), 1);
      QCOMPARE(runs[0].rawFont().familyName(), QStringLiteral("Inter"));
    }
  }

  void everyIconHasItsGlyph_data() {
    QTest::addColumn<int>("icon");
    using pill::Icon;
    for (Icon icon : {Icon::close, Icon::check, Icon::checkCircle, Icon::error, Icon::bolt,
                      Icon::edit, Icon::soundWave, Icon::unfold, Icon::mic, Icon::globe}) {
      QTest::newRow(qPrintable(QString::number(int(icon)))) << int(icon);
    }
  }
  void everyIconHasItsGlyph() {
    QFETCH(int, icon);
    const QString glyph(pill::iconGlyph(pill::Icon(icon)));
    const QList<QGlyphRun> runs = glyphRuns(glyph, iconFont(16));
    QCOMPARE(runs.size(), 1);
    QCOMPARE(runs[0].rawFont().familyName(), QStringLiteral("Material Icons"));
    QVERIFY(drawsWithoutBoxes(glyph, iconFont(16)));
    QVERIFY(!runs[0].rawFont().boundingRect(runs[0].glyphIndexes()[0]).isEmpty());
  }

  void languageNamesOfEveryScriptDraw_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("Japanese") << QStringLiteral("日本語");
    QTest::newRow("Chinese") << QStringLiteral("中文");
    QTest::newRow("Korean") << QStringLiteral("한국어");
    QTest::newRow("Thai") << QStringLiteral("ไทย");
    QTest::newRow("Hindi") << QStringLiteral("हिन्दी");
    QTest::newRow("Arabic") << QStringLiteral("العربية");
    QTest::newRow("Vietnamese") << QStringLiteral("Tiếng Việt");
    QTest::newRow("Russian") << QStringLiteral("Русский");
    QTest::newRow("marks of the overlay") << QStringLiteral("Ctrl ⇧ L · Cleaning up…");
  }
  void languageNamesOfEveryScriptDraw() {
    QFETCH(QString, text);
    QVERIFY(drawsWithoutBoxes(text, uiFont(16)));
    QVERIFY(drawsWithoutBoxes(text, uiFont(16, 600)));
  }
};

QTEST_MAIN(UiFontsTest)
#include "ui_fonts_test.moc"
