/*
 * Checks the dictation pill's widgets and its painted pixels for each phase. Most tests build a
 * model, let Fixture size and show a pill for it, then compare child widgets' geometry, text and
 * visibility. The render test paints the same pills at two pixel densities and probes chosen
 * points and areas for colour. Expected positions are written out from the layout's own numbers: a
 * height of 52, padding of 6, buttons of 40 and gaps of 12.
 */
#include "features/pages/dictation/dictation_pill.h"
#include "features/pages/dictation/pill_badges.h"
#include "features/pages/dictation/pill_style.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/spectrum_bars.h"
#include "render_support.h"

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

const LanguageChoice kJapanese(QStringLiteral("ja"), QStringLiteral("Japanese"),
                               QStringLiteral("日本語"));

// Eleven levels from silence to full, one per bar, so each bar's expected height can be worked out
// from its index.
const QList<double> kLevels{0.0, 0.1, 0.2, 0.3, 0.4, 0.5, 0.6, 0.7, 0.8, 0.9, 1.0};

// White text, allowing for the edges of its strokes.
bool isLight(const QColor& c) {
  return c.alpha() > 200 && c.red() > 200 && c.green() > 200 && c.blue() > 200;
}

// The outline that painting must stay within. A widget wider than the pill's maximum gets a
// centred capsule: at 500 wide with a maximum of 320 it starts at (500 - 320) / 2 = 90. The radius
// of 26 is half the height, which makes the ends round.
QPainterPath capsuleOf(const DictationPill& pill) {
  QPainterPath path;
  const qreal w = std::min(pill.width(), pill.maxWidth());
  path.addRoundedRect(QRectF((pill.width() - w) / 2, 0, w, DictationPill::kHeight), 26, 26);
  return path;
}

// A pill at its own size, as the overlay lays it out.
struct Fixture {
  // The model goes in first because the size hint depends on what the pill shows.
  explicit Fixture(const PillModel& model) {
    pill.setModel(model);
    pill.resize(pill.sizeHint());
    // A hidden widget hears of its size only when shown.
    pill.show();
  }
  DictationPill pill;
};

// Names the badges on show from left to right, sorted by position, so a wrong layout order fails
// the comparison too. A badge reduced to its icon still reports its text, so the result doesn't
// depend on how much room there was.
QStringList visibleBadges(const DictationPill& pill) {
  QStringList names;
  // Left to right as laid out.
  QList<QWidget*> badges{pill.languageBadge(), pill.autopilotBadge(), pill.selectionBadge()};
  std::sort(badges.begin(), badges.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
  for (QWidget* badge : badges) {
    // isHidden asks about the badge itself, not whether its parent is on screen.
    if (badge->isHidden())
      continue;
    if (auto* language = qobject_cast<LanguageBadge*>(badge))
      names << language->text();
    else
      names << static_cast<IconBadge*>(badge)->text();
  }
  return names;
}

}  // namespace

class DictationPillTest : public QObject {
  Q_OBJECT

 private slots:
  // Runs before the tests, and a failure here stops them. Fonts come first because the widths
  // compared below depend on measured text.
  void initTestCase() { QVERIFY(installUiFonts()); }

