#include "features/pages/dictation/dictation_overlay.h"
#include "features/pages/dictation/dictation_pill.h"
#include "features/pages/dictation/language_dropdown.h"
#include "features/pages/dictation/pill_style.h"
#include "features/pages/dictation/shortcuts_hud.h"
#include "features/pages/dictation/translate_panel.h"
#include "platform/fonts/ui_fonts.h"
#include "render_support.h"

#include <QMenu>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

const LanguageChoice kEnglish(QStringLiteral("en"), QStringLiteral("English"),
                              QStringLiteral("English"));
const LanguageChoice kJapanese(QStringLiteral("ja"), QStringLiteral("Japanese"),
                               QStringLiteral("日本語"));
const LanguageChoice kIndonesian(QStringLiteral("id"), QStringLiteral("Indonesian"),
                                 QStringLiteral("Bahasa Indonesia"));

const QList<ShortcutRow> kRows{
    ShortcutRow(QStringLiteral("Dictate"), {QStringLiteral("Fn")}),
    ShortcutRow(QStringLiteral("Translate"), {QStringLiteral("Fn"), QStringLiteral("Shift")}),
    ShortcutRow(QStringLiteral("Autopilot"),
                {QStringLiteral("Fn"), QStringLiteral("Ctrl"), QStringLiteral("Alt")}),
};

}  // namespace

class OverlayControlsTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

  void overlayStacksItsControlsAtTheBottom_data() {
    QTest::addColumn<bool>("dropdown");
    QTest::addColumn<bool>("above");
    QTest::addColumn<QString>("top");
    QTest::newRow("the pill alone") << false << false << "";
    QTest::newRow("the panel above") << false << true << "shortcutsHud";
    QTest::newRow("the dropdown in the panel's place") << true << true << "languageDropdown";
    QTest::newRow("the dropdown") << true << false << "languageDropdown";
  }
  void overlayStacksItsControlsAtTheBottom() {
    QFETCH(bool, dropdown);
    QFETCH(bool, above);
    QFETCH(QString, top);
    DictationOverlay overlay;
    overlay.setLanguages({kEnglish, kJapanese, kIndonesian});
    overlay.setModel(PillModel(PillPhase::listening, QList<double>(11, 0.3)));
    auto* hud = new ShortcutsHud;
    hud->setContent(kRows);
    if (above)
      overlay.setAbove(hud);
    else
      delete hud;
    overlay.setShowDropdown(dropdown);
    // Taller than needed: the content sits at the bottom.
    const QSize hint = overlay.sizeHint();
    overlay.resize(hint.width(), hint.height() + 100);
    overlay.show();

    DictationPill* pill = overlay.pill();
    QCOMPARE(pill->geometry().bottom(), overlay.height() - 1);
    QCOMPARE(pill->height(), 52);
    QWidget* control = overlay.topControl();
    QCOMPARE(control ? control->objectName() : QString(), top);
    if (!control) {
      QCOMPARE(hint, pill->sizeHint());
      return;
    }
    QVERIFY(control->isVisibleTo(&overlay));
    QCOMPARE(control->geometry().bottom() + 1 + 10, pill->y());
    QCOMPARE(hint.height(), control->sizeHint().height() + 10 + 52);
    QCOMPARE(control->geometry().center().x(), overlay.rect().center().x());
    // Only one control stands above the pill.
    if (dropdown && above)
      QVERIFY(!overlay.above()->isVisibleTo(&overlay));
  }

  void overlayPassesTheCallbacksOn() {
    DictationOverlay overlay;
    overlay.setLanguages({kEnglish, kJapanese});
    overlay.setModel(PillModel(PillPhase::listening, {}, kJapanese));
    overlay.setShowDropdown(true);
    overlay.resize(overlay.sizeHint());
    overlay.show();
    QSignalSpy picks(&overlay, &DictationOverlay::picked);
    QSignalSpy dismissals(&overlay, &DictationOverlay::dismissed);
    QSignalSpy cancels(&overlay, &DictationOverlay::cancelClicked);
    QSignalSpy finishes(&overlay, &DictationOverlay::finishClicked);
    // The dropdown marks the model's target.
    QCOMPARE(overlay.dropdown()->checkedRow(), 2);
    QTest::keyClick(overlay.dropdown(), Qt::Key_1);
    QTest::keyClick(overlay.dropdown(), Qt::Key_Escape);
    QTest::mouseClick(overlay.pill()->cancelButton(), Qt::LeftButton);
    QTest::mouseClick(overlay.pill()->finishButton(), Qt::LeftButton);
    QCOMPARE(picks.size(), 1);
    QVERIFY(picks[0][0].value<std::optional<LanguageChoice>>() == kEnglish);
    QCOMPARE(dismissals.size(), 1);
    QCOMPARE(cancels.size(), 1);
    QCOMPARE(finishes.size(), 1);
  }

  void translatePanelPicksTheFirstLanguageWithTheCode() {
    TranslatePanel panel;
    const LanguageChoice otherJapanese(QStringLiteral("ja"), QStringLiteral("Japanese (2)"),
                                       QStringLiteral("日本語"));
    panel.setLanguages(kJapanese, {kEnglish, kJapanese, otherJapanese});
    QCOMPARE(panel.currentText(), QStringLiteral("Japanese"));
    QSignalSpy picks(&panel, &TranslatePanel::picked);
    panel.choose(QStringLiteral("ja"));
    panel.choose(QStringLiteral("xx"));
    QCOMPARE(picks.size(), 1);
    QCOMPARE(picks[0][0].value<LanguageChoice>(), kJapanese);

    panel.resize(panel.sizeHint());
    QMenu* menu = panel.openMenu();
    QCOMPARE(menu->actions().size(), 3);
    QCOMPARE(menu->actions()[0]->text(), QStringLiteral("English"));
    menu->actions()[2]->trigger();
    QCOMPARE(picks.size(), 2);
    QCOMPARE(picks[1][0].value<LanguageChoice>(), kJapanese);

    panel.setLanguages(std::nullopt, {kEnglish});
    QCOMPARE(panel.currentText(), QString());
  }

  void hudLaysItsRowsOutAsKeyCaps() {
    ShortcutsHud hud;
    hud.setContent(kRows);
    hud.resize(hud.sizeHint());
    hud.show();
    for (int row = 0; row < kRows.size(); ++row) {
      const QRectF chip = hud.chipRect(row);
      const QList<QRectF> caps = hud.keyCapRects(row);
      QCOMPARE(caps.size(), kRows[row].keys().size());
      // After the 128-point label slot and 12 points of space.
      QCOMPARE(caps.first().left(), chip.left() + 14 + 128 + 12);
      for (int k = 1; k < caps.size(); ++k)
        QCOMPARE(caps[k].left(), caps[k - 1].right() + 6);
      QVERIFY(caps.last().right() <= chip.right());
      if (row > 0)
        QCOMPARE(chip.top(), hud.chipRect(row - 1).bottom() + 6);
    }
  }

  void renders_data() { addRatioRows(); }
  void renders() {
    QFETCH(qreal, dpr);
    ShortcutsHud hud;
    hud.setContent(kRows);
    hud.resize(hud.sizeHint());
    hud.show();
    const QImage image = renderWidget(&hud, dpr);
    saveRender(image, QStringLiteral("shortcuts_panel"));
    QPainterPath card;
    card.addRoundedRect(QRectF(hud.rect()), 18, 18);
    QCOMPARE(pixelsOutside(image, card), 0);
    QVERIFY(near(pixelAt(image, {10, hud.height() / 2.0}), QColor::fromRgba(pill::kPanelFill)));
    const QRectF chip = hud.chipRect(2);
    QVERIFY(near(pixelAt(image, {chip.left() + 4, chip.center().y()}),
                 QColor::fromRgba(pill::kRowChipFill)));
    for (const QRectF& cap : hud.keyCapRects(2)) {
      QVERIFY(near(pixelAt(image, {cap.left() + 3, cap.center().y()}),
                   QColor::fromRgba(pill::kKeyCapFill)));
      QVERIFY(countPixels(image, cap, isWhite) > 4 * dpr);
    }
    // The sound-wave glyph of the header draws.
    QVERIFY(countPixels(image, QRectF(20, 16, 16, 20),
                        [](const QColor& c) { return c.lightness() > 120; }) > 10 * dpr);

    TranslatePanel panel;
    panel.setLanguages(kJapanese, {kEnglish, kJapanese, kIndonesian});
    panel.resize(panel.sizeHint());
    panel.show();
    const QImage panelImage = renderWidget(&panel, dpr);
    saveRender(panelImage, QStringLiteral("translate_panel"));
    QPainterPath panelShape;
    panelShape.addRoundedRect(QRectF(panel.rect()), 14, 14);
    QCOMPARE(pixelsOutside(panelImage, panelShape), 0);
    QVERIFY(near(pixelAt(panelImage, {panel.chipRect().left() + 3, panel.chipRect().center().y()}),
                 QColor::fromRgba(pill::kChipFill)));
  }
};

QTEST_MAIN(OverlayControlsTest)
#include "overlay_controls_test.moc"
