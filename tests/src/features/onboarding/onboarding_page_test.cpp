// The setup guide as a user meets it: which steps each desktop shows, moving between them,
// when a step counts as done, the host's requests and their failures, the voice-and-key
// check with its suspension of dictation, the practice boxes and the Autopilot step; and
// pictures of every step in each of its faces.

#include "features/state/device/device_settings.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/spectrum_bars.h"
#include "support/animation_clock.h"
#include "support/picture_checks.h"

#include "guide_fixture.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

using S = SetupStep;
using M = ShortcutModifier;

// Titles come in the order of stepRows(), so comparing the list checks the order of the steps as
// well as which ones are there.
QStringList rowTitles(const OnboardingPage& page) {
  QStringList titles;
  for (StepRow* row : page.stepRows())
    titles << row->text();
  return titles;
}

// A line that is hidden and a line the current step does not have both give "(hidden)", so a
// failed comparison prints something readable instead of reading through a null pointer.
QString statusOf(const Guide& guide, const char* name) {
  auto* line = guide.named<StatusLine>(name);
  return line && line->isVisible() ? line->text() : QStringLiteral("(hidden)");
}

// isVisible() is true only when the parents are shown too, so the answer has meaning only after
// guide.show(). A name that finds no widget counts as not visible, which lets a test ask about a
// widget another step owns.
bool visible(const Guide& guide, const char* name) {
  QWidget* w = guide.named(name);
  return w && w->isVisible();
}

// Presses as a keyboard user does: focus by Tab, then Space. The button therefore holds the focus
// when its action runs, and the focus checks in the tests rest on that. A failed QVERIFY returns
// from this helper only, but the running test is already marked as failed.
void press(QWidget* button) {
  QVERIFY(button);
  QVERIFY(button->isVisible());
  button->setFocus(Qt::TabFocusReason);
  QTest::keyClick(button, Qt::Key_Space);
}

void press(const Guide& guide, const char* name) {
  press(guide.named(name));
}

const AuthUser kUser(QStringLiteral("u-1"), QStringLiteral("ada@example.com"));

}  // namespace