  void listeningShowsBarsAndTheBadgesThatApply_data() {
    QTest::addColumn<bool>("target");
    QTest::addColumn<bool>("autopilot");
    QTest::addColumn<bool>("rewriting");
    QTest::addColumn<QStringList>("badges");
    QTest::newRow("only the bars") << false << false << false << QStringList{};
    QTest::newRow("translating") << true << false << false << QStringList{"JA"};
    QTest::newRow("autopilot") << false << true << false << QStringList{"Autopilot"};
    QTest::newRow("all three in order")
        << true << true << true << QStringList{"JA", "Autopilot", "Selection"};
    QTest::newRow("selection only") << false << false << true << QStringList{"Selection"};
    QTest::newRow("translating a selection")
        << true << false << true << QStringList{"JA", "Selection"};
    QTest::newRow("autopilot on a selection")
        << false << true << true << QStringList{"Autopilot", "Selection"};
  }
  void listeningShowsBarsAndTheBadgesThatApply() {
    QFETCH(bool, target);
    QFETCH(bool, autopilot);
    QFETCH(bool, rewriting);
    QFETCH(QStringList, badges);
    Fixture f(PillModel(PillPhase::listening, kLevels,
                        target ? std::optional(kJapanese) : std::nullopt, std::nullopt, autopilot,
                        rewriting));
    QVERIFY(!f.pill.bars()->isHidden());
    QVERIFY(f.pill.status()->isHidden());
    QCOMPARE(f.pill.bars()->levels().size(), 11);
    // In that order; when the 320-point capsule runs out of room the Autopilot and
    // Selection badges show their icon alone, never drawn over Finish.
    QCOMPARE(visibleBadges(f.pill), badges);
    const bool compacted = f.pill.autopilotBadge()->compact() || f.pill.selectionBadge()->compact();
    // Badges shrink only when the pill has reached 320 and holds more than one of them; a single
    // badge keeps its text.
    QCOMPARE(compacted, f.pill.width() == 320 && badges.size() > 1);
    if (f.pill.selectionBadge()->compact() && autopilot)
      QVERIFY(f.pill.autopilotBadge()->isVisible());
    // Bars in a 70 by 22 box right after Cancel and its gap; each badge 10 after the last.
    const QRect middle = f.pill.middleRect();
    // The top of 15 centres the 22-high bars in the pill: (52 - 22) / 2.
    QCOMPARE(f.pill.bars()->geometry(), QRect(middle.left(), 15, 70, 22));
    QCOMPARE(middle.left(), 6 + 40 + 12);
    // Tracks the first free pixel after what has been laid out. It starts at 58 + 70 = 128, so the
    // first visible badge must begin at 138, whichever one it is.
    int x = middle.left() + 70;
    for (QWidget* badge : {static_cast<QWidget*>(f.pill.languageBadge()),
                           static_cast<QWidget*>(f.pill.autopilotBadge()),
                           static_cast<QWidget*>(f.pill.selectionBadge())}) {
      if (badge->isHidden())
        continue;
      QCOMPARE(badge->x(), x + 10);
      // QRect::right() is the last pixel inside the rectangle, hence the one added.
      x = badge->geometry().right() + 1;
    }
    // The pill is as wide as its content (buttons, gaps, padding and the middle), at most 320.
    QVERIFY(x <= middle.right() + 1);
    // With bars alone, x stays 128 and the pill must be 128 + 12 + 40 + 6 = 186 wide. Once badges
    // are compacted the width is capped, so this sum is not asked for.
    if (!compacted)
      QCOMPARE(f.pill.width(), x + 12 + 40 + 6);
    QCOMPARE(f.pill.height(), 52);
  }

  // Rows set out which text wins. While processing, autopilot beats rewriting, and rewriting beats
  // the plain text; a message given then is ignored. An error without a message falls back to a
  // general text, while a notice without one stays empty. The model's arguments are phase, levels,
  // language, message, autopilot and rewriting.
  void statusFaces_data() {
    QTest::addColumn<PillModel>("model");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("spinner");
    QTest::addColumn<QColor>("textColor");
    const QColor white(Qt::white);
    const QColor red = QColor::fromRgba(pill::kErrorRed);
    QTest::newRow("cleaning up") << PillModel(PillPhase::processing) << "Cleaning up…" << true
                                 << white;
    QTest::newRow("rewriting") << PillModel(PillPhase::processing, {}, {}, {}, false, true)
                               << "Rewriting…" << true << white;
    QTest::newRow("autopilot wins over rewriting")
        << PillModel(PillPhase::processing, {}, {}, {}, true, true) << "Autopilot…" << true
        << white;
    QTest::newRow("processing never shows its message")
        << PillModel(PillPhase::processing, {}, {}, QStringLiteral("Step 2 of 5"), true)
        << "Autopilot…" << true << white;
    QTest::newRow("done") << PillModel(PillPhase::done) << "Pasted" << false << white;
    QTest::newRow("error without a message")
        << PillModel(PillPhase::error) << "Something went wrong" << false << red;
    QTest::newRow("error with a message")
        << PillModel(PillPhase::error, {}, {}, QStringLiteral("Microphone is busy"))
        << "Microphone is busy" << false << red;
    QTest::newRow("notice without a message")
        << PillModel(PillPhase::notice) << "" << false << white;
    QTest::newRow("notice") << PillModel(PillPhase::notice, {}, {}, QStringLiteral("Copied"))
                            << "Copied" << false << white;
  }
  void statusFaces() {
    QFETCH(PillModel, model);
    QFETCH(QString, text);
    QFETCH(bool, spinner);
    QFETCH(QColor, textColor);
    Fixture f(model);
    f.pill.show();
    QVERIFY(f.pill.bars()->isHidden());
    QVERIFY(!f.pill.status()->isHidden());
    QCOMPARE(f.pill.status()->text(), text);
    QCOMPARE(f.pill.status()->textColor(), textColor);
    // The spinner takes the place of the icon, so exactly one of the two is expected.
    QCOMPARE(!f.pill.status()->icon().has_value(), spinner);
    QCOMPARE(f.pill.status()->spinning(), spinner);
    QCOMPARE(visibleBadges(f.pill), QStringList{});
  }

