/*
 * Drives DictationController through dictations with fake neighbours and checks what they saw:
 * shortcuts, microphone, speech session, cleanup backend, paste, clipboard, tray, overlay and
 * cues. Each test builds its own DictationWorld, so no state passes from one to the next. The
 * controller's timers move only when a test advances w.timeline, while queued asynchronous work
 * needs the real event loop, which the QTRY_ macros and qWait run. Named gates park one step of
 * that work, so that a test can act in the middle of it and then let it go on.
 */
#include "features/state/dictation/dictation_controller.h"

#include "dictation_fixture.h"
#include "support/log_capture.h"

#include "features/state/dashboard/dashboard_data.h"
#include "features/state/device/device_settings.h"

#include <async/wait.h>

#include <QLineEdit>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

// Lets QTest::addColumn and QFETCH carry types such as PasteFailure through the data tables below.
// The macro has to stand outside any namespace, so it comes before the anonymous one.
Q_DECLARE_METATYPE(std::optional<tavisor::AsrFailure>)
Q_DECLARE_METATYPE(tavisor::PasteFailure)
Q_DECLARE_METATYPE(tavisor::testing::SpeechOutcome)
Q_DECLARE_METATYPE(tavisor::DictationStage)
Q_DECLARE_METATYPE(tavisor::MicrophoneAccess)
Q_DECLARE_METATYPE(tavisor::OverlayActionType)

namespace {

const QString kListening = QStringLiteral("Listening\u2026");
const QString kProcessing = QStringLiteral("Processing\u2026");
const QString kIdle = QStringLiteral("Idle");

// Makes a square wave that changes sign every 8 samples: 0 to 7 are -amplitude, 8 to 15 are
// +amplitude. A negative amplitude only swaps the halves, so tone(1600, -12000) still peaks at
// 12000. The tests count 16000 samples to the second, so 1600 samples are 0.1 s. The product is
// cast back to qint16, so amplitude must stay above -32768, whose negation does not fit.
AudioFrame tone(int samples = 1600, qint16 amplitude = 8000) {
  AudioFrame frame(std::size_t(samples), 0);
  for (int i = 0; i < samples; ++i)
    frame[std::size_t(i)] = qint16(amplitude * ((i / 8) % 2 ? 1 : -1));
  return frame;
}

// Nothing of a dictation is left: no capture, session, timer, Escape or pill.
void verifyAtRest(DictationWorld& w) {
  // QCOMPARE returns from the function it stands in: by default a failed check ends this helper
  // and marks the test failed, but the calling test goes on.
  QCOMPARE(w.stage(), DictationStage::idle);
  QCOMPARE(w.platform->microphoneListeners, 0);
  QCOMPARE(w.speech.openCount(), 0);
  QVERIFY(!w.escapeBound());
  QVERIFY(!w.controller().escapeHeld());
  QVERIFY(!w.controller().capArmed());
  QVERIFY(!w.controller().waiting());
  // Counts the timers of the whole fake timeline, so a message or rebinding timer left running
  // fails here just as the cap would.
  QCOMPARE(w.timeline->activeCount(), 0);
  QVERIFY(!w.overlay.visible);
  // An empty tray counts as idle, because a start that was refused never writes a status.
  QCOMPARE(w.tray.isEmpty() ? kIdle : w.tray.last(), kIdle);
}

// Brings a dictation to the point where its start is over. The stage turns to listening while the
// start is still under way, so the wait is for Escape to be held and starting() to end. A test
// that acts earlier is testing an interrupted start.
void listen(DictationWorld& w, const QString& shortcut = QStringLiteral("dictate")) {
  w.controller();
  QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
  w.press(shortcut);
  QTRY_VERIFY(w.controller().escapeHeld() && !w.controller().starting());
  QCOMPARE(w.stage(), DictationStage::listening);
}

// Presses the shortcut again and lets the dictation run to its done face and back to rest.
void finishAndSettle(DictationWorld& w, const QString& shortcut = QStringLiteral("dictate")) {
  // Returns once the done face or a message is reached and leaves the fake clock where it is. A
  // test that wants rest afterwards advances the timeline itself, by 700 ms for the done face or
  // 2400 ms for a message. The stage can be message slightly before waiting() turns true, so
  // either one ends the wait.
  w.press(shortcut);
  QTRY_VERIFY(w.controller().waiting() || w.stage() == DictationStage::message);
}

}  // namespace

