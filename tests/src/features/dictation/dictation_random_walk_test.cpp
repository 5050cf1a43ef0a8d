/*
 * Drives a dictation through ten thousand random steps and checks after each that nothing is left
 * over or doubled. All gated answers are held, so the walk itself decides when and in what order
 * they arrive, mixed with key presses, overlay actions, audio, timers and changed outcomes. After
 * each step the event loop settles, then the controller's stage is compared with what the fakes
 * recorded. Counters at the end make sure the walk reached enough dictations, pastes and messages
 * to mean something.
 */
#include "features/state/dictation/dictation_controller.h"

#include "dictation_fixture.h"
#include "support/log_capture.h"

#include "features/state/device/device_settings.h"

#include <async/unawaited.h>

#include <QCoreApplication>
#include <QRandomGenerator>
#include <QtTest>

#include <chrono>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// Every kind of answer the fakes give: all of them wait until the walk lets one through.
const QStringList kAnswers = {
    QStringLiteral("permissions"),
    QStringLiteral("frontmostAppId"),
    QStringLiteral("frontmostAppName"),
    QStringLiteral("selectedText"),
    QStringLiteral("ownWindowFocused"),
    QStringLiteral("register"),
    QStringLiteral("unregister"),
    QStringLiteral("show"),
    QStringLiteral("hide"),
    QStringLiteral("speechStart"),
    QStringLiteral("speechFinish"),
    QStringLiteral("process"),
};

// Picked from evenly, so the repeated empty entries are weights: three picks in eight mean no
// failure.
const QList<std::optional<AsrFailure>> kFailures = {
    std::nullopt,
    std::nullopt,
    std::nullopt,
    AsrFailure::unauthorized,
    AsrFailure::rateLimited,
    AsrFailure::noSpeech,
    AsrFailure::network,
    AsrFailure::service,
};

// Two picks in six are empty, which the paste fake answers with success.
const QList<std::optional<PasteFailure>> kPastes = {
    std::nullopt,
    std::nullopt,
    PasteFailure::accessibilityDenied,
    PasteFailure::clipboardUnavailable,
    PasteFailure::unsupportedPlatform,
    PasteFailure::unknown,
};

// Runs the loop several times, so that work posted by a handled event gets its turn before the
// checks.
void settle() {
  for (int i = 0; i < 3; ++i)
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

}  // namespace

class DictationRandomWalkTest : public QObject {
  Q_OBJECT