  void iconsOfTheStatusFaces() {
    // The temporary Fixture lives until the whole comparison is done, so the icon is read while
    // its pill still exists.
    QCOMPARE(*Fixture(PillModel(PillPhase::done)).pill.status()->icon(), pill::Icon::checkCircle);
    QCOMPARE(*Fixture(PillModel(PillPhase::error)).pill.status()->icon(), pill::Icon::error);
    QCOMPARE(*Fixture(PillModel(PillPhase::notice)).pill.status()->icon(), pill::Icon::bolt);
  }

  void buttonsCallBackInEveryPhase() {
    for (const PillPhase phase : kPillPhases) {
      Fixture f{PillModel(phase)};
      QSignalSpy cancels(&f.pill, &DictationPill::cancelClicked);
      QSignalSpy finishes(&f.pill, &DictationPill::finishClicked);
      QTest::mouseClick(f.pill.cancelButton(), Qt::LeftButton);
      QTest::mouseClick(f.pill.finishButton(), Qt::LeftButton);
      // The second click must be reported as well: the pill itself does not swallow repeats.
      QTest::mouseClick(f.pill.finishButton(), Qt::LeftButton);
      QCOMPARE(cancels.size(), 1);
      QCOMPARE(finishes.size(), 2);
    }
    Fixture f{PillModel()};
    QCOMPARE(f.pill.cancelButton()->toolTip(), QStringLiteral("Cancel (Esc)"));
    QCOMPARE(f.pill.finishButton()->toolTip(), QStringLiteral("Finish"));
    QCOMPARE(f.pill.cancelButton()->geometry(), QRect(6, 6, 40, 40));
    // The last pixel of the button leaves the same padding of 6 as on the left; a width of 186
    // gives 179.
    QCOMPARE(f.pill.finishButton()->geometry().right(), f.pill.width() - 1 - 6);
    // A click in a corner of the square misses the round button.
    QSignalSpy cancels(&f.pill, &DictationPill::cancelClicked);
    // The circle has its centre at (20, 20) and a radius of 20, while (1, 1) is about 27 away from
    // the centre.
    QTest::mouseClick(f.pill.cancelButton(), Qt::LeftButton, {}, QPoint(1, 1));
    QCOMPARE(cancels.size(), 0);
  }

  void aMessageTooLongForTwoLinesIsCutAndKeepsFinishInside() {
    // Forty characters repeated eight times, 320 in all, to be sure of overflowing two lines at
    // the widest status width.
    const QString message = QStringLiteral("The microphone stopped delivering audio ").repeated(8);
    Fixture f(PillModel(PillPhase::notice, {}, {}, message));
    const int limit = DictationPill::maxStatusWidth();
    QCOMPARE(f.pill.width(), limit);
    QCOMPARE(f.pill.finishButton()->x(), limit - 6 - 40);
    // At least 11 pixels stay free between the text and the button.
    QVERIFY(f.pill.status()->geometry().right() < f.pill.finishButton()->x() - 11);
    const QStringList lines = f.pill.status()->shownLines();
    QCOMPARE(lines.size(), 2);
    // U+2026 is the ellipsis: only the last line may be cut, the first has to break between lines
    // without one.
    QVERIFY(!lines[0].endsWith(QChar(0x2026)));
    QVERIFY(lines[1].endsWith(QChar(0x2026)));
  }