// Most tests follow one path: fill GuideOptions, build a Guide, set what its platform will answer,
// show it, press buttons by name, then compare widgets, stored preferences and the platform's own
// counters. What the host answers arrives through the event loop, so it is awaited with the QTRY
// macros; a plain QCOMPARE after a press demands that the change is there at once.
class OnboardingPageTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls init() before each test function and each of its data rows, so no test depends
  // on another having switched the tooltip animation off.
  void init() { QApplication::setEffectEnabled(Qt::UI_AnimateTooltip, false); }

  void theStepsFollowTheDesktop_data() {
    QTest::addColumn<DesktopFacts>("facts");
    QTest::addColumn<QString>("saved");
    QTest::addColumn<QStringList>("titles");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("position");
    const QStringList mac{"Your account", "Microphone", "Accessibility", "The \U0001F310 key",
                          "Try it",       "Practice",   "Autopilot"};
    const QStringList five{"Your account", "Microphone", "Try it", "Practice", "Autopilot"};
    const QStringList four{"Your account", "Microphone", "Try it", "Practice"};
    QTest::newRow("new user on a Mac") << DesktopFacts::mac() << "" << mac << "Your account"
                                       << "Step 1 of 7";
    QTest::newRow("Mac reopens where it was")
        << DesktopFacts::mac() << "globeKey" << mac << "The \U0001F310 key"
        << "Step 4 of 7";
    QTest::newRow("Mac ends with Autopilot")
        << DesktopFacts::mac() << "autopilot" << mac << "Autopilot"
        << "Step 7 of 7";
    // "globeKey" is a valid name but not one of the five steps here, so the guide opens on the
    // first step, just as it does for a name nobody knows.
    QTest::newRow("X11 has no Globe-key step") << x11Facts() << "globeKey" << five << "Your account"
                                               << "Step 1 of 5";
    QTest::newRow("X11 keeps practice") << x11Facts() << "practice" << five << "Practice"
                                        << "Step 4 of 5";
    QTest::newRow("an unknown name") << x11Facts() << "nonsense" << five << "Your account"
                                     << "Step 1 of 5";
    QTest::newRow("null desktop ends with practice")
        << nullFacts() << "practice" << four << "Practice"
        << "Step 4 of 4";
    // The same fallback with no window system: "autopilot" is not among the four steps, so the
    // saved name leads back to the account.
    QTest::newRow("null desktop has no Autopilot")
        << nullFacts() << "autopilot" << four << "Your account"
        << "Step 1 of 4";
  }
  void theStepsFollowTheDesktop() {
    QFETCH(DesktopFacts, facts);
    QFETCH(QString, saved);
    QFETCH(QStringList, titles);
    QFETCH(QString, shown);
    QFETCH(QString, position);
    GuideOptions options;
    options.facts = facts;
    // An empty cell stands for nothing saved. The option is then left at its default rather than
    // set to an empty name.
    if (!saved.isEmpty())
      options.savedStep = saved;
    Guide guide(options);
    QVERIFY(guide.show());
    QCOMPARE(rowTitles(*guide.page), titles);
    QCOMPARE(guide.window->findChild<PageTitle*>()->title(), shown);
    QCOMPARE(guide.named<PaletteLabel>("position")->text(), position);
    // The last step depends on the desktop. On the null desktop "Practice" is the last title and
    // its button says Finish; on X11 the same step is the fourth of five and says Continue.
    const bool last = shown == titles.last();
    QCOMPARE(guide.named<PillButton>("primary")->text(),
             last ? QStringLiteral("Finish") : QStringLiteral("Continue"));
    // The last step never offers "Do this later", done or not; the first has no Back.
    QCOMPARE(visible(guide, "later"), !last);
    QCOMPARE(visible(guide, "back"), shown != titles.first());
    // Exactly the row whose title matches may be marked as shown, so a second marked row fails as
    // well.
    for (StepRow* row : guide.page->stepRows())
      QCOMPARE(row->shown(), row->text() == shown);
  }

  void theButtonsMoveThroughTheStepsAndSaveEachOne() {
    Guide guide;
    QVERIFY(guide.show());
    // With no saved step the guide begins at the account, so one press of the primary button leads
    // to the microphone.
    press(guide, "primary");
    QCOMPARE(guide.page->shownStep(), S::microphone);
    QCOMPARE(guide.fixture.preferences->getString(kOnboardingStepKey),
             QStringLiteral("microphone"));
    // Continue keeps the focus for the next press.
    QCOMPARE(QApplication::focusWidget(), guide.named("primary"));
    // "Do this later" moves one step forward, as Continue does, and Back returns over that same
    // step: microphone, accessibility, microphone.
    press(guide, "later");
    QCOMPARE(guide.page->shownStep(), S::accessibility);
    press(guide, "back");
    QCOMPARE(guide.page->shownStep(), S::microphone);
    // A row shows its step, in any order.
    press(guide.named("step-practice"));
    QCOMPARE(guide.page->shownStep(), S::practice);
    QCOMPARE(guide.fixture.preferences->getString(kOnboardingStepKey), QStringLiteral("practice"));
    press(guide.named("step-account"));
    QVERIFY(!visible(guide, "back"));
    // Up to here there were only moves between steps, and none of them may open the dashboard.
    QCOMPARE(guide.dashboards, 0);

    // Finish on the last step ends the guide, as "Skip setup" does.
    press(guide.named("step-autopilot"));
    press(guide, "primary");
    QTRY_COMPARE(guide.dashboards, 1);
    QCOMPARE(guide.stored(kOnboardingDoneKey), true);
    // Ending the guide leaves the saved step in place, so it still names the step that was shown
    // last.
    QCOMPARE(guide.fixture.preferences->getString(kOnboardingStepKey), QStringLiteral("autopilot"));
  }

  void skipSetupEndsTheGuideFromAnyStep_data() {
    QTest::addColumn<QString>("step");
    // Each step's name serves as both the row's name in the output and its value. The default
    // desktop of the options is a Mac, so all seven can be opened.
    for (const char* step :
         {"account", "microphone", "accessibility", "globeKey", "tryIt", "practice", "autopilot"})
      QTest::newRow(step) << step;
  }
  void skipSetupEndsTheGuideFromAnyStep() {
    QFETCH(QString, step);
    GuideOptions options;
    options.savedStep = step;
    Guide guide(options);
    QVERIFY(guide.show());
    // Both sides are optional steps. A name that led to no step would show up here, before
    // anything is pressed.
    QCOMPARE(guide.page->shownStep(), setupStepFromName(step));
    press(guide, "skipSetup");
    QTRY_COMPARE(guide.dashboards, 1);
    QCOMPARE(guide.stored(kOnboardingDoneKey), true);
    QCOMPARE(guide.fixture.scope.read(onboardingDoneProvider), true);
    // The guide reopens on the step it showed.
    QCOMPARE(guide.fixture.preferences->getString(kOnboardingStepKey), step);
  }

  void doThisLaterGoesOnceTheStepIsDoneElsewhere() {
    GuideOptions options;
    options.savedStep = QStringLiteral("accessibility");
    Guide guide(options);
    QVERIFY(guide.show());
    QVERIFY(visible(guide, "later"));
    // Rows are indexed in the Mac's order: 0 account, 1 microphone, 2 accessibility, 3 Globe key,
    // 4 try it, 5 practice, 6 Autopilot. The other tests on a Mac use the same positions, so a
    // change to that order touches them all.
    QVERIFY(!guide.page->stepRows()[2]->done());
    // Granted in System Settings: the refresh sees it without any action in the guide.
    guide.platform->record.accessibility = true;
    QTRY_VERIFY_WITH_TIMEOUT(!visible(guide, "later"), 1500);
    QVERIFY(guide.page->stepRows()[2]->done());
    QCOMPARE(statusOf(guide, "accessibilityOn"), QStringLiteral("Accessibility is on"));
    QVERIFY(!visible(guide, "allowAccessibility"));
  }

  void theRefreshWaitsForAReadUnderWay() {
    Guide guide;
    QVERIFY(guide.show());
    // Two reads show that the refresh is repeating before the test holds one back.
    QTRY_VERIFY(guide.platform->permissionReads >= 2);
    // From now on the platform keeps its answer to itself. heldPermissions has a value once a read
    // has arrived and is waiting, and only then is the count below worth taking.
    guide.platform->holdPermissions = true;
    QTRY_VERIFY(guide.platform->heldPermissions.has_value());
    const int reads = guide.platform->permissionReads;
    QTest::qWait(300);  // several ticks of 40 ms
    // At 40 ms a tick, 300 ms holds about seven ticks. Were a new read started while the old one
    // is unanswered, the count would have grown.
    QCOMPARE(guide.platform->permissionReads, reads);
    // Once the held answer is delivered the refresh must go on. A guard that was not reset would
    // leave the count where it is.
    guide.platform->releasePermissions();
    QTRY_VERIFY(guide.platform->permissionReads > reads);
  }

  // Where every program may use the microphone (X11), allowed says nothing: with no device
  // to open the step says so, and finds one plugged in when asked again.
  void theMicrophoneStepSaysWhenNoMicrophoneCanBeOpened() {
    GuideOptions options;
    options.savedStep = QStringLiteral("microphone");
    // With ten minutes between ticks the refresh cannot find the headset by itself, so the change
    // further down has to come from the button.
    options.refresh = 10min;
    Guide guide(options);
    // Access is granted and the device list emptied before the guide is shown, so the step meets
    // this state from its first look.
    guide.platform->record.microphone = MicrophoneAccess::granted;
    guide.platform->devices.clear();
    QVERIFY(guide.show());
    QTRY_VERIFY(visible(guide, "noMicrophone"));
    QVERIFY(!visible(guide, "allowed"));
    // Nor is the step marked done in the list.
    QVERIFY(!guide.page->stepRows()[1]->done());
    // Plugging in the headset changes only the platform's list. The step learns of it when the
    // button asks again.
    guide.platform->devices = {
        MicrophoneEntry{QStringLiteral("usb"), QStringLiteral("USB Headset")}};
    press(guide, "checkMicrophones");
    QTRY_VERIFY(visible(guide, "allowed"));
    QVERIFY(!visible(guide, "noMicrophone"));
    QTRY_VERIFY(guide.page->stepRows()[1]->done());
  }

  void theMicrophoneStepFollowsTheAnswer_data() {
    // An empty optional is used where the request fails and there is no answer to give.
    QTest::addColumn<std::optional<MicrophoneAccess>>("answer");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QString>("shows");
    QTest::newRow("granted") << std::optional(MicrophoneAccess::granted) << false << "allowed";
    QTest::newRow("denied") << std::optional(MicrophoneAccess::denied) << false << "turnedOff";
    // Restricted and denied share one face: in both cases the step shows "turnedOff" with the way
    // to System Settings.
    QTest::newRow("restricted") << std::optional(MicrophoneAccess::restricted) << false
                                << "turnedOff";
    QTest::newRow("request fails") << std::optional<MicrophoneAccess>() << true << "failure";
  }
  void theMicrophoneStepFollowsTheAnswer() {
    QFETCH(std::optional<MicrophoneAccess>, answer);
    QFETCH(bool, fails);
    QFETCH(QString, shows);
    GuideOptions options;
    options.savedStep = QStringLiteral("microphone");
    options.refresh = 10min;  // only the step itself reads again
    Guide guide(options);
    guide.platform->grantAnswer = answer;
    guide.platform->failRequests = fails;
    QVERIFY(guide.show());
    // The button is awaited because the step must first learn the current access before it can
    // offer to ask.
    QTRY_VERIFY(visible(guide, "allowMicrophone"));
    press(guide, "allowMicrophone");
    QTRY_VERIFY(visible(guide, qPrintable(shows)));
    // One press makes one request, whatever the answer, so the step does not ask again by itself
    // after a failure or a refusal.
    QCOMPARE(guide.platform->calls.count(QStringLiteral("requestMicrophone")), 1);
    if (fails) {
      // Said on the step; the button stays to try again.
      QCOMPARE(guide.named<PaletteLabel>("failure")->text(),
               QStringLiteral("Tavisor could not ask for the microphone. Try again in a moment."));
      QTRY_VERIFY(guide.named("allowMicrophone")->isEnabled());
      QVERIFY(visible(guide, "allowMicrophone"));
    } else if (shows == QLatin1String("turnedOff")) {
      // The guide hands the address to the fixture, which records it in opened, so the test can
      // compare the exact settings pane.
      press(guide, "openSettings");
      QCOMPARE(
          guide.opened,
          QList<QUrl>{QUrl(QStringLiteral("x-apple.systempreferences:com.apple.preference.security?"
                                          "Privacy_Microphone"))});
    } else {
      // A granted microphone marks row 1 as done, and a step that is done no longer offers to be
      // put off.
      QVERIFY(guide.page->stepRows()[1]->done());
      QVERIFY(!visible(guide, "later"));
    }
  }

  void theAccessibilityStepWaitsOnceOpened_data() {
    QTest::addColumn<bool>("fails");
    QTest::newRow("opens") << false;
    QTest::newRow("fails to open") << true;
  }
  void theAccessibilityStepWaitsOnceOpened() {
    QFETCH(bool, fails);
    GuideOptions options;
    options.savedStep = QStringLiteral("accessibility");
    Guide guide(options);
    guide.platform->failRequests = fails;
    QVERIFY(guide.show());
    QCOMPARE(guide.named<PillButton>("allowAccessibility")->text(),
             QStringLiteral("Allow Accessibility"));
    QVERIFY(!visible(guide, "waiting"));
    press(guide, "allowAccessibility");
    // The button's new text and the waiting line are compared without a wait: they change with the
    // press itself, before the host has answered, and so also in the row where opening fails.
    QCOMPARE(guide.named<PillButton>("allowAccessibility")->text(),
             QStringLiteral("Open it again"));
    QCOMPARE(statusOf(guide, "waiting"), QStringLiteral("Waiting for you to switch it on\u2026"));
    // The platform counts the prompt in both rows, so a failure is one that came after a real
    // attempt.
    QTRY_COMPARE(guide.platform->prompts, 1);
    QTRY_COMPARE(visible(guide, "failure"), fails);
    // Shown again, the step starts afresh.
    press(guide, "primary");
    // Going on and coming back is how a step is shown anew. The button must have its first text
    // again and the failure must not be carried over.
    press(guide, "back");
    QCOMPARE(guide.named<PillButton>("allowAccessibility")->text(),
             QStringLiteral("Allow Accessibility"));
    QVERIFY(!visible(guide, "failure"));
  }

  void theGlobeKeyStepSetsDoNothing_data() {
    // The four actions that leave the step undone. Each phrase completes one sentence: the emoji
    // row gives "Right now, pressing \U0001F310 will also open emoji & symbols."
    QTest::addColumn<GlobeKeyAction>("action");
    QTest::addColumn<QString>("phrase");
    QTest::newRow("input source") << GlobeKeyAction::changeInputSource
                                  << "switch your input language";
    QTest::newRow("emoji") << GlobeKeyAction::showEmoji << "open emoji & symbols";
    QTest::newRow("dictation") << GlobeKeyAction::startDictation << "start Apple Dictation";
    QTest::newRow("default") << GlobeKeyAction::systemDefault << "do the Mac\u2019s default action";
  }
  void theGlobeKeyStepSetsDoNothing() {
    QFETCH(GlobeKeyAction, action);
    QFETCH(QString, phrase);
    GuideOptions options;
    options.savedStep = QStringLiteral("globeKey");
    Guide guide(options);
    guide.platform->globe = action;
    QVERIFY(guide.show());
    // The key's action is read from the host, so the sentence appears only after the answer has
    // come.
    QTRY_VERIFY(visible(guide, "rightNow"));
    QCOMPARE(guide.named<PaletteLabel>("rightNow")->text(),
             QStringLiteral("Right now, pressing \U0001F310 will also ") + phrase + u'.');
    // First a request that fails, then one that works on the same step. The button has to survive
    // the failure to be pressed again, and the success has to remove the message.
    guide.platform->failRequests = true;
    press(guide, "setDoNothing");
    QTRY_VERIFY(visible(guide, "failure"));
    QVERIFY(visible(guide, "setDoNothing"));
    guide.platform->failRequests = false;
    press(guide, "setDoNothing");
    QTRY_COMPARE(statusOf(guide, "globeStatus"), QStringLiteral("\U0001F310 is set to Do Nothing"));
    QVERIFY(!visible(guide, "failure"));
    QVERIFY(guide.page->stepRows()[3]->done());
  }

  void theCheckHearsALevelAboveItsEdge_data() {
    QTest::addColumn<double>("level");
    QTest::addColumn<bool>("heard");
    // The edge itself does not count: a level must be greater than 0.35. So 0.35 leaves the voice
    // unheard and 0.351 is enough.
    QTest::newRow("0.35 is not enough") << 0.35 << false;
    QTest::newRow("0.351 is") << 0.351 << true;
  }
  void theCheckHearsALevelAboveItsEdge() {
    QFETCH(double, level);
    QFETCH(bool, heard);
    GuideOptions options;
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    // stepView() returns the view of the step now shown, and the cast gives null if that is not
    // the voice-and-key check.
    auto* step = qobject_cast<TryItStepView*>(guide.page->stepView());
    QVERIFY(step);
    // Eleven levels, all at 0.1 and so below the edge, except for the one at index 7. A single
    // loud bar must therefore be enough, whatever the others show.
    QList<double> levels(11, 0.1);
    levels[7] = level;
    // The levels go straight to the view instead of through microphone frames, so the value tested
    // is exactly the one in the table.
    step->takeLevels(levels);
    QCOMPARE(step->heard(), heard);
    // The bars show the level as it came, also when it is too low to count as heard.
    QCOMPARE(guide.named<SpectrumBars>("bars")->levels()[7], level);
    QTRY_COMPARE(statusOf(guide, "voice"), heard
                                               ? QStringLiteral("We can hear you")
                                               : QStringLiteral("The bars move with your voice."));
  }

  // The check mark beside "We can hear you" is centred on the text's line, in both looks.
  void theHeardMarkSitsOnItsTextsLine() {
    GuideOptions options;
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    auto* step = qobject_cast<TryItStepView*>(guide.page->stepView());
    QVERIFY(step);
    // All eleven levels are far above the edge, so the line changes to its heard face with the
    // mark.
    step->takeLevels(QList<double>(11, 0.9));
    QTRY_COMPARE(statusOf(guide, "voice"), QStringLiteral("We can hear you"));
    auto* line = guide.named<StatusLine>("voice");
    auto* label = line->findChild<QLabel*>();
    // The mark stands to the left of the text. Until the layout has run the label still sits at 0,
    // and the search for the mark would have no columns to look through.
    QTRY_VERIFY(label->x() > 0);  // the mark's room, once laid out
    const QImage picture = line->grab().toImage();
    const QColor accent = tavisorPalette(line).accent;
    // The mark's rows: its accent fill left of the text.
    int markTop = -1, markBottom = -1;
    for (int y = 0; y < picture.height(); ++y) {
      for (int x = 0; x < label->x(); ++x) {
        const QColor c = picture.pixelColor(x, y);
        // The differences of the three channels are added up, and a sum under 30 counts as the
        // accent. A pixel off by 10, 10 and 9 still matches, one off by 10 in each does not. This
        // admits slightly blended pixels but not the ground.
        if (std::abs(c.red() - accent.red()) + std::abs(c.green() - accent.green()) +
                std::abs(c.blue() - accent.blue()) <
            30) {
          markTop = markTop < 0 ? y : markTop;
          markBottom = y;
          break;
        }
      }
    }
    QVERIFY(markTop >= 0);
    // The text's rows: the label's ink.
    const QImage text = label->grab().toImage();
    // The top right corner of the label is taken as its ground colour, and each pixel that differs
    // from it counts as ink.
    const QRgb ground = text.pixel(text.width() - 1, 0);
    int inkTop = -1, inkBottom = -1;
    for (int y = 0; y < text.height(); ++y) {
      for (int x = 0; x < text.width(); ++x) {
        if (text.pixel(x, y) != ground) {
          inkTop = inkTop < 0 ? y : inkTop;
          inkBottom = y;
          break;
        }
      }
    }
    QVERIFY(inkTop >= 0);
    // Dividing by 2.0 keeps half rows: a mark from row 3 to row 12 has its middle at 7.5, where
    // whole-number division would give 7.
    const double markMiddle = (markTop + markBottom) / 2.0;
    // The text was searched in the label's own picture, so the label's offset in the line is added
    // to bring both middles into the same coordinates.
    const double inkMiddle = label->y() + (inkTop + inkBottom) / 2.0;
    // Up to 4 pixels are allowed because the ink runs from the top of the capital W to the tail of
    // the y, so its middle need not be that of the text line. The message gives both spans, which
    // shows the direction of a miss.
    QVERIFY2(std::abs(markMiddle - inkMiddle) <= 4,
             qPrintable(QStringLiteral("mark %1..%2, text %3..%4")
                            .arg(markTop)
                            .arg(markBottom)
                            .arg(label->y() + inkTop)
                            .arg(label->y() + inkBottom)));
  }

  void theCheckPassesOnVoiceAndKeyInEitherOrder_data() {
    QTest::addColumn<bool>("tapFirst");
    QTest::newRow("tap, then speak") << true;
    QTest::newRow("speak, then tap") << false;
  }
  void theCheckPassesOnVoiceAndKeyInEitherOrder() {
    QFETCH(bool, tapFirst);
    GuideOptions options;
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    // Showing the check makes exactly one binding, for Fn alone. A second entry in the list would
    // mean that the step asked twice.
    QCOMPARE(guide.platform->tapBindings, QList<QList<TapModifier>>{{TapModifier::fn}});
    QCOMPARE(statusOf(guide, "key"), QStringLiteral("Press and release Fn\u2026"));
    QCOMPARE(guide.named<PaletteLabel>("keyHeading")->text(),
             QStringLiteral("2. Tap the \U0001F310 (Fn) key"));
    auto* step = qobject_cast<TryItStepView*>(guide.page->stepView());
    // Only index 2 is above the edge of 0.35, and that suffices for the voice.
    const QList<double> loud{0, 0, 0.9, 0, 0, 0, 0, 0, 0, 0, 0};
    if (tapFirst) {
      // With only the key tapped the voice line must stay as it was and nothing may pass yet.
      guide.platform->tap();
      QTRY_COMPARE(statusOf(guide, "key"), QStringLiteral("Fn works"));
      QCOMPARE(statusOf(guide, "voice"), QStringLiteral("The bars move with your voice."));
      QVERIFY(!visible(guide, "allSet"));
      // A short turn of the event loop, so that a flag set too early has the time to appear before
      // the next line reads it.
      QTest::qWait(20);
      QCOMPARE(guide.fixture.scope.read(triedItProvider), false);
      step->takeLevels(loud);
    } else {
      // The other order: the voice alone must not pass the step either, and the later tap
      // completes it.
      step->takeLevels(loud);
      QTRY_COMPARE(statusOf(guide, "voice"), QStringLiteral("We can hear you"));
      QCOMPARE(guide.fixture.scope.read(triedItProvider), false);
      guide.platform->tap();
    }
    QTRY_VERIFY(visible(guide, "allSet"));
    // Passing has to reach the stored flag, the row in the list and the "Do this later" button,
    // each of which follows by way of the event loop.
    QTRY_COMPARE(guide.stored(QStringLiteral("onboarding.triedIt")), true);
    QTRY_VERIFY(guide.page->stepRows()[4]->done());
    QTRY_VERIFY(!visible(guide, "later"));

    // Back on the step later, the view starts afresh while the step stays done.
    press(guide, "back");
    // The marks for voice and key belong to the view and are gone when it is shown again. The done
    // row follows the stored flag, which cannot be taken back.
    press(guide, "primary");
    QCOMPARE(statusOf(guide, "key"), QStringLiteral("Press and release Fn\u2026"));
    QCOMPARE(statusOf(guide, "voice"), QStringLiteral("The bars move with your voice."));
    QVERIFY(guide.page->stepRows()[4]->done());
  }

  void theCheckListensForTheLeadInForceAndNamesItsKeys_data() {
    QTest::addColumn<DesktopFacts>("facts");
    QTest::addColumn<QList<M>>("lead");
    QTest::addColumn<QList<TapModifier>>("listened");
    QTest::addColumn<QString>("heading");
    QTest::addColumn<QString>("waiting");
    QTest::addColumn<QString>("intro");
    // The binding sent to the host is still Fn here. Only the words differ: where a Mac says
    // \U0001F310 (Fn), X11 says Right Ctrl.
    QTest::newRow("X11 names Right Ctrl")
        << x11Facts() << QList<M>{M::fn} << QList<TapModifier>{TapModifier::fn}
        << "2. Tap the Right Ctrl key"
        << "Press and release Right Ctrl\u2026"
        << "Click in a box, tap Right Ctrl, say the line, and tap Right Ctrl again.";
    // For more than one key the heading reads "Tap Alt+Cmd", without "the" and "key", and the
    // modifiers are handed on as alt and meta.
    QTest::newRow("a chosen lead on a Mac")
        << DesktopFacts::mac() << QList<M>{M::alt, M::meta}
        << QList<TapModifier>{TapModifier::alt, TapModifier::meta} << "2. Tap Alt+Cmd"
        << "Press and release Alt+Cmd\u2026"
        << "Click in a box, tap Alt+Cmd, say the line, and tap Alt+Cmd again.";
  }
  void theCheckListensForTheLeadInForceAndNamesItsKeys() {
    QFETCH(DesktopFacts, facts);
    QFETCH(QList<M>, lead);
    QFETCH(QList<TapModifier>, listened);
    QFETCH(QString, heading);
    QFETCH(QString, waiting);
    QFETCH(QString, intro);
    GuideOptions options;
    options.facts = facts;
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    // The binding made on showing has to be there first. Otherwise last() below could be asked of
    // an empty list.
    QTRY_COMPARE(guide.platform->tapBindings.size(), 1);
    // A lead chosen while the check is shown is listened for at once, the old one let go.
    tavisor::waitFor(
        guide.fixture.scope.notifier(shortcutsProvider).setLead(ShortcutModifiers(lead)), 5s);
    QTRY_COMPARE(guide.platform->tapBindings.last(), listened);
    // One listener remains after the change. Two would mean that the old lead still counts as a
    // tap.
    QCOMPARE(guide.platform->tapListeners, 1);
    QTRY_COMPARE(guide.named<PaletteLabel>("keyHeading")->text(), heading);
    QCOMPARE(statusOf(guide, "key"), waiting);
    // The next step is practice, and its introduction must name the same lead as the check did.
    press(guide, "primary");
    QVERIFY(guide.named<PaletteLabel>("intro")->text().startsWith(intro));
  }

  void theCheckSaysWhatDidNotStart() {
    GuideOptions options;
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    // Shown again, the check asks anew: now the host refuses the binding.
    guide.platform->refuseTaps = true;
    // The binding made when the guide was first shown is not touched by refuseTaps, so the step is
    // left and entered again to make a new one.
    press(guide, "back");
    press(guide, "primary");
    // The microphone fails only after the step is shown again, so the view that is now visible is
    // the one to report it.
    guide.platform->failMicrophone();
    QTRY_COMPARE(statusOf(guide, "voice"),
                 QStringLiteral("The microphone did not start. Check the Microphone step."));
    QTRY_COMPARE(statusOf(guide, "key"),
                 QStringLiteral("Tavisor cannot hear the keyboard yet. Check the Accessibility "
                                "step."));
    // Two failures on the way leave the step undone.
    QCOMPARE(guide.fixture.scope.read(triedItProvider), false);
  }

  void theCheckSuspendsDictationOnlyWhileItIsInFront() {
    GuideOptions options;
    // The guide opens one step before the check, so the test can see dictation free first and then
    // held as the check is entered.
    options.savedStep = QStringLiteral("globeKey");
    Guide guide(options);
    QVERIFY(guide.show());
    QVERIFY(!guide.suspended());
    press(guide, "primary");
    QTRY_VERIFY(guide.suspended());
    // While it is in front the check has one listener for microphone frames. The counts are
    // compared with 0 after it is left, so a listener that stays behind is noticed.
    QCOMPARE(guide.platform->frameListeners, 1);

    // Another window in front lets dictation work there; back in front, it is held again.
    QWidget other;
    other.resize(200, 100);
    other.show();
    other.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&other));
    QTRY_VERIFY(!guide.suspended());
    guide.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(guide.window.get()));
    QTRY_VERIFY(guide.suspended());

    // Leaving the step lets go, and so does closing the window over it.
    press(guide, "primary");
    QTRY_VERIFY(!guide.suspended());
    QCOMPARE(guide.platform->frameListeners, 0);
    QCOMPARE(guide.platform->tapListeners, 0);
    press(guide, "back");
    QTRY_VERIFY(guide.suspended());
    // Hiding and showing go through the same rule as before: the hold ends with the window gone
    // and returns only once the window is shown and active again.
    guide.window->hide();
    QTRY_VERIFY(!guide.suspended());
    guide.window->show();
    guide.window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(guide.window.get()));
    QTRY_VERIFY(guide.suspended());
    // Ending the guide while the check is shown lets go with the page.
    delete guide.page;
    QVERIFY(!guide.suspended());
    QCOMPARE(guide.platform->tapListeners, 0);
  }

  void aHoldThatOutlivesItsScopeEndsQuietly() {
    // Declared outside the inner block so that it lives longer than the fixture and its scope.
    Subscription hold;
    {
      DashboardScope fixture;
      hold = fixture.scope.notifier(dictationSuspendedProvider).hold();
      // Two holds at once, of which one is cancelled. Dictation must stay suspended as long as the
      // other remains, so holds are counted and not switched on and off.
      Subscription second = fixture.scope.notifier(dictationSuspendedProvider).hold();
      second.cancel();
      QVERIFY(fixture.scope.read(dictationSuspendedProvider));
    }
    // The provider is gone by now. Cancelling must end quietly instead of reaching into the
    // destroyed scope.
    hold.cancel();
  }

  void practiceChecksEachBoxAndMovesOn() {
    GuideOptions options;
    options.user = kUser;
    options.savedStep = QStringLiteral("practice");
    Guide guide(options);
    QVERIFY(guide.show());
    auto* step = qobject_cast<PracticeStepView*>(guide.page->stepView());
    QVERIFY(step);
    // The boxes are indexed from 0 while the widget names count from 1: boxes[0] belongs to
    // "success-1", "retry-1" and "clear-1".
    const QList<QPlainTextEdit*> boxes = step->boxes();
    QTRY_COMPARE(QApplication::focusWidget(), boxes[0]);
    // A user is signed in through the options, so the step has no reason to ask for that first.
    QVERIFY(!visible(guide, "signInFirst"));
    QVERIFY(!visible(guide, "success-1") && !visible(guide, "retry-1"));

    // Blank text shows no hint; a failing result shows the retry and Clear.
    QTest::keyClicks(boxes[0], QStringLiteral("   "));
    QVERIFY(!visible(guide, "success-1") && !visible(guide, "retry-1"));
    boxes[0]->selectAll();
    // The selection is replaced, so the spaces go. The text has only one numbered line, and the
    // list check wants two.
    boxes[0]->insertPlainText(QStringLiteral("1. Buy milk, call mom."));
    QTRY_VERIFY(visible(guide, "retry-1"));
    QCOMPARE(QApplication::focusWidget(), boxes[0]);
    press(guide, "clear-1");
    QCOMPARE(boxes[0]->toPlainText(), QString());
    // Pressing Clear moved the focus to the button. It must come back to the emptied box, where
    // the next dictation is to land.
    QCOMPARE(QApplication::focusWidget(), boxes[0]);
    QTRY_VERIFY(!visible(guide, "retry-1"));

    // One text for each box, in the order of the practice lines, and each passes its own check.
    const QStringList passing{"1. Buy milk.\n2. Call mom.\n3. Book flights.", "Let's meet at 4.",
                              "We met at Blue Bottle.", "The total is $25.\nThanks."};
    for (int i = 0; i < 4; ++i) {
      // The focus is set by hand so that the move checked below starts from the box just filled.
      boxes[i]->setFocus();
      boxes[i]->insertPlainText(passing[i]);
      QTRY_VERIFY(visible(guide, qPrintable(QStringLiteral("success-%1").arg(i + 1))));
      // The next dictation lands in the next box; the last pass moves nothing.
      QCOMPARE(QApplication::focusWidget(), boxes[std::min(i + 1, 3)]);
      // Three passes are not enough. The flag turns true with the fourth, at i == 3.
      QCOMPARE(guide.fixture.scope.read(practisedProvider), i == 3);
    }
    QCOMPARE(guide.named<PaletteLabel>("footer")->text(),
             QStringLiteral("You have tried everything. Press Finish."));
    QTRY_VERIFY(!visible(guide, "later"));
    QTRY_COMPARE(guide.stored(QStringLiteral("onboarding.practised")), true);
    // Clearing afterwards does not unmark the step.
    boxes[3]->clear();
    QTRY_VERIFY(
        guide.named<PaletteLabel>("footer")->text().startsWith(QStringLiteral("Tip: hold")));
    QCOMPARE(guide.fixture.scope.read(practisedProvider), true);
    QVERIFY(guide.page->stepRows()[5]->done());
  }

  void theAutopilotStepHearsItsChordAndLetsCommandsThrough() {
    GuideOptions options;
    // Starting on another step lets the test see that the introduction is not yet recorded.
    // Showing the Autopilot step is what records it, with no press inside the step.
    options.savedStep = QStringLiteral("tryIt");
    Guide guide(options);
    QVERIFY(guide.show());
    QCOMPARE(guide.stored(kAutopilotIntroducedKey), std::nullopt);
    press(guide.named("step-autopilot"));
    QCOMPARE(guide.stored(kAutopilotIntroducedKey), true);
    // The chord replaces the single Fn that the previous step listened for. The count of one
    // listener below shows that the old binding was let go.
    QTRY_COMPARE(guide.platform->tapBindings.last(),
                 (QList<TapModifier>{TapModifier::fn, TapModifier::control}));
    QCOMPARE(guide.platform->tapListeners, 1);
    QStringList caps;
    // The caps are gathered in the order in which they are found under their parent, so the
    // comparison checks their order too: Fn, then Ctrl.
    for (KeyCap* cap : guide.named("caps")->findChildren<KeyCap*>())
      caps << cap->key();
    QCOMPARE(caps, (QStringList{"Fn", "Ctrl"}));
    QVERIFY(guide.named<PaletteLabel>("intro")->text().startsWith(
        QStringLiteral("Autopilot does things when you ask. Tap \U0001F310 (Fn) + Ctrl, say ")));
    QCOMPARE(statusOf(guide, "key"), QStringLiteral("Press and release Fn + Ctrl together\u2026"));
    guide.platform->tap();
    QTRY_COMPARE(statusOf(guide, "key"), QStringLiteral("Fn + Ctrl works"));
    // The chord also reaches the dictation controller: a command can be tried right here.
    QVERIFY(!guide.suspended());
    // Hearing the chord is all the step needs to be done; no command has to be run.
    QTRY_COMPARE(guide.stored(QStringLiteral("onboarding.autopilot")), true);
    QTRY_VERIFY(guide.page->stepRows()[6]->done());
    QVERIFY(
        guide.named<PaletteLabel>("privacy")->text().contains(QStringLiteral("leave this Mac")));
    // The switch is changed while the step is on screen, so its text must follow the setting and
    // not only read it when shown.
    tavisor::waitFor(guide.fixture.scope.notifier(autopilotEnabledProvider).set(false), 5s);
    QTRY_COMPARE(guide.named<PaletteLabel>("privacy")->text(),
                 QStringLiteral("Autopilot is off. Turn it on in Settings > Autopilot."));
  }

  // Off a Mac the chord is named by its keys, the example is one that works there, and the
  // machine is this computer.
  void theAutopilotStepOnX11NamesItsKeysAndWhatWorks() {
    GuideOptions options;
    options.savedStep = QStringLiteral("autopilot");
    options.facts = x11Facts();
    Guide guide(options);
    QVERIFY(guide.show());
    QStringList caps;
    // QTRY_VERIFY evaluates its expression again on each try, so the caps are collected anew each
    // time until they have the X11 names. Collected once beforehand, an early answer would never
    // be corrected.
    QTRY_VERIFY((caps = [&] {
                  QStringList keys;
                  for (KeyCap* cap : guide.named("caps")->findChildren<KeyCap*>())
                    keys << cap->key();
                  return keys;
                }()) == QStringList({"Right Ctrl", "Left Ctrl"}));
    const QString intro = guide.named<PaletteLabel>("intro")->text();
    QVERIFY2(intro.startsWith(QStringLiteral("Autopilot does things when you ask. Tap Right Ctrl + "
                                             "Left Ctrl, say \"open Calculator and add 5 and 6\" "
                                             "or \"search the web for cats\"")),
             qPrintable(intro));
    // The introduction must not offer an example with Numbers on X11.
    QVERIFY(!intro.contains(QStringLiteral("Numbers")));
    QCOMPARE(statusOf(guide, "key"),
             QStringLiteral("Press and release Right Ctrl + Left Ctrl together\u2026"));
    QVERIFY(guide.named<PaletteLabel>("privacy")->text().contains(
        QStringLiteral("leave this computer")));
    // As on a Mac, this step leaves dictation free, so that a command can be tried while it is
    // shown.
    QVERIFY(!guide.suspended());
  }

  // Every step in each of its faces, light and dark, at the default and the smallest size,
  // checked for layout and for the colours of the step list's marks.
  void pictures() {
    // One picture subject. The name goes into the file name, the step is opened through the saved
    // step, and arrange runs after the guide is shown, so it may press buttons and wait for
    // widgets.
    struct Face {
      const char* name;
      const char* step;
      bool signedIn;
      std::function<void(Guide&)> arrange;
      // On X11, signed in with an address that has no break point, and with microphones
      // whose names do not fit.
      bool x11 = false;
    };
    // Returns an arrangement with either half of the check done, so the same helper makes the
    // heard face and the finished one. The highest level is 0.8, well above the edge.
    const auto tryIt = [](bool voice, bool key) {
      return [voice, key](Guide& g) {
        auto* step = qobject_cast<TryItStepView*>(g.page->stepView());
        if (voice)
          step->takeLevels({0.2, 0.4, 0.8, 0.6, 0.5, 0.3, 0.25, 0.2, 0.15, 0.1, 0.08});
        if (key)
          g.platform->tap();
      };
    };
    // Fills the boxes from the first on and leaves the rest empty. The mixed face gives two texts,
    // one that passes and one that fails, beside two empty boxes; more texts than boxes would
    // index past the end.
    const auto fill = [](QStringList texts) {
      return [texts](Guide& g) {
        auto* step = qobject_cast<PracticeStepView*>(g.page->stepView());
        for (qsizetype i = 0; i < texts.size(); ++i)
          step->boxes()[i]->setPlainText(texts[i]);
      };
    };
    const auto none = [](Guide&) {};
    const QList<Face> faces{
        {"account_signed_out", "account", false, none},
        {"account_signed_in", "account", true, none},
        {"microphone_waiting", "microphone", false, none},
        {"microphone_denied", "microphone", false,
         [](Guide& g) { g.platform->record.microphone = MicrophoneAccess::denied; }},
        {"microphone_done", "microphone", true,
         [](Guide& g) { g.platform->record.microphone = MicrophoneAccess::granted; }},
        {"microphone_failed", "microphone", false,
         [](Guide& g) {
           // The failure is set before the press and its message awaited, so the picture cannot be
           // taken while the request is still open.
           g.platform->failRequests = true;
           press(g, "allowMicrophone");
           QTRY_VERIFY(visible(g, "failure"));
         }},
        {"accessibility_not_done", "accessibility", false, none},
        {"accessibility_waiting", "accessibility", false,
         [](Guide& g) { press(g, "allowAccessibility"); }},
        {"accessibility_done", "accessibility", true,
         [](Guide& g) { g.platform->record.accessibility = true; }},
        {"accessibility_failed", "accessibility", false,
         [](Guide& g) {
           g.platform->failRequests = true;
           press(g, "allowAccessibility");
           QTRY_VERIFY(visible(g, "failure"));
         }},
        {"globe_key_checking", "globeKey", false, [](Guide& g) { g.platform->failGlobe = true; }},
        {"globe_key_not_done", "globeKey", false, none},
        {"globe_key_done", "globeKey", true,
         [](Guide& g) { g.platform->globe = GlobeKeyAction::doNothing; }},
        {"globe_key_failed", "globeKey", false,
         [](Guide& g) {
           g.platform->failRequests = true;
           // The button comes only after the key's action has been read, so it is awaited before
           // it is pressed.
           QTRY_VERIFY(visible(g, "setDoNothing"));
           press(g, "setDoNothing");
           QTRY_VERIFY(visible(g, "failure"));
         }},
        {"try_it_waiting", "tryIt", true, none},
        {"try_it_heard", "tryIt", true, tryIt(true, false)},
        {"try_it_done", "tryIt", true, tryIt(true, true)},
        {"try_it_failed", "tryIt", true,
         [](Guide& g) {
           g.platform->failMicrophone();
           g.platform->refuseTaps = true;
           // Only a new binding can be refused, so the step is left and entered again. The
           // microphone then fails a second time for the view that is now shown.
           press(g, "back");
           press(g, "primary");
           g.platform->failMicrophone();
         }},
        {"practice_signed_out", "practice", false, none},
        {"practice_mixed", "practice", true,
         fill({"1. Buy milk.\n2. Call mom.\n3. Book flights.",
               "Um, let's meet at three, at four."})},
        {"practice_done", "practice", true,
         fill({"1. Buy milk.\n2. Call mom.\n3. Book flights.", "Let's meet at 4.",
               "We met at Blue Bottle.", "The total is $25.\nThanks."})},
        {"autopilot_waiting", "autopilot", true, none},
        {"autopilot_done", "autopilot", true, [](Guide& g) { g.platform->tap(); }},
        {"autopilot_failed", "autopilot", true,
         [](Guide& g) {
           // The chord was already bound when the guide opened. Going back and forth makes the
           // step ask again and be refused.
           g.platform->refuseTaps = true;
           press(g, "back");
           press(g, "primary");
         }},
        {"autopilot_off", "autopilot", true,
         [](Guide& g) {
           tavisor::waitFor(g.fixture.scope.notifier(autopilotEnabledProvider).set(false), 5s);
         }},
        {"x11_account_long_email", "account", true, none, true},
        {"x11_microphone_done", "microphone", true,
         [](Guide& g) { g.platform->record.microphone = MicrophoneAccess::granted; }, true},
        {"x11_microphone_none", "microphone", true,
         [](Guide& g) {
           g.platform->record.microphone = MicrophoneAccess::granted;
           g.platform->devices.clear();
           // The microphones may have been read when the guide was shown. Invalidating the
           // provider makes it read again and find the list empty.
           g.fixture.scope.invalidate(microphonesProvider);
           QTRY_VERIFY(visible(g, "noMicrophone"));
         },
         true},
        {"x11_try_it_heard", "tryIt", true, tryIt(true, false), true},
        {"x11_practice_long", "practice", true,
         fill({QStringLiteral("Donaudampfschifffahrtsgesellschaftskapitän").repeated(4),
               QStringLiteral("来週の月曜日までに東京本社の会議室を予約してください。"),
               QStringLiteral("https://docs.example.org/teams/planning/2026/quarterly-review/"
                              "attachments/Final_Draft_v12.pdf?session=8f3a9c2e7d1b4a6f")}),
         true},
        {"x11_autopilot_waiting", "autopilot", true, none, true},
    };
    // QImage::save() does not create directories. mkpath() also succeeds when the directory is
    // already there, so the test can be run again.
    QDir().mkpath(QStringLiteral("screenshots"));
    const QList<std::pair<QString, const TavisorPalette*>> looks{
        {QStringLiteral("light"), &TavisorPalette::light()},
        {QStringLiteral("dark"), &TavisorPalette::dark()}};
    for (const Face& face : faces) {
      GuideOptions options;
      options.savedStep = QString::fromLatin1(face.step);
      if (face.signedIn)
        options.user = kUser;
      // This comes after the signed-in case and replaces its user. The address has 120 letters
      // before its 12-character ending, 132 in all, with nowhere to break the line.
      if (face.x11) {
        options.facts = x11Facts();
        options.user = AuthUser(QStringLiteral("u-1"),
                                QStringLiteral("a").repeated(120) + QStringLiteral("@example.com"));
      }
      Guide guide(options);
      // The long device names must be in place before the guide is shown, so that the step finds
      // them on its first read.
      if (face.x11)
        guide.platform->devices = {
            {QStringLiteral("alsa_input.usb-Focusrite_Scarlett_18i20-00.multichannel"),
             QStringLiteral("Scarlett 18i20 USB Multichannel Audio Interface, Analog Surround "
                            "7.1 Input (Front Left, Front Right, Rear Left, Rear Right)")},
            {QStringLiteral("bluez_input.00_1B_66_A1_B2_C3"),
             QStringLiteral("ソニー WH-1000XM5 ワイヤレスノイズキャンセリングステレオヘッドセット "
                            "(ハンズフリー通話用マイク)")}};
      QVERIFY(guide.show());
      if (face.x11 && options.savedStep == QStringLiteral("account")) {
        // The address loses its middle on the line and shows whole on hover.
        auto* line = guide.named<StatusLine>("signedIn");
        // The shortened text depends on the width the line gets, so the line has to be on screen
        // first. U+2026 is the sign that something was cut out, and the tooltip must hold the full
        // address.
        QTRY_VERIFY(line->isVisible());
        QVERIFY(line->text().contains(QChar(0x2026)));
        QCOMPARE(line->findChild<QLabel*>()->toolTip(),
                 QStringLiteral("Signed in as ") + options.user->email);
      }
      // Taken before the arrangement, so the wait after it asks for two reads that were counted
      // since.
      const int reads = guide.platform->permissionReads;
      face.arrange(guide);
      // The host's answers to a refresh or two after the arrangement, then the rows' blends
      // run to their ends.
      QTRY_VERIFY(guide.platform->permissionReads >= reads + 2);
      AnimationClock animations;
      animations.settle();
      // The position of the shown step in the list is also that of its row, which the colour check
      // of the selected row uses below.
      const qsizetype index = guide.page->steps().indexOf(*guide.page->shownStep());
      for (const auto& [look, colors] : looks) {
        // Two looks at two sizes make four pictures of each face, with names such as
        // setup_try_it_done_dark_880x600.
        for (const QSize& size : {QSize(1080, 720), QSize(880, 600)}) {
          const QString name = QStringLiteral("setup_%1_%2_%3x%4")
                                   .arg(QString::fromLatin1(face.name), look)
                                   .arg(size.width())
                                   .arg(size.height());
          guide.useTheme(*colors);
          guide.window->resize(size);
          // The resize is laid out through events. They are handled first, and then the animations
          // started by the new theme or size are run to their ends, since a colour caught halfway
          // would match neither value compared below.
          QCoreApplication::processEvents();
          animations.settle();
          const QImage picture = guide.window->grab().toImage();
          QVERIFY(picture.save(QStringLiteral("screenshots/") + name + QStringLiteral(".png")));
          // The helper returns one text per fault it finds, so an empty list passes and the
          // message names the picture as well as the faults.
          const QStringList faults = dashboardLayoutFaults(guide.window.get());
          QVERIFY2(faults.isEmpty(),
                   qPrintable(name + QStringLiteral(": ") + faults.join(QStringLiteral("\n"))));
          QWidget* panel = guide.named("stepPanel");
          // A point near the panel's left edge, where only its ground is expected.
          QCOMPARE(picture.pixelColor(panel->mapTo(guide.window.get(), QPoint(8, 380))),
                   colors->sidebar);
          // Each row's circle: the accent once done, the chip colour with its number before.
          for (qsizetype i = 0; i < guide.page->stepRows().size(); ++i) {
            StepRow* row = guide.page->stepRows()[i];
            // The circle starts 12 pixels into the row, and 3 more land inside its rim at mid
            // height. That is left of the number or check mark in the middle, so the fill alone is
            // sampled.
            const QPoint edge = row->mapTo(guide.window.get(), QPoint(12 + 3, row->height() / 2));
            QCOMPARE(picture.pixelColor(edge), row->done() ? colors->accent : colors->chip);
            // Near the right end and the top of the row, away from its text, so the row's own
            // ground is seen: the selection colour for the shown step and the sidebar's for the
            // others.
            const QPoint behind = row->mapTo(guide.window.get(), QPoint(row->width() - 4, 6));
            QCOMPARE(picture.pixelColor(behind), i == index ? colors->selected : colors->sidebar);
          }
          QWidget* primary = guide.named("primary");
          // Ten pixels in from the left at mid height is inside the button's fill but before its
          // text, so the accent is compared and not a letter.
          QCOMPARE(picture.pixelColor(
                       primary->mapTo(guide.window.get(), QPoint(10, primary->height() / 2))),
                   colors->accent);
        }
      }
    }
  }
};

QTEST_MAIN(OnboardingPageTest)
#include "onboarding_page_test.moc"