// QTest runs the private slots as tests. A slot named after a test with _data added fills its
// table first, and the test then runs once for each row, with a new world each time.
class DictationControllerTest : public QObject {
  Q_OBJECT

 private slots:
  void dictatesIntoTheFrontApplication() {
    DictationWorld w;
    LogCapture log;
    // The front application decides the category sent with the cleanup request: this one has to
    // come out as AppCategory::email below.
    w.platform->frontApp = QStringLiteral("com.apple.mail");
    // The dashboard watches the account's data; a delivered dictation fetches it again.
    const Subscription watching = w.scope->listen(
        remoteAccountDataProvider, [](const AsyncValue<std::optional<RemoteAccountData>>&) {});
    // The first fetch belongs to the subscription itself. It must be over before the dictation
    // starts, so that the count of 2 near the end can only come from the delivery.
    QTRY_COMPARE(w.backend->activityFetches, 1);
    listen(w);
    QCOMPARE(w.tray, QStringList{kListening});
    QVERIFY(w.overlay.visible);
    QCOMPARE(w.overlay.pill().phase(), PillPhase::listening);
    // The meter starts as 11 zeros and keeps its length of 11 once frames arrive.
    QCOMPARE(w.overlay.pill().levels(), QList<double>(11, 0.0));
    QVERIFY(!w.overlay.pill().target());
    QCOMPARE(w.keys->bound.value(QStringLiteral("cancel")).key(), QStringLiteral("Escape"));
    QCOMPARE(w.platform->microphoneListeners, 1);
    QCOMPARE(w.platform->lastDevice, std::nullopt);
    QCOMPARE(w.speech.openCount(), 1);
    QTRY_COMPARE(w.backend->warmUps, 1);
    QVERIFY(w.controller().capArmed());

    // Counts overlay states from here, since the start has already pushed some. Two frames must
    // add exactly two states, one redraw for each frame.
    const int before = int(w.overlay.states.size());
    w.platform->sendFrame(tone(1600, -12000));
    w.platform->sendFrame(tone(1600, 3000));
    QCOMPARE(w.speech.last().samples, 3200);
    QCOMPARE(int(w.overlay.states.size()), before + 2);
    QVERIFY(w.overlay.pill().levels().first() >= 0.0);
    QCOMPARE(w.overlay.pill().levels().size(), 11);
    QVERIFY(log.anyContains(QStringLiteral("first audio ")));

    // Moves the clock without sending audio. The request still reports 0.2 s, because the length
    // comes from the samples, 3200 / 16000, and not from the 1.5 s that passed.
    w.timeline->advance(1500ms);
    w.press(QStringLiteral("dictate"));
    QCOMPARE(w.stage(), DictationStage::processing);
    // Checked without waiting: the microphone is let go within the press itself, before the
    // transcript or the cleanup is in.
    QCOMPARE(w.platform->microphoneListeners, 0);
    QTRY_COMPARE(w.paste->pasted, QStringList{QStringLiteral("Clean: hello world")});
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.tray, (QStringList{kListening, kProcessing}));
    QCOMPARE(w.overlay.phases,
             (QList<PillPhase>{PillPhase::listening, PillPhase::processing, PillPhase::done}));
    QTRY_COMPARE(w.cues(),
                 (QStringList{QStringLiteral("playCue start"), QStringLiteral("playCue stop")}));

    const CleanupRequest request = w.backend->requests.value(0);
    QCOMPARE(request.transcript, QStringLiteral("hello world"));
    QCOMPARE(request.audioSeconds, 0.2);
    // The deadline goes with the transcript, not with the audio: the same two words get 3024 ms in
    // a later test that sends no frames at all.
    QCOMPARE(request.deadline, 3024ms);
    QCOMPARE(request.targetLanguage, std::nullopt);
    QCOMPARE(request.detectedLanguage, std::optional<QString>(QStringLiteral("en")));
    QCOMPARE(request.appCategory, std::optional<AppCategory>(AppCategory::email));
    QTRY_COMPARE(w.backend->activityFetches, 2);
    // The log gives the length of the text and not the text: "Clean: " is 7 characters and "hello
    // world" 11, which makes 18. The delay is 0ms because the fake clock stood still after the
    // stop.
    QVERIFY(log.contains(formatLogLine(LogLevel::info, QStringLiteral("dictation"),
                                       QStringLiteral("pasted <text 18 chars> 0ms after stop"))));
    QVERIFY(log.anyContains(QStringLiteral("(peak 12000)")));
    // Dictated words must stay out of the log. Any new log line that quotes the transcript fails
    // here.
    QVERIFY(!log.anyContains(QStringLiteral("hello")));

