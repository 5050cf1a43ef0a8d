#include "features/pages/dictation/language_dropdown.h"
#include "features/pages/dictation/pill_style.h"
#include "platform/fonts/ui_fonts.h"
#include "render_support.h"

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

LanguageChoice language(const char* code, const char* label, const char* native) {
  return LanguageChoice(QString::fromUtf8(code), QString::fromUtf8(label),
                        QString::fromUtf8(native));
}

const LanguageChoice kEnglish = language("en", "English", "English");
const LanguageChoice kJapanese = language("ja", "Japanese", "日本語");
const LanguageChoice kIndonesian = language("id", "Indonesian", "Bahasa Indonesia");
const LanguageChoice kThai = language("th", "Thai", "ไทย");
const LanguageChoice kHindi = language("hi", "Hindi", "हिन्दी");
const LanguageChoice kArabic = language("ar", "Arabic", "العربية");

const QList<LanguageChoice> kThree{kEnglish, kJapanese, kIndonesian};

// A shown dropdown with the keyboard focus, and what it called back.
struct Fixture {
  Fixture(const QList<LanguageChoice>& languages, const std::optional<LanguageChoice>& selected)
      : picks(&dropdown, &LanguageDropdown::picked),
        dismissals(&dropdown, &LanguageDropdown::dismissed) {
    dropdown.setLanguages(languages, selected);
    dropdown.resize(dropdown.sizeHint());
    dropdown.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dropdown));
    dropdown.activateWindow();
    QTRY_VERIFY(dropdown.hasFocus());
  }

  // Sends a key press and tells whether the dropdown took it.
  bool press(int key, Qt::KeyboardModifiers modifiers = {}, bool repeat = false) {
    QKeyEvent event(QEvent::KeyPress, key, modifiers, QString(), repeat);
    QCoreApplication::sendEvent(&dropdown, &event);
    return event.isAccepted();
  }

  std::optional<LanguageChoice> lastPick() const {
    return picks.last().at(0).value<std::optional<LanguageChoice>>();
  }

  LanguageDropdown dropdown;
  QSignalSpy picks;
  QSignalSpy dismissals;
};

}  // namespace

class LanguageDropdownTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

  void rowsAreNoTranslationThenTheFirstThree() {
    LanguageDropdown dropdown;
    dropdown.setLanguages({kEnglish, kJapanese, kIndonesian, kThai, kHindi}, std::nullopt);
    const QList<LanguageOption> expected{std::nullopt, kEnglish, kJapanese, kIndonesian};
    QCOMPARE(dropdown.options(), expected);
  }

  void initialHighlight_data() {
    QTest::addColumn<QList<LanguageChoice>>("languages");
    QTest::addColumn<std::optional<LanguageChoice>>("selected");
    QTest::addColumn<int>("highlighted");
    QTest::addColumn<int>("checked");
    QTest::newRow("no target") << kThree << std::optional<LanguageChoice>() << 0 << 0;
    QTest::newRow("ja is row 2") << kThree << std::optional(kJapanese) << 2 << 2;
    QTest::newRow("a fourth language marks no row")
        << QList<LanguageChoice>{kEnglish, kJapanese, kIndonesian, kThai, kHindi}
        << std::optional(kThai) << 0 << -1;
    QTest::newRow("a target not in the list") << kThree << std::optional(kArabic) << 0 << -1;
  }
  void initialHighlight() {
    QFETCH(QList<LanguageChoice>, languages);
    QFETCH(std::optional<LanguageChoice>, selected);
    QFETCH(int, highlighted);
    QFETCH(int, checked);
    LanguageDropdown dropdown;
    dropdown.setLanguages(languages, selected);
    QCOMPARE(dropdown.highlighted(), highlighted);
    QCOMPARE(dropdown.checkedRow(), checked);
  }

  void enterAtOncePicksNoTranslation() {
    Fixture f(kThree, std::nullopt);
    QVERIFY(f.press(Qt::Key_Return));
    QCOMPARE(f.picks.size(), 1);
    QVERIFY(!f.lastPick());
  }

  void arrowsWrapAround() {
    Fixture f(kThree, kJapanese);
    QCOMPARE(f.dropdown.highlighted(), 2);
    QVERIFY(f.press(Qt::Key_Down));
    QCOMPARE(f.dropdown.highlighted(), 3);
    QVERIFY(f.press(Qt::Key_Down));
    QCOMPARE(f.dropdown.highlighted(), 0);
    QVERIFY(f.press(Qt::Key_Up));
    QCOMPARE(f.dropdown.highlighted(), 3);
    QVERIFY(f.press(Qt::Key_Enter, Qt::KeypadModifier));
    QVERIFY(f.lastPick() == kIndonesian);
    QCOMPARE(f.dismissals.size(), 0);
  }

  void aHeldArrowMovesOnce() {
    Fixture f(kThree, std::nullopt);
    QVERIFY(f.press(Qt::Key_Down));
    QVERIFY(!f.press(Qt::Key_Down, {}, true));
    QVERIFY(!f.press(Qt::Key_Down, {}, true));
    QCOMPARE(f.dropdown.highlighted(), 1);
  }

  void digitsPickTheirRow_data() {
    QTest::addColumn<QList<LanguageChoice>>("languages");
    QTest::addColumn<int>("key");
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("picked");
    const QList<LanguageChoice> one{kEnglish};
    QTest::newRow("1 with one language") << one << int(Qt::Key_1) << true << "en";
    QTest::newRow("2 with one language passes on") << one << int(Qt::Key_2) << false << "";
    QTest::newRow("3 with three") << kThree << int(Qt::Key_3) << true << "id";
    QTest::newRow("4 is any other key") << kThree << int(Qt::Key_4) << false << "";
    QTest::newRow("0 is any other key") << kThree << int(Qt::Key_0) << false << "";
    QTest::newRow("a letter") << kThree << int(Qt::Key_A) << false << "";
  }
  void digitsPickTheirRow() {
    QFETCH(QList<LanguageChoice>, languages);
    QFETCH(int, key);
    QFETCH(bool, handled);
    QFETCH(QString, picked);
    Fixture f(languages, std::nullopt);
    QCOMPARE(f.press(key), handled);
    QCOMPARE(f.picks.size(), picked.isEmpty() ? 0 : 1);
    if (!picked.isEmpty())
      QCOMPARE(f.lastPick()->code(), picked);
    QCOMPARE(f.dropdown.highlighted(), 0);
  }

  void keypadDigitsAreNotRowNumbers() {
    Fixture f(kThree, std::nullopt);
    QVERIFY(!f.press(Qt::Key_2, Qt::KeypadModifier));
    QCOMPARE(f.picks.size(), 0);
  }

  void escapeOnlyAsksToDismiss() {
    Fixture f(kThree, kJapanese);
    QVERIFY(f.press(Qt::Key_Escape));
    QCOMPARE(f.dismissals.size(), 1);
    QCOMPARE(f.picks.size(), 0);
    QCOMPARE(f.dropdown.highlighted(), 2);
    QVERIFY(f.dropdown.isVisible());
  }

  void mouseHighlightsAndClicksPick() {
    Fixture f(kThree, std::nullopt);
    const QPoint row1 = f.dropdown.rowRect(1).center();
    QTest::mouseMove(&f.dropdown, row1);
    QTRY_COMPARE(f.dropdown.highlighted(), 1);
    QTest::mouseClick(&f.dropdown, Qt::LeftButton, {}, f.dropdown.rowRect(3).center());
    QCOMPARE(f.picks.size(), 1);
    QVERIFY(f.lastPick() == kIndonesian);
    QTest::mouseClick(&f.dropdown, Qt::LeftButton, {}, f.dropdown.rowRect(0).center());
    QVERIFY(!f.lastPick());
  }

  void showingAgainStartsFromTheInitialHighlight() {
    Fixture f(kThree, std::nullopt);
    f.press(Qt::Key_Down);
    f.press(Qt::Key_Down);
    QCOMPARE(f.dropdown.highlighted(), 2);
    f.dropdown.hide();
    f.dropdown.show();
    QCOMPARE(f.dropdown.highlighted(), 0);
  }

  void renders_data() { addRatioRows(); }
  void renders() {
    QFETCH(qreal, dpr);
    LanguageDropdown dropdown;
    dropdown.setLanguages({kJapanese, kThai, kHindi, kArabic, kEnglish}, kThai);
    dropdown.resize(dropdown.sizeHint());
    dropdown.show();
    const QImage image = renderWidget(&dropdown, dpr);
    saveRender(image, QStringLiteral("dropdown_long_list"));

    QVERIFY(dropdown.width() <= 320);
    QCOMPARE(dropdown.height(), dropdown.rowRect(3).bottom() + 1 + 8);
    QPainterPath card;
    card.addRoundedRect(QRectF(dropdown.rect()), 14, 14);
    QCOMPARE(pixelsOutside(image, card), 0);
    // The card's colour, the highlighted row's tint and the check mark of the selected row.
    const QColor surface = QColor::fromRgba(pill::kSurfaceContainerHighest);
    QVERIFY(near(pixelAt(image, {dropdown.width() / 2.0, dropdown.height() - 4.0}), surface));
    const QRect highlighted = dropdown.rowRect(2);
    const QColor tint = pixelAt(image, {dropdown.width() - 5.0, highlighted.top() + 3.0});
    QVERIFY(!near(tint, surface, 3));
    QVERIFY(tint.blue() > surface.blue());
    const QColor primary = QColor::fromRgba(pill::kPrimary);
    QVERIFY(countPixels(image, QRectF(16, highlighted.top() + 9, 22, 24),
                        [&](const QColor& c) { return near(c, primary, 30); }) > 10 * dpr);
    QCOMPARE(countPixels(image, QRectF(16, dropdown.rowRect(1).top() + 9, 22, 24),
                         [&](const QColor& c) { return near(c, primary, 30); }),
             0);
    // Every native name draws ink (Thai, Devanagari, Arabic and CJK all have a face).
    for (int row = 1; row <= 3; ++row) {
      const QRect r = dropdown.rowRect(row);
      QVERIFY(countPixels(image, QRectF(38, r.top() + 9, 120, 24),
                          [&](const QColor& c) { return c.lightness() > 150; }) > 20 * dpr);
    }
  }
};

QTEST_MAIN(LanguageDropdownTest)
#include "language_dropdown_test.moc"