 private slots:
  void tenThousandStepsLeaveNothingBehind() {
    DictationWorld w;
    LogCapture log;  // the walk fails on purpose a great deal; its lines stay here
    // Held before the controller is first asked for, so no gated answer slips through by itself.
    for (const QString& kind : kAnswers)
      w.gates->hold(kind);
    // A fixed seed repeats the same walk on each run, so the step named in a failure can be
    // reached again.
    QRandomGenerator random(20260315);
    auto pick = [&](auto const& list) { return list.at(random.bounded(int(list.size()))); };
    w.controller();

    int deliveries = 0;
    int messages = 0;
    int listened = 0;
    DictationStage previous = DictationStage::idle;
    for (int step = 0; step < 10000; ++step) {
      const int roll = random.bounded(100);
      QString what;
      // With nothing parked, a roll under 30 falls through to the key press, which then gets 40
      // rolls in 100 instead of 10.
      if (roll < 30 && w.gates->parkedCount() > 0) {
        const int index = random.bounded(w.gates->parkedCount());
        what = QStringLiteral("answer %1").arg(index);
        w.gates->releaseAt(index);
      } else if (roll < 40) {
        // The fake sends a press whether or not its id is bound, so "cancel" also arrives when
        // there is nothing to cancel.
        what = pick(QStringList{QStringLiteral("dictate"), QStringLiteral("dictate"),
                                QStringLiteral("translate"), QStringLiteral("autopilot"),
                                QStringLiteral("cancel")});
        w.press(what);
      } else if (roll < 47) {
        static const QList<OverlayAction> actions = {
            OverlayAction(OverlayActionType::finish),
            OverlayAction(OverlayActionType::cancel),
            OverlayAction(OverlayActionType::pickLanguage, QStringLiteral("ja")),
            OverlayAction(OverlayActionType::pickLanguage),
            OverlayAction(OverlayActionType::dismissDropdown),
        };
        const OverlayAction action = pick(actions);
        what = QStringLiteral("action ") + overlayActionTypeName(action.type());
        w.overlay.act(action);
      } else if (roll < 62) {
        what = QStringLiteral("frame");
        // Sent at any stage, listening or not; lengths run from 512 to 1711 samples.
        w.platform->sendFrame(AudioFrame(std::size_t(512 + random.bounded(1200)),
                                         qint16(random.bounded(-20000, 20000))));
      } else if (roll < 64) {
        what = QStringLiteral("microphone fails");
        w.platform->failMicrophone();
      } else if (roll < 72 && w.timeline->activeCount() > 0) {
        // With no timer pending, these rolls pass on to the next branch and only move time.
        const int index = random.bounded(w.timeline->activeCount());
        what = QStringLiteral("timer %1 of %2").arg(index).arg(w.timeline->activeCount());
        w.timeline->fireAt(index);
      } else if (roll < 76) {
        what = QStringLiteral("time passes");
        w.timeline->advance(std::chrono::milliseconds(random.bounded(4000)));
      } else if (roll < 84) {
        what = QStringLiteral("speech outcome");
        SpeechOutcome outcome;
        // Now and then a failure of some kind, at the start or at the end.
        if (random.bounded(3) == 0)
          outcome.startFailure = pick(kFailures);
        else if (random.bounded(3) == 0)
          outcome.finishFailure = pick(kFailures);
        if (random.bounded(8) == 0)
          outcome.transcript = QStringLiteral("   ");
        // Replaces the whole outcome, so an earlier failure is cleared. It stays in force for each
        // later session until this branch is rolled again; a session already made keeps its own
        // copy.
        w.speech.next = outcome;
      } else if (roll < 88) {
        what = QStringLiteral("backend and paste outcome");
        w.backend->failProcess = random.bounded(4) == 0;
        w.paste->failure = pick(kPastes);
        w.platform->microphone =
            random.bounded(10) == 0 ? MicrophoneAccess::denied : MicrophoneAccess::granted;
      } else if (roll < 90) {
        what = QStringLiteral("autopilot setting");
        unawaited(w.scope->notifier(autopilotEnabledProvider).set(random.bounded(2) == 0),
                  QStringLiteral("test"));
      } else {
        what = QStringLiteral("the loop turns");
      }
      settle();

      const DictationStage stage = w.stage();
      auto& controller = w.controller();
      const QString where =
          QStringLiteral("step %1 (%2), stage %3").arg(step).arg(what, dictationStageName(stage));
      QVERIFY2(w.platform->microphoneListeners <= 1, qPrintable(where));
      QVERIFY2(w.speech.openCount() <= 1, qPrintable(where));
      // Escape is bound exactly while there is a dictation to cancel.
      QVERIFY2(w.escapeBound() == controller.escapeHeld(), qPrintable(where));
      // Taken with the next check, this leaves one gap: while a start is still under way, the
      // stage may be listening without Escape held.
      if (controller.escapeHeld())
        QVERIFY2(stage == DictationStage::listening, qPrintable(where));
      if (stage == DictationStage::listening && !controller.starting())
        QVERIFY2(controller.escapeHeld(), qPrintable(where));
      if (stage != DictationStage::listening)
        QVERIFY2(w.platform->microphoneListeners == 0, qPrintable(where));
      if (stage == DictationStage::idle) {
        QVERIFY2(w.timeline->activeCount() == 0, qPrintable(where));
        QVERIFY2(!controller.capturing() && !controller.capArmed(), qPrintable(where));
        QVERIFY2(w.speech.openCount() == 0, qPrintable(where));
        // The fake turns invisible when hide is called, not when it is answered, so a parked hide
        // does not trip this.
        QVERIFY2(!w.overlay.visible, qPrintable(where));
        QVERIFY2(w.tray.isEmpty() || w.tray.last() == QStringLiteral("Idle"), qPrintable(where));
      }
      if (stage != previous) {
        // Adds 0 or 1, and only on a change of stage, so these count entries and not steps spent
        // there. A stage that comes and goes within one step is not seen.
        listened += stage == DictationStage::listening;
        messages += stage == DictationStage::message;
      }
      previous = stage;
      deliveries = int(w.paste->pasted.size());
    }
    // The walk went everywhere it should: many dictations, deliveries and failures.
    QVERIFY2(listened > 100, qPrintable(QString::number(listened)));
    // Counts texts handed to the paste fake, including those it then answered with a failure.
    QVERIFY2(deliveries > 20, qPrintable(QString::number(deliveries)));
    QVERIFY2(messages > 50, qPrintable(QString::number(messages)));
  }
};

// The class is declared in a .cpp, so moc's output has to be included below it.
QTEST_MAIN(DictationRandomWalkTest)
#include "dictation_random_walk_test.moc"