  void aShortStatusKeepsItsOwnWidth_data() {
    QTest::addColumn<PillModel>("model");
    QTest::addColumn<int>("widest");
    // Listening never passes 320; a status given room stays at 320 unless its text needs more.
    QTest::newRow("listening") << PillModel(PillPhase::listening, kLevels) << 320;
    QTest::newRow("done") << PillModel(PillPhase::done) << 320;
  }
  void aShortStatusKeepsItsOwnWidth() {
    QFETCH(PillModel, model);
    QFETCH(int, widest);
    // Built without Fixture because the widget is deliberately wider than its size hint.
    DictationPill pill;
    pill.setModel(model);
    pill.resize(500, 52);
    pill.show();
    // For 320 in 500 the offset is 90: Cancel starts at 96 and the last pixel of Finish is 403.
    const int offset = (500 - widest) / 2;
    QCOMPARE(pill.cancelButton()->x(), offset + 6);
    QCOMPARE(pill.finishButton()->geometry().right(), offset + widest - 6 - 1);
    const QImage image = renderWidget(&pill, 1);
    // Four pixels left of the capsule must be fully transparent, so the spare width is not
    // painted. The next point, at 250, is inside the capsule and past the bars, which end at 148 +
    // 70 = 218.
    QCOMPARE(pixelAt(image, {qreal(offset) - 4, 26}).alpha(), 0);
    QVERIFY(near(pixelAt(image, {250, 26}), QColor::fromRgba(pill::kPillFill)));
  }

  void languageBadgeWithoutLanguageTakesNoRoom() {
    LanguageBadge badge;
    QCOMPARE(badge.sizeHint(), QSize(0, 0));
    badge.setLanguage(kJapanese);
    QCOMPARE(badge.text(), QStringLiteral("JA"));
    QVERIFY(badge.sizeHint().width() > 16);
    QCOMPARE(badge.sizeHint().height(), 22);
    // Clearing the language has to bring the size back to nothing, otherwise the badge would keep
    // a gap in the row.
    badge.setLanguage(std::nullopt);
    QCOMPARE(badge.sizeHint(), QSize(0, 0));
  }

