#include "features/pages/dictation/overlay_preview_screen.h"
#include "features/pages/dictation/dictation_overlay.h"
#include "features/pages/dictation/dictation_pill.h"
#include "features/pages/dictation/language_dropdown.h"
#include "features/pages/dictation/pill_badges.h"
#include "features/pages/dictation/shortcuts_hud.h"
#include "features/pages/dictation/timer_source.h"
#include "features/pages/dictation/translate_panel.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/spectrum_bars.h"
#include "render_support.h"

#include <QtTest>

#include <map>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// A clock the test moves by hand; timers fire in the order they fall due.
class ManualTimers final : public TimerSource {
 public:
  struct Entry {
    std::chrono::milliseconds due;
    std::chrono::milliseconds interval;
    bool repeating;
    std::function<void()> fire;
    bool alive = true;
  };

  class Handle final : public TimerHandle {
   public:
    explicit Handle(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
    ~Handle() override { entry_->alive = false; }

   private:
    std::shared_ptr<Entry> entry_;
  };

  std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                     std::function<void()> fire) override {
    auto entry =
        std::make_shared<Entry>(Entry{now + interval, interval, repeating, std::move(fire)});
    entries.push_back(entry);
    return std::make_unique<Handle>(entry);
  }

  void advance(std::chrono::milliseconds by) {
    const auto until = now + by;
    for (;;) {
      std::shared_ptr<Entry> next;
      for (const auto& e : entries) {
        if (e->alive && e->due <= until && (!next || e->due < next->due))
          next = e;
      }
      if (!next)
        break;
      now = next->due;
      if (next->repeating)
        next->due += next->interval;
      else
        next->alive = false;
      const auto fire = next->fire;
      fire();
    }
    now = until;
  }

  int running() const {
    return int(
        std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e->alive; }));
  }

  std::chrono::milliseconds now{0};
  std::vector<std::shared_ptr<Entry>> entries;
};

struct Fixture {
  Fixture()
      : timers(std::make_shared<ManualTimers>()),
        screen(std::make_unique<OverlayPreviewScreen>(OverlayPreviewScreen::Timings{}, timers)) {
    screen->resize(900, 640);
    screen->show();
  }

  void press(const QString& text) {
    QAbstractButton* button = screen->button(text);
    QVERIFY2(button, qPrintable(text));
    QVERIFY2(button->isEnabled(), qPrintable(text));
    button->click();
  }
  bool enabled(const QString& text) const { return screen->button(text)->isEnabled(); }
  DictationPill* pill() const { return screen->overlay()->pill(); }
  QString badge() const { return pill()->languageBadge()->text(); }

  std::shared_ptr<ManualTimers> timers;
  std::unique_ptr<OverlayPreviewScreen> screen;
};

}  // namespace

class OverlayPreviewScreenTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(installUiFonts()); }

  void startsOnTheDoneFace() {
    Fixture f;
    QCOMPARE(f.screen->model(), PillModel(PillPhase::done));
    QCOMPARE(f.pill()->status()->text(), QStringLiteral("Pasted"));
    QVERIFY(f.enabled(QStringLiteral("Tap: dictate")));
    QVERIFY(!f.enabled(QStringLiteral("Mute the mic")));
    QCOMPARE(f.timers->running(), 0);
    QCOMPARE(OverlayPreviewScreen::shortcutRows(DictationShortcuts::defaults()),
             (QList<ShortcutRow>{
                 ShortcutRow(QStringLiteral("Dictate"), {QStringLiteral("Fn")}),
                 ShortcutRow(QStringLiteral("Translate"),
                             {QStringLiteral("Fn"), QStringLiteral("Shift")}),
                 ShortcutRow(QStringLiteral("Autopilot"), {QStringLiteral("Fn+Ctrl")})}));
    QCOMPARE(OverlayPreviewScreen::shortcutRows(DictationShortcuts::defaults(),
                                                QStringLiteral("Right Ctrl"))
                 .last(),
             ShortcutRow(QStringLiteral("Autopilot"), {QStringLiteral("Right Ctrl+Ctrl")}));
  }

  void aRunFeedsTheAnalyserEvery32ms() {
    Fixture f;
    f.press(QStringLiteral("Tap: dictate"));
    QCOMPARE(f.screen->model().phase(), PillPhase::listening);
    QVERIFY(!f.enabled(QStringLiteral("Tap: dictate")));
    QVERIFY(!f.enabled(QStringLiteral("Tap + Shift: translate")));
    QVERIFY(f.enabled(QStringLiteral("Mute the mic")));
    QVERIFY(f.screen->model().levels().isEmpty());
    f.timers->advance(31ms);
    QVERIFY(f.screen->model().levels().isEmpty());
    f.timers->advance(1ms);
    QCOMPARE(f.screen->model().levels().size(), 11);
    f.timers->advance(32ms * 20);
    QVERIFY(std::abs(f.screen->voicePhase() - 21 * 0.09) < 1e-9);
    const QList<double> levels = f.screen->model().levels();
    QVERIFY(*std::max_element(levels.begin(), levels.end()) > 0.2);
    QCOMPARE(f.pill()->bars()->levels().size(), 11);
  }

  void muteFallsToTheFloorAndUnmuteResumes() {
    Fixture f;
    f.press(QStringLiteral("Tap: dictate"));
    f.timers->advance(32ms * 12);
    const double phase = f.screen->voicePhase();
    f.press(QStringLiteral("Mute the mic"));
    QVERIFY(f.screen->button(QStringLiteral("Unmute the mic")));
    f.timers->advance(32ms * 60);
    QCOMPARE(f.screen->voicePhase(), phase);
    for (double level : f.screen->model().levels())
      QVERIFY(level < 1e-4);
    for (double level : f.pill()->bars()->levels())
      QCOMPARE(level, 0.06);
    f.press(QStringLiteral("Unmute the mic"));
    f.timers->advance(32ms);
    QVERIFY(std::abs(f.screen->voicePhase() - (phase + 0.09)) < 1e-12);
  }

  void finishShowsCleaningUpThenPastedThenClearsTheTarget() {
    Fixture f;
    f.press(QStringLiteral("Tap + Shift: translate"));
    f.timers->advance(32ms * 3);
    f.pill()->finishButton()->click();
    QCOMPARE(f.screen->model().phase(), PillPhase::processing);
    QCOMPARE(f.pill()->status()->text(), QStringLiteral("Cleaning up…"));
    QCOMPARE(f.screen->above(), OverlayPreviewScreen::Above::none);
    const QList<double> levels = f.screen->model().levels();
    f.timers->advance(899ms);
    QCOMPARE(f.screen->model().phase(), PillPhase::processing);
    QCOMPARE(f.screen->model().levels(), levels);  // the frames stopped
    f.timers->advance(1ms);
    QCOMPARE(f.screen->model().phase(), PillPhase::done);
    QCOMPARE(f.pill()->status()->text(), QStringLiteral("Pasted"));
    QCOMPARE(f.screen->model().target()->code(), QStringLiteral("ja"));
    f.timers->advance(1599ms);
    QVERIFY(f.screen->model().target());
    f.timers->advance(1ms);  // 2500 ms after Finish
    QVERIFY(!f.screen->model().target());
    QCOMPARE(f.timers->running(), 0);
  }

  void finishWhileNotListeningDoesNothing() {
    Fixture f;
    f.pill()->finishButton()->click();
    QCOMPARE(f.screen->model(), PillModel(PillPhase::done));
    QCOMPARE(f.timers->running(), 0);
  }

  void cancelWhileProcessingStopsTheSwitchToDone() {
    Fixture f;
    f.press(QStringLiteral("Tap: dictate"));
    f.timers->advance(64ms);
    f.screen->finishRun();
    f.timers->advance(500ms);
    f.pill()->cancelButton()->click();
    QCOMPARE(f.screen->model(), PillModel(PillPhase::done));
    QCOMPARE(f.timers->running(), 0);
    f.timers->advance(5000ms);
    QCOMPARE(f.screen->model(), PillModel(PillPhase::done));
  }

  void translateShowsThePanelAndItsPickChangesTheBadge() {
    Fixture f;
    f.press(QStringLiteral("Tap + Shift: translate"));
    QCOMPARE(f.screen->above(), OverlayPreviewScreen::Above::translate);
    QCOMPARE(f.screen->overlay()->topControl(), f.screen->translatePanel());
    QCOMPARE(f.badge(), QStringLiteral("JA"));
    QCOMPARE(f.screen->translatePanel()->currentText(), QStringLiteral("Japanese"));
    f.screen->translatePanel()->choose(QStringLiteral("id"));
    QCOMPARE(f.badge(), QStringLiteral("ID"));
    QCOMPARE(f.screen->model().phase(), PillPhase::listening);

    // "Hold: shortcuts" replaces the panel, and pressing it again leaves nothing.
    f.press(QStringLiteral("Hold: shortcuts"));
    QCOMPARE(f.screen->overlay()->topControl(), f.screen->hud());
    QCOMPARE(f.screen->hud()->rows().size(), 3);
    f.press(QStringLiteral("Hold: shortcuts"));
    QCOMPARE(f.screen->overlay()->topControl(), nullptr);
  }

  void theDropdownTakesThePlaceOfThePanelsAndIsDrivenByKeys() {
    Fixture f;
    f.press(QStringLiteral("Tap + Shift: translate"));
    f.press(QStringLiteral("Language list"));
    LanguageDropdown* dropdown = f.screen->overlay()->dropdown();
    QCOMPARE(f.screen->overlay()->topControl(), dropdown);
    QVERIFY(!f.screen->translatePanel()->isVisible());
    // The target's row is highlighted; Down moves, Enter picks, and the list closes.
    QCOMPARE(dropdown->highlighted(), 2);
    QTest::keyClick(dropdown, Qt::Key_Down);
    QTest::keyClick(dropdown, Qt::Key_Return);
    QVERIFY(!f.screen->dropdownOpen());
    QCOMPARE(f.badge(), QStringLiteral("ID"));
    QCOMPARE(f.screen->overlay()->topControl(), f.screen->translatePanel());

    // The no-translation row removes the badge.
    f.press(QStringLiteral("Language list"));
    QCOMPARE(dropdown->highlighted(), 3);
    QTest::keyClick(dropdown, Qt::Key_Down);
    QTest::keyClick(dropdown, Qt::Key_Enter, Qt::KeypadModifier);
    QVERIFY(!f.screen->model().target());
    QVERIFY(f.pill()->languageBadge()->isHidden());

    // Escape closes it and changes nothing else.
    f.press(QStringLiteral("Language list"));
    QTest::keyClick(dropdown, Qt::Key_Escape);
    QVERIFY(!f.screen->dropdownOpen());
    QCOMPARE(f.screen->model().phase(), PillPhase::listening);
  }

  void errorDuringARunKeepsTheFramesGoing() {
    Fixture f;
    f.press(QStringLiteral("Tap: dictate"));
    f.timers->advance(32ms * 5);
    f.press(QStringLiteral("Error state"));
    QCOMPARE(f.pill()->status()->text(), QStringLiteral("Something went wrong"));
    QVERIFY(f.enabled(QStringLiteral("Tap: dictate")));
    const QList<double> before = f.screen->model().levels();
    QVERIFY(before.isEmpty());
    f.timers->advance(32ms * 5);
    QCOMPARE(f.screen->model().phase(), PillPhase::error);
    QCOMPARE(f.screen->model().levels().size(), 11);
    f.screen->finishRun();
    QCOMPARE(f.screen->model().phase(), PillPhase::error);
    f.press(QStringLiteral("Tap: dictate"));
    QCOMPARE(f.screen->model().phase(), PillPhase::listening);
    QCOMPARE(f.timers->running(), 1);
  }

  void leavingTheScreenStopsItsTimers() {
    Fixture f;
    f.press(QStringLiteral("Tap: dictate"));
    f.screen->finishRun();
    QCOMPARE(f.timers->running(), 1);
    f.screen.reset();
    QCOMPARE(f.timers->running(), 0);
    f.timers->advance(5000ms);
  }

  void theSyntheticVoiceIsBoundedAndSeeded() {
    OverlayPreviewScreen a(OverlayPreviewScreen::Timings{}, std::make_shared<ManualTimers>());
    OverlayPreviewScreen b(OverlayPreviewScreen::Timings{}, std::make_shared<ManualTimers>());
    bool loud = false;
    for (int frame = 0; frame < 40; ++frame) {
      const std::vector<qint16> x = a.nextFrame();
      QCOMPARE(x.size(), std::size_t(512));
      QCOMPARE(b.nextFrame(), x);
      for (qint16 s : x)
        loud = loud || std::abs(int(s)) > 3000;
    }
    QVERIFY(loud);
  }

  void renders_data() { addRatioRows(); }
  void renders() {
    QFETCH(qreal, dpr);
    Fixture f;
    f.press(QStringLiteral("Tap + Shift: translate"));
    f.timers->advance(32ms * 10);
    // The page lays out again on the event loop.
    QTRY_VERIFY(f.pill()->languageBadge()->isVisible());
    QTRY_VERIFY(f.screen->translatePanel()->isVisible());
    const QImage image = renderWidget(f.screen.get(), dpr);
    saveRender(image, QStringLiteral("preview_translating"));
    QVERIFY(near(pixelAt(image, {4, 4}), QColor::fromRgba(OverlayPreviewScreen::kBackground)));
    const QRect pill(f.pill()->mapTo(f.screen.get(), QPoint(0, 0)), f.pill()->size());
    QVERIFY(near(pixelAt(image, {pill.center().x() + 0.0, pill.top() + 3.0}),
                 QColor::fromRgba(0xFF1A1A1C), 24));
    // The translate panel stands 10 points above the pill, with its chip.
    TranslatePanel* panel = f.screen->translatePanel();
    const QRect above(panel->mapTo(f.screen.get(), QPoint(0, 0)), panel->size());
    QCOMPARE(above.bottom() + 1 + 10, pill.top());
    const QRectF chip = panel->chipRect().translated(above.topLeft());
    QVERIFY(
        near(pixelAt(image, {chip.left() + 3, chip.center().y()}), QColor::fromRgba(0xFF3A3A3C)));
  }
};

QTEST_MAIN(OverlayPreviewScreenTest)
#include "overlay_preview_screen_test.moc"