    // The done face lasts 700 ms, and the stage stays at processing for all of it. 699 + 1 pins
    // the limit to the millisecond.
    w.timeline->advance(699ms);
    QCOMPARE(w.stage(), DictationStage::processing);
    w.timeline->advance(1ms);
    QCOMPARE(w.stage(), DictationStage::idle);
    // The session closes asynchronously, so its count needs a wait before verifyAtRest, which
    // checks it only once.
    QTRY_COMPARE(w.speech.openCount(), 0);
    QVERIFY(w.clipboard.isEmpty());
    verifyAtRest(w);
  }

  void refusesToStart_data() {
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<MicrophoneAccess>("microphone");
    QTest::addColumn<QString>("shortcut");
    QTest::addColumn<QString>("message");
    QTest::newRow("signed out") << false << MicrophoneAccess::granted << QStringLiteral("dictate")
                                << QStringLiteral("Sign in to Tavisor to dictate.");
    QTest::newRow("microphone denied")
        << true << MicrophoneAccess::denied << QStringLiteral("dictate")
        << QStringLiteral("Allow the microphone in Help > Setup.");
    // Uses the translate shortcut with no language set, which would be refused for that reason
    // too. Expecting the microphone message fixes the order: the microphone is checked before the
    // languages.
    QTest::newRow("microphone undetermined")
        << true << MicrophoneAccess::undetermined << QStringLiteral("translate")
        << QStringLiteral("Allow the microphone in Help > Setup.");
    QTest::newRow("translation without languages")
        << true << MicrophoneAccess::granted << QStringLiteral("translate")
        << QStringLiteral("Add a language in Settings to translate.");
  }
  void refusesToStart() {
    QFETCH(bool, signedIn);
    QFETCH(MicrophoneAccess, microphone);
    QFETCH(QString, shortcut);
    QFETCH(QString, message);
    DictationWorld w(DictationWorld::Options{.signedIn = signedIn});
    w.platform->microphone = microphone;
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    w.press(shortcut);
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.stage(), DictationStage::message);
    QCOMPARE(w.overlay.pill().phase(), PillPhase::error);
    QCOMPARE(w.overlay.pill().message(), std::optional<QString>(message));
    // A refusal comes before anything is acquired: no session is made, no capture starts, and
    // neither Escape nor the tray is touched.
    QCOMPARE(w.speech.made.size(), std::size_t(0));
    QCOMPARE(w.platform->captureStarts, 0);
    QVERIFY(!w.escapeBound());
    QVERIFY(w.tray.isEmpty());
    // Another press while the message shows starts nothing.
    w.press(shortcut);
    // Counted from the first message, across the second press: 2399 + 1 gives 2400 ms, so a
    // repeated press does not extend the message either.
    w.timeline->advance(2399ms);
    QCOMPARE(w.stage(), DictationStage::message);
    w.timeline->advance(1ms);
    verifyAtRest(w);
  }

  void failsWithTheMessageOfItsKind_data() {
    QTest::addColumn<SpeechOutcome>("outcome");
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("kind");
    // The two lambdas place the same kind of failure at either end of a session: while it starts,
    // or when it is asked for its transcript.
    auto start = [](AsrFailure kind) { return SpeechOutcome{.startFailure = kind}; };
    auto finish = [](AsrFailure kind) { return SpeechOutcome{.finishFailure = kind}; };
    QTest::newRow("grant refused")
        << start(AsrFailure::unauthorized) << QStringLiteral("Sign in again to dictate.")
        << QStringLiteral("unauthorized");
    QTest::newRow("rate limited") << start(AsrFailure::rateLimited)
                                  << QStringLiteral("Busy right now. Try again in a moment.")
                                  << QStringLiteral("rateLimited");
    QTest::newRow("no connection")
        << start(AsrFailure::network) << QStringLiteral("No connection. Check your internet.")
        << QStringLiteral("network");
    QTest::newRow("service error on finish")
        << finish(AsrFailure::service) << QStringLiteral("Something went wrong. Try again.")
        << QStringLiteral("service");
    QTest::newRow("no speech on finish")
        << finish(AsrFailure::noSpeech) << QStringLiteral("Didn\u2019t catch that. Try again.")
        << QStringLiteral("noSpeech");
    // The session succeeds here, but a transcript of nothing except white space is handled as
    // noSpeech, so neither a cleanup nor a paste follows.
    QTest::newRow("blank transcript")
        << SpeechOutcome{.transcript = QStringLiteral("  \n ")}
        << QStringLiteral("Didn\u2019t catch that. Try again.") << QStringLiteral("noSpeech");
  }
  void failsWithTheMessageOfItsKind() {
    QFETCH(SpeechOutcome, outcome);
    QFETCH(QString, message);
    QFETCH(QString, kind);
    DictationWorld w;
    LogCapture log;
    w.speech.next = outcome;
    // Holds back the session's start until the frame is in. Rows that fail on start would
    // otherwise end before any audio, and the log line checked below expects 8000 / 16000 = 0.5 s
    // in every row.
    w.gates->hold(QStringLiteral("speechStart"));
    listen(w);
    w.platform->sendFrame(tone(8000, 900));
    w.gates->open(QStringLiteral("speechStart"));
    // A failed start ends the dictation by itself. The other rows fail only after the second press
    // asks the session to finish.
    if (!outcome.startFailure)
      w.press(QStringLiteral("dictate"));
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.stage(), DictationStage::message);
    QCOMPARE(w.overlay.pill().message(), std::optional<QString>(message));
    QCOMPARE(w.platform->microphoneListeners, 0);
    QVERIFY(!w.escapeBound());
    QCOMPARE(w.speech.openCount(), 0);
    QVERIFY(w.paste->pasted.isEmpty());
    QVERIFY(log.contains(
        formatLogLine(LogLevel::warn, QStringLiteral("dictation"),
                      QStringLiteral("dictation failed: %1 (0.5s of audio, peak 900)").arg(kind))));
    w.timeline->advance(2400ms);
    verifyAtRest(w);
  }

  void aMicrophoneThatFailsEndsTheDictation() {
    DictationWorld w;
    listen(w);
    // The stage changes within this call, so it is compared at once. The timer of the message
    // comes later, hence the wait for waiting().
    w.platform->failMicrophone();
    QCOMPARE(w.stage(), DictationStage::message);
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.overlay.pill().message(),
             std::optional<QString>(QStringLiteral("Something went wrong. Try again.")));
    w.timeline->advance(2400ms);
    verifyAtRest(w);
  }

  void aCleanupPastItsDeadlineDeliversTheRawTranscript() {
    DictationWorld w;
    LogCapture log;
    w.gates->hold(QStringLiteral("process"));
    QDateTime asked;
    // Notes the fake time at which the request arrives, so that the deadline can be measured from
    // the request and not from the press.
    w.backend->onProcess = [&](const CleanupRequest&) { asked = w.timeline->now(); };
    listen(w);
    w.press(QStringLiteral("dictate"));
    QTRY_COMPARE(w.backend->requests.size(), 1);
    QCOMPARE(w.backend->requests.first().deadline, 3024ms);
    w.timeline->advance(3023ms);
    // Runs the event loop for a moment, so that a paste one millisecond too early would have time
    // to show up.
    QTest::qWait(5);
    QVERIFY(w.paste->pasted.isEmpty());
    w.timeline->advance(1ms);
    QTRY_COMPARE(w.paste->pasted, QStringList{QStringLiteral("hello world")});
    // 3023 + 1: the raw text went out exactly at the deadline given in the request.
    QCOMPARE(asked.msecsTo(w.timeline->now()), 3024);
    QVERIFY(log.contains(formatLogLine(
        LogLevel::warn, QStringLiteral("dictation"),
        QStringLiteral("cleanup unavailable (TimeoutException); pasting the raw transcript"))));
    // The late answer changes nothing.
    w.gates->releaseAll();
    // The answer held until now may no longer replace or repeat the paste, so the count has to
    // stay at 1 after the loop has run.
    QTRY_VERIFY(w.controller().waiting());
    QTest::qWait(10);
    QCOMPARE(w.paste->pasted.size(), 1);
  }

  void aFailedCleanupDeliversTheRawTranscript_data() {
    QTest::addColumn<bool>("withBackend");
    QTest::addColumn<QString>("failure");
    QTest::newRow("backend error") << true << QStringLiteral("SocketException");
    // Without a backend the cleanup fails with another error but takes the same way out: the raw
    // transcript is pasted and the log names the error.
    QTest::newRow("no backend") << false << QStringLiteral("StateError");
  }
  void aFailedCleanupDeliversTheRawTranscript() {
    QFETCH(bool, withBackend);
    QFETCH(QString, failure);
    DictationWorld w(DictationWorld::Options{.withBackend = withBackend});
    LogCapture log;
    w.backend->failProcess = true;
    listen(w);
    finishAndSettle(w);
    QCOMPARE(w.paste->pasted, QStringList{QStringLiteral("hello world")});
    QVERIFY(log.contains(formatLogLine(
        LogLevel::warn, QStringLiteral("dictation"),
        QStringLiteral("cleanup unavailable (%1); pasting the raw transcript").arg(failure))));
  }

  void aFailedPasteLeavesTheTextOnTheClipboard_data() {
    QTest::addColumn<PasteFailure>("failure");
    QTest::addColumn<QString>("message");
    QTest::newRow("accessibility") << PasteFailure::accessibilityDenied
                                   << QStringLiteral(
                                          "Allow Accessibility in Help > Setup. Your "
                                          "text is on the clipboard.");
    QTest::newRow("clipboard") << PasteFailure::clipboardUnavailable
                               << QStringLiteral("Could not paste. Your text is on the clipboard.");
    QTest::newRow("no plug-in") << PasteFailure::unsupportedPlatform
                                << QStringLiteral(
                                       "Could not paste. Your text is on the clipboard.");
  }
  void aFailedPasteLeavesTheTextOnTheClipboard() {
    QFETCH(PasteFailure, failure);
    QFETCH(QString, message);
    DictationWorld w;
    LogCapture log;
    w.paste->failure = failure;
    listen(w);
    finishAndSettle(w);
    QCOMPARE(w.stage(), DictationStage::message);
    // The text kept is the cleaned one, since the cleanup had succeeded before the paste failed.
    QCOMPARE(w.clipboard, QStringList{QStringLiteral("Clean: hello world")});
    // finishAndSettle may return on the stage alone, before the overlay has the message, so this
    // comparison retries.
    QTRY_COMPARE(w.overlay.pill().message(), std::optional<QString>(message));
    QVERIFY(
        log.contains(formatLogLine(LogLevel::warn, QStringLiteral("dictation"),
                                   QStringLiteral("paste failed (%1); text left on the clipboard")
                                       .arg(pasteFailureName(failure)))));
    QTRY_VERIFY(w.controller().waiting());
    w.timeline->advance(2400ms);
    verifyAtRest(w);
  }

  void aQuitBeforeTheDeliveryLeavesTheTextOnTheClipboard_data() {
    QTest::addColumn<bool>("dictating");
    QTest::newRow("while the cleanup is awaited") << true;
    QTest::newRow("with nothing in hand") << false;
  }
  // In the first row a transcript exists and its cleanup is parked at the gate. In the second the
  // dictation is still listening, so there is no text to keep.
  void aQuitBeforeTheDeliveryLeavesTheTextOnTheClipboard() {
    QFETCH(bool, dictating);
    DictationWorld w;
    LogCapture log;
    w.gates->hold(QStringLiteral("process"));
    listen(w);
    if (dictating) {
      w.press(QStringLiteral("dictate"));
      QTRY_COMPARE(w.backend->requests.size(), 1);
    }
    w.controller().keepUndeliveredAtQuit(1s);
    // Read straight after the call: the clipboard must be filled before keepUndeliveredAtQuit
    // returns, since no event loop can be counted on at quit. It gets the raw transcript, because
    // the cleaned one has not arrived.
    QCOMPARE(w.clipboard, dictating ? QStringList{QStringLiteral("hello world")} : QStringList());
    QCOMPARE(
        log.contains(formatLogLine(LogLevel::warn, QStringLiteral("dictation"),
                                   QStringLiteral("quit before the text was delivered; kept "
                                                  "in the history and left on the clipboard"))),
        dictating);
    // A cleanup that answers after all pastes nothing.
    w.gates->releaseAll();
    QTest::qWait(20);
    QCOMPARE(w.paste->pasted, QStringList());
  }

  void escapeCancelsOnlyWhatRuns() {
    DictationWorld w;
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    // Nothing runs: Escape is not bound, so it reaches the front application.
    QVERIFY(!w.escapeBound());
    // Sent while nothing is bound to it, so it must not start, stop or change anything.
    w.press(QStringLiteral("cancel"));
    QTest::qWait(5);
    QCOMPARE(w.stage(), DictationStage::idle);

    w.press(QStringLiteral("dictate"));
    QTRY_VERIFY(w.escapeBound() && !w.controller().starting());
    w.press(QStringLiteral("cancel"));
    QCOMPARE(w.stage(), DictationStage::idle);
    QVERIFY(!w.overlay.visible);
    QTRY_COMPARE(w.speech.openCount(), 0);
    QVERIFY(w.paste->pasted.isEmpty());
    // A cancelled dictation is expected to have played its start cue alone, where a finished one
    // adds the stop cue.
    QTRY_COMPARE(w.cues(), QStringList{QStringLiteral("playCue start")});
    verifyAtRest(w);
  }

  void thePillsActionsFinishAndCancel_data() {
    QTest::addColumn<OverlayActionType>("type");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("finish") << OverlayActionType::finish << true;
    QTest::newRow("cancel") << OverlayActionType::cancel << false;
  }
  void thePillsActionsFinishAndCancel() {
    QFETCH(OverlayActionType, type);
    QFETCH(bool, pasted);
    DictationWorld w;
    listen(w);
    // An overlay action that does not concern the dictation must leave it listening.
    w.overlay.act(OverlayAction(OverlayActionType::dismissDropdown));
    QCOMPARE(w.stage(), DictationStage::listening);
    w.overlay.act(OverlayAction(type));
    if (pasted) {
      QTRY_VERIFY(w.controller().waiting());
      QCOMPARE(w.paste->pasted.size(), 1);
      // Only the finished dictation has a done face to sit out. The cancelled one must reach rest
      // with the clock standing still.
      w.timeline->advance(700ms);
    }
    QTRY_COMPARE(w.speech.openCount(), 0);
    QCOMPARE(w.paste->pasted.isEmpty(), !pasted);
    verifyAtRest(w);
  }

  void theCapFinishesADictation() {
    DictationWorld w;
    listen(w);
    // listen() does not move the clock, so the cap is measured from the start: 299999 + 1 is
    // 300000 ms, five minutes. When it runs out, the dictation is finished and pasted as after a
    // press, not dropped.
    w.timeline->advance(299999ms);
    QCOMPARE(w.stage(), DictationStage::listening);
    w.timeline->advance(1ms);
    QCOMPARE(w.stage(), DictationStage::processing);
    QTRY_COMPARE(w.paste->pasted, QStringList{QStringLiteral("Clean: hello world")});
  }

  void theAutopilotShortcut() {
    // The preference is set before the controller exists, so it is already off when the shortcut
    // is first pressed.
    DictationWorld w(DictationWorld::Options{
        .preferences = {{AutopilotSetting::preferenceKey, PreferenceValue(false)}}});
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("autopilot")));
    // Off, in idle: only its message.
    w.press(QStringLiteral("autopilot"));
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.overlay.pill().message(),
             std::optional<QString>(QStringLiteral("Autopilot is off. Turn it on in Settings.")));
    QCOMPARE(w.platform->captureStarts, 0);
    w.timeline->advance(2400ms);
    verifyAtRest(w);

    // While a plain dictation listens it finishes it, as a plain dictation.
    listen(w);
    // The kind of a dictation is fixed when it starts: the autopilot shortcut ends this one, with
    // no message about autopilot being off and no autopilot mark on the pill.
    finishAndSettle(w, QStringLiteral("autopilot"));
    QCOMPARE(w.paste->pasted, QStringList{QStringLiteral("Clean: hello world")});
    QVERIFY(!w.overlay.pill().autopilot());
  }

  void whileSuspendedOnlyEscapeActs() {
    DictationWorld w;
    listen(w);
    w.scope->notifier(dictationSuspendedProvider).set(true);
    // Any of these could finish the running dictation if suspension did not hold them back.
    w.press(QStringLiteral("dictate"));
    w.press(QStringLiteral("translate"));
    w.press(QStringLiteral("autopilot"));
    QTest::qWait(5);
    QCOMPARE(w.stage(), DictationStage::listening);
    w.press(QStringLiteral("cancel"));
    QCOMPARE(w.stage(), DictationStage::idle);
    QTRY_COMPARE(w.speech.openCount(), 0);
    w.press(QStringLiteral("dictate"));
    QTest::qWait(5);
    QCOMPARE(w.stage(), DictationStage::idle);
    // The one capture is that of listen(): the press after the cancel did not even open the
    // microphone.
    QCOMPARE(w.platform->captureStarts, 1);
    verifyAtRest(w);
  }

  void releasesAndSuspensionsAreIgnored() {
    DictationWorld w;
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    w.keys->press(QStringLiteral("dictate"), true);
    w.keys->press(QStringLiteral("setup-test"));
    QTest::qWait(5);
    QCOMPARE(w.stage(), DictationStage::idle);
    // The idle stage alone proves little, since a start that fails early also goes back to it. A
    // start asks for the permissions, so a count of 0 shows that none began.
    QCOMPARE(w.platform->calls.count(QStringLiteral("permissions")), 0);
  }

  void intoTheProgramsOwnField() {
    DictationWorld w;
    // With the program itself in front and its window focused, the text goes into the focused
    // field directly and the paste service is not used.
    w.platform->frontApp = DictationController::ownBundleId;
    w.platform->windowFocused = true;
    QWidget window;
    // The window is the parent and deletes the field. The window lives on the stack, so it has to
    // outlast the delivery.
    auto* field = new QLineEdit(&window);
    // setText leaves the cursor at the end, which is where the dictated text is inserted: "Dear "
    // is kept and the rest follows it.
    field->setText(QStringLiteral("Dear "));
    window.show();
    window.activateWindow();
    // A widget takes the keyboard focus only in an active window, so setFocus has to come after
    // this wait.
    QVERIFY(QTest::qWaitForWindowActive(&window));
    field->setFocus();
    listen(w);
    finishAndSettle(w);
    QCOMPARE(field->text(), QStringLiteral("Dear Clean: hello world"));
    QVERIFY(w.paste->pasted.isEmpty());
  }

  // Each row parks the start at one gate and interrupts it there. Finishing ends in a message, as
  // there is nothing yet to transcribe, while cancelling goes straight back to idle.
  void aFinishOrCancelDuringTheStartLeavesNothingBehind_data() {
    QTest::addColumn<QString>("gate");
    QTest::addColumn<QString>("interruption");
    QTest::addColumn<DictationStage>("after");
    QTest::newRow("finish while asking for the front application")
        << QStringLiteral("frontmostAppId") << QStringLiteral("dictate") << DictationStage::message;
    QTest::newRow("cancel while asking for the front application")
        << QStringLiteral("frontmostAppId") << QStringLiteral("cancel") << DictationStage::idle;
    QTest::newRow("finish while the pill is shown")
        << QStringLiteral("show") << QStringLiteral("dictate") << DictationStage::message;
    QTest::newRow("cancel while the pill is shown")
        << QStringLiteral("show") << QStringLiteral("cancel") << DictationStage::idle;
    QTest::newRow("cancel while Escape is bound")
        << QStringLiteral("register") << QStringLiteral("cancel") << DictationStage::idle;
  }
  void aFinishOrCancelDuringTheStartLeavesNothingBehind() {
    QFETCH(QString, gate);
    QFETCH(QString, interruption);
    QFETCH(DictationStage, after);
    DictationWorld w;
    w.controller();
    // The shortcuts must be registered before the gate closes. In the "register" row a shortcut
    // still being bound would be parked too, and the count of 1 below is meant for Escape alone.
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("autopilot")));
    w.gates->hold(gate);
    w.press(QStringLiteral("dictate"));
    // Proves that the start has really reached the gate. Without it the interruption could come
    // before the step that the row is about.
    QTRY_COMPARE(w.gates->parkedCount(gate), 1);
    QTRY_COMPARE(w.stage(), DictationStage::listening);
    // The pill's Cancel for Escape: both go the same way.
    if (interruption == QLatin1String("cancel"))
      w.overlay.act(OverlayAction(OverlayActionType::cancel));
    else
      w.press(interruption);
    w.gates->open(gate);
    QTRY_COMPARE(w.stage(), after);
    // Gives the released start time to run on. If it did not notice the interruption it would now
    // open the microphone, the session or Escape, which the checks below look for.
    QTest::qWait(10);
    QCOMPARE(w.stage(), after);
    QCOMPARE(w.platform->microphoneListeners, 0);
    QCOMPARE(w.speech.openCount(), 0);
    QVERIFY(!w.escapeBound());
    QVERIFY(!w.controller().capArmed());
    if (after == DictationStage::message) {
      QCOMPARE(w.overlay.pill().message(),
               std::optional<QString>(QStringLiteral("Something went wrong. Try again.")));
      QTRY_VERIFY(w.controller().waiting());
      w.timeline->advance(2400ms);
    }
    QTRY_VERIFY(!w.controller().starting());
    verifyAtRest(w);
    // And the next dictation runs whole.
    listen(w);
    finishAndSettle(w);
    QCOMPARE(w.paste->pasted, QStringList{QStringLiteral("Clean: hello world")});
  }

  void aLateFailureOfAnOldSessionLeavesTheNextAlone() {
    DictationWorld w;
    // Outcomes are taken in order: the first session will fail on start, the second will succeed.
    w.speech.queued = {SpeechOutcome{.startFailure = AsrFailure::network}, SpeechOutcome{}};
    w.gates->hold(QStringLiteral("speechStart"));
    listen(w);
    w.press(QStringLiteral("cancel"));
    QTRY_COMPARE(w.stage(), DictationStage::idle);
    listen(w);
    // Both starts are parked, the cancelled one first, so cancelling has not removed the old start
    // and its failure is still to come.
    QCOMPARE(w.gates->parkedCount(QStringLiteral("speechStart")), 2);
    // The cancelled session fails only now.
    w.gates->release(QStringLiteral("speechStart"));
    QTest::qWait(10);
    // The failure belongs to a session that is no longer the current one. The stage and the single
    // microphone listener are those of the second dictation.
    QCOMPARE(w.stage(), DictationStage::listening);
    QCOMPARE(w.platform->microphoneListeners, 1);
    w.gates->open(QStringLiteral("speechStart"));
    finishAndSettle(w);
    QCOMPARE(w.paste->pasted, QStringList{QStringLiteral("Clean: hello world")});
  }

  void aFailedPillEndsTheStartWithAMessage() {
    DictationWorld w;
    LogCapture log;
    w.overlay.failShow = true;
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    w.press(QStringLiteral("dictate"));
    QTRY_VERIFY(w.controller().waiting());
    QCOMPARE(w.stage(), DictationStage::message);
    // The pill comes before the session: when it cannot be shown, no session has been made that
    // would need closing.
    QCOMPARE(w.speech.made.size(), std::size_t(0));
    w.timeline->advance(2400ms);
    verifyAtRest(w);
  }

  void aFailedPlatformCallBeforeListeningEndsTheStartQuietly() {
    DictationWorld w;
    w.platform->failPermissions = true;
    w.controller();
    QTRY_VERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    w.press(QStringLiteral("dictate"));
    // starting() is also false before the press has taken effect, so the recorded permissions call
    // is needed to show that a start ran and ended.
    QTRY_VERIFY(!w.controller().starting() &&
                w.platform->calls.contains(QStringLiteral("permissions")));
    QTest::qWait(5);
    // A failure this early shows no pill and no message, unlike a pill that fails to show.
    QCOMPARE(w.overlay.shows, 0);
    verifyAtRest(w);
    // Nothing is stuck: the next press starts again.
    w.platform->failPermissions = false;
    listen(w);
  }

  void bindsAgainUntilAccessibilityIsGranted() {
    DictationWorld w;
    w.keys->answers.insert(QStringLiteral("dictate"), HotkeyStatus::accessibilityDenied);
    w.controller();
    QTRY_VERIFY(w.controller().rebinding());
    // Takes the number of tries so far as a base, since only the step matters: one more try for
    // each 3000 ms of fake time.
    const int tries = int(w.keys->calls.count(QStringLiteral("register dictate")));
    w.timeline->advance(3000ms);
    QTRY_COMPARE(int(w.keys->calls.count(QStringLiteral("register dictate"))), tries + 1);
    QVERIFY(w.controller().rebinding());
    QTest::qWait(10);  // that round of binding ends
    w.keys->answers.clear();
    w.timeline->advance(3000ms);
    QTRY_VERIFY(!w.controller().rebinding());
    QVERIFY(w.keys->bound.contains(QStringLiteral("dictate")));
    // A successful round must also stop the retry timer, or the controller would go on binding
    // forever.
    QCOMPARE(w.timeline->activeCount(), 0);
  }
};

// Supplies main() with the application object that the QLineEdit test needs. The moc include after
// it is required because a class with Q_OBJECT is defined in a .cpp file.
QTEST_MAIN(DictationControllerTest)
#include "dictation_controller_test.moc"