  void renders_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<PillModel>("model");
    QTest::addColumn<qreal>("dpr");
    const QList<std::pair<QString, PillModel>> faces{
        {"listening", PillModel(PillPhase::listening, kLevels, kJapanese, {}, true, true)},
        {"listening_plain", PillModel(PillPhase::listening, kLevels)},
        {"listening_autopilot_selection",
         PillModel(PillPhase::listening, kLevels, {}, {}, true, true)},
        {"processing", PillModel(PillPhase::processing)},
        {"processing_rewriting", PillModel(PillPhase::processing, {}, {}, {}, false, true)},
        {"processing_autopilot", PillModel(PillPhase::processing, {}, {}, {}, true)},
        {"done", PillModel(PillPhase::done)},
        {"error", PillModel(PillPhase::error, {}, {}, QStringLiteral("Microphone is busy"))},
        {"notice", PillModel(PillPhase::notice, {}, {},
                             QStringLiteral("Autopilot is off. Turn it on in Settings."))},
    };
    for (const auto& [name, model] : faces) {
      // Each face is painted at both densities, because thin bars and glyph edges cover different
      // numbers of whole pixels.
      for (qreal dpr : {1.0, 2.0}) {
        QTest::newRow(qPrintable(QStringLiteral("%1 at %2x").arg(name).arg(dpr)))
            << name << model << dpr;
      }
    }
  }
  void renders() {
    QFETCH(QString, name);
    QFETCH(PillModel, model);
    QFETCH(qreal, dpr);
    Fixture f(model);
    const QImage image = renderWidget(&f.pill, dpr);
    saveRender(image, QStringLiteral("pill_") + name);

    // Twice the density doubles both sides: 320 by 52 gives an image of 640 by 104.
    QCOMPARE(image.size(), (QSizeF(f.pill.size()) * dpr).toSize());
    QCOMPARE(pixelsOutside(image, capsuleOf(f.pill)), 0);
    // The capsule's fill just inside its left end, and both buttons.
    QVERIFY(near(pixelAt(image, {3, 26}), QColor::fromRgba(pill::kPillFill), 20));
    // Above the centre of Cancel, x = 6 + 20, and only 4 below its top edge, clear of the mark
    // probed between 16 and 36. Finish is probed at the same spot.
    QVERIFY(near(pixelAt(image, {26, 10}), QColor::fromRgba(pill::kCancelFill)));
    QVERIFY(isWhite(pixelAt(image, {f.pill.finishButton()->x() + 20.0, 10})));
    // The close mark is white on the cancel button, the check black on finish.
    QVERIFY(countPixels(image, QRectF(16, 16, 20, 20), isWhite) > 10);
    QVERIFY(countPixels(image, QRectF(f.pill.finishButton()->x() + 10, 16, 20, 20),
                        [](const QColor& c) { return c.alpha() > 240 && c.lightness() < 30; }) >
            10);

    const QRect middle = f.pill.middleRect();
    if (model.phase() == PillPhase::listening) {
      // Bar heights follow the levels: 22 × max(level, 0.06), centred on the pill's middle.
      for (int i = 0; i < kLevels.size(); ++i) {
        // Bars are 6 apart and their centre is 1.5 from their left edge, so bar 3 is probed at 58
        // + 18 + 1.5 = 77.5.
        const qreal x = middle.left() + i * 6 + 1.5;
        const qreal h = 22 * SpectrumBars::shownLevel(kLevels[i]);
        // A bar thinner than two pixels covers no pixel whole.
        const QColor centre = pixelAt(image, {x, 26});
        // Level 0 is shown as 0.06, giving a height of 1.32. At 1x that is under two pixels, so
        // the centre only has to be fairly light; at 2x it is 2.64 and must be white.
        QVERIFY2(h * dpr > 2 ? isWhite(centre) : centre.lightness() > 100,
                 qPrintable(QString::number(i)));
        // Probes just inside the top edge. For level 0.5 the height is 11 and the top 20.5, so
        // 22.1 must be white and, in the check after it, 18.9 must be plain fill. Very short bars
        // are left out, since 1.6 down would reach or pass their middle.
        if (h > 4)
          QVERIFY2(isWhite(pixelAt(image, {x, 26 - h / 2 + 1.6})), qPrintable(QString::number(i)));
        QVERIFY2(near(pixelAt(image, {x, 26 - h / 2 - 1.6}), QColor::fromRgba(pill::kPillFill)),
                 qPrintable(QString::number(i)));
      }
      // What follows reads the middle as an icon and a text, which a listening pill doesn't have.
      return;
    }
    // Centred like the bars: (52 - 16) / 2 = 18. The text starts 26 further on, after the 16 of
    // the icon and a gap of 10.
    const QRectF icon(middle.left(), 18, 16, 16);
    const QRectF text(middle.left() + 26, 14, middle.width() - 26, 24);
    switch (model.phase()) {
      case PillPhase::error: {
        const QColor red = QColor::fromRgba(pill::kErrorRed);
        auto isRed = [&](const QColor& c) { return near(c, red, 24); };
        // Counts are of image pixels, so the minimum grows with the square of the density: 20 at
        // 1x, 80 at 2x.
        QVERIFY(countPixels(image, icon, isRed) > 20 * dpr * dpr);
        QVERIFY(countPixels(image, text, isRed) > 8 * dpr * dpr);
        // No light pixel at all, which shows that the message is red throughout and not partly in
        // the usual white.
        QCOMPARE(countPixels(image, text, isLight), 0);
        break;
      }
      case PillPhase::done:
      case PillPhase::notice: {
        const QColor accent = QColor::fromRgba(pill::kAccent);
        QVERIFY(countPixels(image, icon, [&](const QColor& c) { return near(c, accent, 24); }) >
                15 * dpr * dpr);
        QVERIFY(countPixels(image, text, isLight) > 8 * dpr * dpr);
        break;
      }
      // Only processing gets here, as listening has returned above. The text alone is checked, not
      // the spinner beside it.
      default:
        QVERIFY(countPixels(image, text, isLight) > 8 * dpr * dpr);
        break;
    }
  }
};

QTEST_MAIN(DictationPillTest)
#include "dictation_pill_test.moc"
