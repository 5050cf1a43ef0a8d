/*
 * Drives the realtime speech provider through whole dictations: it asks for a grant, opens the
 * granted URL, waits for the session to start, streams audio in chunks, commits the rest and
 * gathers the committed segments. Nearly every test runs it over a real socket against a local
 * SpeechPeer, which plays a queued script and records what it received. Progress inside the
 * provider is seen through its log lines, so tests wait for a line before taking a step that
 * depends on it. The order is script first, then provider, start, audio, finish.
 */
#include "core/speech/elevenlabs_realtime_provider.h"

#include "support/log_capture.h"

#include <async/completer.h>
#include <async/wait.h>
#include <speech/speech_peer.h>

#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <vector>

using namespace tavisor;
using tavisor::testing::LogCapture;
using tavisor::testing::scaled;
using tavisor::testing::scaledMs;
using tavisor::testing::SpeechAction;
using tavisor::testing::SpeechErrorSpelling;
using tavisor::testing::SpeechPeer;
using tavisor::testing::SpeechScript;
namespace speech = tavisor::testing::speech;
using namespace std::chrono_literals;

// Lets the test tables carry these types as columns.
Q_DECLARE_METATYPE(tavisor::testing::SpeechScript)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Short enough for the suite to run in seconds; each test widens the one it waits out.
RealtimeTimings fastTimings() {
  // The wait for the timestamped twin is left at its default here; the test that depends on it
  // sets its own.
  RealtimeTimings t;
  t.sessionStart = scaled(250ms);
  t.lastSegment = scaled(250ms);
  t.settle = scaled(150ms);
  t.grant = scaled(250ms);
  t.connect = scaled(250ms);
  return t;
}

// The URL is taken by value, so the coroutine owns its copy whatever happens to the caller's.
QCoro::Task<DictationGrant> grantNow(QUrl url) {
  co_return DictationGrant{url};
}

// A connection driven by the test itself: open at once, its messages added by hand.
class ScriptedChannel : public WebSocketChannel {
 public:
  QCoro::Task<void> connected() override { co_return; }
  Stream<WebSocketMessage> messages() override { return incoming.stream(); }
  void sendText(const QString& text) override { sent << text; }
  QCoro::Task<void> close() override { co_return; }

  // A test keeps a pointer to this controller to add messages or errors while the provider owns
  // the channel.
  StreamController<WebSocketMessage> incoming;
  QStringList sent;
};

// Stays suspended until the test completes the future, which allows close or a time limit to come
// first.
QCoro::Task<DictationGrant> grantLater(Future<DictationGrant> grant) {
  co_return co_await grant;
}

QCoro::Task<DictationGrant> grantFailing(std::exception_ptr error) {
  std::rethrow_exception(error);
  // Never reached, but its co_return makes this function a coroutine. Without one the exception
  // would leave the call itself instead of being carried by the task.
  co_return DictationGrant{};
}

// Distinct samples that use both bytes and both signs, so a byte swap or a lost frame shows.
class FrameSource {
 public:
  // The counter runs on between calls, so consecutive frames differ and a repeated or swapped
  // frame cannot go unnoticed.
  std::vector<qint16> next(int samples) {
    std::vector<qint16> frame(static_cast<std::size_t>(samples));
    for (auto& s : frame) {
      // Steps by 7919 and keeps the low 16 bits: 13, 7932, and so on, with the sixth value 39608
      // turning into -25928. As 7919 is odd, values repeat only after 65536 samples.
      s = qint16(quint16(counter_ * 7919u + 13u));
      ++counter_;
    }
    for (qint16 s : frame) {
      // Written out byte by byte, low byte first, so that the expectation does not depend on the
      // byte order of the machine.
      fed_.append(char(quint16(s) & 0xff));
      fed_.append(char(quint16(s) >> 8));
    }
    return frame;
  }
  // Every sample handed out so far, as little-endian bytes.
  const QByteArray& fed() const { return fed_; }

 private:
  quint32 counter_ = 0;
  QByteArray fed_;
};

// Builds the exact text of an audio message, key order included. A commit is the same message with
// the flag set, and its audio may be empty.
QString chunkJson(const QByteArray& audio, bool commit) {
  return QStringLiteral(
             R"({"message_type":"input_audio_chunk","audio_base_64":"%1","commit":%2,"sample_rate":16000})")
      .arg(QString::fromLatin1(audio.toBase64()),
           commit ? QStringLiteral("true") : QStringLiteral("false"));
}

// Runs the task to its end and returns the AsrException it threw, or nothing if it succeeded.
// Other exceptions are not caught and fail the test, so a result here proves the type of the
// failure as well.
template <typename T>
std::optional<AsrException> asrFailureOf(QCoro::Task<T> task) {
  try {
    tavisor::waitFor(std::move(task), scaled(5s));
  } catch (const AsrException& error) {
    return error;
  }
  return std::nullopt;
}

// Counts instead of merely searching, because several tests need to know that a step was logged
// exactly once or not at all.
int linesStartingWith(const LogCapture& log, const QString& prefix) {
  int n = 0;
  for (const auto& line : log.lines())
    n += line.startsWith(prefix) ? 1 : 0;
  return n;
}

}  // namespace

// Each test gets a fresh peer from init and builds its provider with make or makeWith. The helpers
// startOk and finishOk are for steps that should succeed: an exception from the task passes
// through waitFor and fails the test.
class ElevenLabsRealtimeProviderTest : public QObject {
  Q_OBJECT

  std::unique_ptr<SpeechPeer> peer;
  // Declared after the peer and therefore destroyed before it, the same order cleanup uses.
  std::unique_ptr<ElevenLabsRealtimeProvider> provider;
  // Raised by the grant source itself, so it shows whether and how often the provider asked for a
  // grant.
  int grantCalls = 0;

  // Queues the script before the provider exists, so the peer has it by the time the connection
  // arrives. The grant hands out the peer's own URL, copied into the lambda.
  ElevenLabsRealtimeProvider& make(SpeechScript script, RealtimeTimings timings = fastTimings()) {
    peer->queueScript(std::move(script));
    return makeWith(
        [this, url = peer->url()] {
          ++grantCalls;
          return grantNow(url);
        },
        timings);
  }

  // For tests that need their own grant source. The socket is still the real Qt one, and a
  // provider from an earlier call is replaced.
  ElevenLabsRealtimeProvider& makeWith(GrantSource source,
                                       RealtimeTimings timings = fastTimings()) {
    provider = std::make_unique<ElevenLabsRealtimeProvider>(std::move(source), qtWebSocketConnect(),
                                                            timings);
    return *provider;
  }

  void startOk() { tavisor::waitFor(provider->start(), scaled(5s)); }
  FinalTranscript finishOk() { return tavisor::waitFor(provider->finish(), scaled(5s)); }

 private slots:
  void init() {
    peer = std::make_unique<SpeechPeer>();
    QVERIFY(peer->listen());
    // QtTest uses one object for all tests, so the count has to start over by hand.
    grantCalls = 0;
  }
  // The provider goes first, so that its socket is torn down while the peer at the other end still
  // exists.
  void cleanup() {
    provider.reset();
    peer.reset();
  }

  // At 16 kHz, 160 samples are 10 ms or 320 bytes, and a chunk is full at 3200 bytes or 100 ms.
  // The 55 short frames make 17600 bytes: five chunks of 3200, and 1600 bytes left for the commit.
  void audioReachesTheServiceByteForByte_data() {
    QTest::addColumn<int>("startDelayMs");
    QTest::addColumn<int>("frameSamples");
    QTest::addColumn<int>("framesBefore");
    QTest::addColumn<int>("framesAfter");
    QTest::newRow("frames before a late start") << 150 << 160 << 7 << 0;
    QTest::newRow("10 ms frames once ready") << 0 << 160 << 0 << 55;
    QTest::newRow("62.5 ms frames once ready") << 0 << 1000 << 0 << 9;
    QTest::newRow("frames longer than a chunk") << 0 << 2500 << 0 << 4;
    QTest::newRow("before and after a late start") << 100 << 320 << 3 << 23;
    // Twelve frames of 3200 bytes are held back until the session starts and then leave as one
    // chunk of 38400 bytes, so the buffer before the start is not cut to chunk size.
    QTest::newRow("many frames before the start") << 100 << 1600 << 12 << 5;
  }
  void audioReachesTheServiceByteForByte() {
    QFETCH(int, startDelayMs);
    QFETCH(int, frameSamples);
    QFETCH(int, framesBefore);
    QFETCH(int, framesAfter);
    make(SpeechScript::startingLate(scaledMs(startDelayMs))
             .onCommit(speech::committed(QStringLiteral("done"))));
    FrameSource frames;

    // The start is left running while frames are fed. Nothing turns the event loop in between, so
    // the session cannot become ready before the early frames are in.
    auto starting = provider->start();
    for (int i = 0; i < framesBefore; ++i)
      provider->sendAudio(frames.next(frameSamples));
    // A copy of what was fed before the session started, to compare with the first chunk alone.
    const QByteArray before = frames.fed();
    tavisor::waitFor(std::move(starting), scaled(5s));
    for (int i = 0; i < framesAfter; ++i)
      provider->sendAudio(frames.next(frameSamples));
    const FinalTranscript transcript = finishOk();

    QCOMPARE(transcript.text, QStringLiteral("done"));
    const auto& seen = peer->last();
    QCOMPARE(seen.violations, QStringList());
    // Compared as one run of bytes, so lost, doubled or reordered audio shows wherever the chunk
    // borders fall.
    QCOMPARE(seen.audio(), frames.fed());
    QVERIFY(seen.committed);
    QVERIFY(seen.chunks.last().commit);
    if (!before.isEmpty()) {
      // Everything buffered before the session started goes out as the first chunk.
      QCOMPARE(seen.chunks.first().audio, before);
      QVERIFY(!seen.chunks.first().commit);
    }
    // The first chunk is left out because it may be the early buffer of any length, and the last
    // because it is the commit; those between must be full.
    for (qsizetype i = 1; i + 1 < seen.chunks.size(); ++i) {
      QVERIFY(seen.chunks[i].audio.size() >= 3200);
    }
    // What the commit carries is the rest that had not filled a chunk.
    QVERIFY(seen.chunks.last().audio.size() < 3200);
  }

  // The commit has to go out even without audio, since it is what asks the service for its answer.
  // It is the single message sent here.
  void finishWithNothingPendingSendsAnEmptyCommit() {
    make(SpeechScript::standard().onCommit(speech::committed(QStringLiteral("hi"))));
    startOk();
    finishOk();
    QCOMPARE(peer->last().textFrames, QStringList{chunkJson({}, true)});
    QCOMPARE(peer->last().violations, QStringList());
  }

  void chunkTextIsExact() {
    make(SpeechScript::standard().onCommit(speech::committed(QStringLiteral("hi"))));
    startOk();
    FrameSource frames;
    // 1600 samples are 3200 bytes, exactly one chunk, so this frame goes out without waiting for
    // more.
    provider->sendAudio(frames.next(1600));
    const QByteArray first = frames.fed();
    // 20 bytes do not fill a chunk; they travel with the commit.
    provider->sendAudio(frames.next(10));
    finishOk();
    QCOMPARE(
        peer->last().textFrames,
        (QStringList{chunkJson(first, false), chunkJson(frames.fed().mid(first.size()), true)}));
  }

  void requestUrlIsTheGrantedOne() {
    // The token holds an encoded plus, slash and equals sign. Decoding and encoding it again on
    // the way could change it, a plus being commonly read as a blank.
    const QUrl granted = peer->url(
        QStringLiteral("model_id=scribe_v2_realtime&token=a%2Bb%2Fc%3D&language_code=en"));
    peer->queueScript(SpeechScript::standard().onCommit(speech::committed(QStringLiteral("x"))));
    makeWith([this, granted] {
      ++grantCalls;
      return grantNow(granted);
    });
    startOk();
    finishOk();
    // One dictation uses one grant and one connection.
    QCOMPARE(grantCalls, 1);
    QCOMPARE(peer->connectionCount(), 1);
    const QUrl seen = peer->last().requestUrl;
    QCOMPARE(seen.path(), granted.path());
    // Both sides are compared in encoded form, where a changed escape remains visible.
    QCOMPARE(seen.query(QUrl::FullyEncoded), granted.query(QUrl::FullyEncoded));
  }

  // Each row lists the messages that arrive before the commit, the joined text, the language that
  // is kept, and how many segments were dropped as repeats.
  void committedSegments_data() {
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("language");
    QTest::addColumn<int>("dropped");
    // The service names the language only on the segment with timestamps.
    const auto c = [](const QString& text, const std::optional<QString>& lang = {}) {
      return lang ? speech::committedWithTimestamps(text, lang) : speech::committed(text);
    };
    QTest::newRow("one segment with its language")
        << QStringList{c("hello world", QStringLiteral("en"))} << "hello world"
        << std::optional<QString>(QStringLiteral("en")) << 0;
    QTest::newRow("with timestamps, detected language")
        << QStringList{speech::committedWithTimestamps(
               QStringLiteral("hallo"), QStringLiteral("de"), QStringLiteral("detected_language"))}
        << "hallo" << std::optional<QString>(QStringLiteral("de")) << 0;
    // A null language_code counts as absent, so the older field still gets its turn.
    QTest::newRow("null language_code falls back to detected_language")
        << QStringList{QStringLiteral(
               R"({"message_type":"committed_transcript","text":"oui","language_code":null,"detected_language":"fr"})")}
        << "oui" << std::optional<QString>(QStringLiteral("fr")) << 0;
    QTest::newRow("language_code wins over detected_language")
        << QStringList{QStringLiteral(
               R"({"message_type":"committed_transcript","text":"si","language_code":"es","detected_language":"it"})")}
        << "si" << std::optional<QString>(QStringLiteral("es")) << 0;
    // The segment without a language does not settle the question: "fr" is the first one named,
    // and the later "de" does not replace it.
    QTest::newRow("first language is kept")
        << QStringList{c("one"), c("two", QStringLiteral("fr")), c("three", QStringLiteral("de"))}
        << "one two three" << std::optional<QString>(QStringLiteral("fr")) << 0;
    QTest::newRow("no language at all")
        << QStringList{c("plain")} << "plain" << std::optional<QString>() << 0;
    // Repeats are compared with runs of blanks reduced to one and the ends trimmed. The first
    // spelling stays in the text, here with its two blanks.
    QTest::newRow("same words, other spacing") << QStringList{c("hello  world"), c(" hello world ")}
                                               << "hello  world" << std::optional<QString>() << 1;
    QTest::newRow("tabs and newlines count as spacing")
        << QStringList{c("a b"), c("a\t\nb")} << "a b" << std::optional<QString>() << 1;
    // A segment is also a repeat if it equals all the earlier ones joined: "one" and "two" give
    // "one two", which the third message says again.
    QTest::newRow("everything so far, joined") << QStringList{c("one"), c("two"), c("one  two")}
                                               << "one two" << std::optional<QString>() << 1;
    QTest::newRow("japanese joined without blanks")
        << QStringList{c("こんにちは"), c("世界"), c("こんにちは世界")} << "こんにちは世界"
        << std::optional<QString>() << 1;
    // "yes" equals neither the segment just before it nor the whole text so far, so it is taken as
    // spoken twice.
    QTest::newRow("an earlier segment again is kept")
        << QStringList{c("yes"), c("no"), c("yes")} << "yes no yes" << std::optional<QString>()
        << 0;
    QTest::newRow("blank and null segments are skipped")
        << QStringList{c("  "), speech::committed(std::nullopt), c("word"), c("\t")} << "word"
        << std::optional<QString>() << 0;
    // The language of the malformed message must not be taken over either; otherwise "xx" would
    // come first and win over "en".
    QTest::newRow("a text of the wrong type drops the message")
        << QStringList{QStringLiteral(
                           R"({"message_type":"committed_transcript","text":7,"language_code":"xx"})"),
                       c("fine", QStringLiteral("en"))}
        << "fine" << std::optional<QString>(QStringLiteral("en")) << 0;
  }
  void committedSegments() {
    QFETCH(QStringList, messages);
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, language);
    QFETCH(int, dropped);
    SpeechScript script = SpeechScript::standard();
    for (const auto& m : messages)
      script.onConnect(m);
    // The commit's own answer adds nothing, so the result is the segments above.
    script.onCommit(speech::committed(QString()));
    make(script);
    LogCapture log;
    startOk();
    // Every message is logged, including blank, repeated and malformed ones, so the number of
    // lines tells when all have been handled and finish may be called.
    QTRY_COMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] message committed")),
                 int(messages.size()));
    const FinalTranscript transcript = finishOk();
    QCOMPARE(transcript.text, text);
    QCOMPARE(transcript.language, language);
    QCOMPARE(linesStartingWith(log, QStringLiteral("WARN  [asr] dropped a repeated segment (")),
             dropped);
  }

  // The text "secret  words" with two blanks has 13 characters, which is the length the log must
  // show in place of the words.
  void droppedRepeatIsLoggedByLengthAndType() {
    make(SpeechScript::standard()
             .onConnect(speech::committed(QStringLiteral("secret words")))
             .onCommit(speech::committedWithTimestamps(QStringLiteral("secret  words"))));
    LogCapture log;
    startOk();
    QCOMPARE(finishOk().text, QStringLiteral("secret words"));
    QVERIFY(
        log.contains(QStringLiteral("WARN  [asr] dropped a repeated segment (13 chars, "
                                    "committed_transcript_with_timestamps)")));
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }

  // The tail is the audio sent since the last committed segment. At 16000 samples a second, 480000
  // samples are exactly 30 s and already count as long, while 479999 do not.
  void lastSegmentWait_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<QString>("text");
    // After the commit: "one" at once, "two" 40 ms later, "three" 80 ms later, and "late"
    // after 420 ms of quiet. Only a long tail (more than 30 s uncommitted) waits on.
    QTest::newRow("10 s: the first segment ends the wait") << 160000 << "one";
    QTest::newRow("just under 30 s") << 479999 << "one";
    QTest::newRow("30 s: a long tail settles") << 480000 << "one two three";
    QTest::newRow("40 s") << 640000 << "one two three";
  }
  void lastSegmentWait() {
    QFETCH(int, samples);
    QFETCH(QString, text);
    RealtimeTimings timings = fastTimings();
    // Widened so that the limit for the last segment cannot be what ends the wait; just the first
    // segment or the settle time can.
    timings.lastSegment = scaled(3s);
    make(SpeechScript::standard()
             .onCommit(speech::committed(QStringLiteral("one")))
             .onCommit(speech::committed(QStringLiteral("two")), scaledMs(40))
             .onCommit(speech::committed(QStringLiteral("three")), scaledMs(80))
             .onCommit(speech::committed(QStringLiteral("late")), scaledMs(500)),
         timings);
    startOk();
    FrameSource frames;
    // Sends one second at a time and cuts the last frame to fit: 479999 samples are 29 full frames
    // and one of 15999.
    for (int sent = 0; sent < samples; sent += 16000)
      provider->sendAudio(frames.next(qMin(16000, samples - sent)));
    QCOMPARE(finishOk().text, text);
    QCOMPARE(peer->last().audio(), frames.fed());
  }

  // The peer sends the plain segment first and its copy with timestamps and language after the
  // given delay. The provider waits up to 400 ms for that copy here; after that it returns the
  // text without a language.
  void languageComesWithTheTimestampedTwin_data() {
    QTest::addColumn<int>("samples");
    QTest::addColumn<int>("twinDelayMs");
    QTest::addColumn<std::optional<QString>>("language");
    const auto es = std::optional<QString>(QStringLiteral("es"));
    QTest::newRow("twin at once") << 32000 << 0 << es;
    QTest::newRow("twin a moment later") << 32000 << 120 << es;
    // 480000 samples make a long tail, and 250 ms lie past the settle time of 150 ms, so the wait
    // for the twin must hold on its own.
    QTest::newRow("long tail, twin after the settle time") << 480000 << 250 << es;
    QTest::newRow("twin too late: the plain text stands")
        << 32000 << 1500 << std::optional<QString>();
  }
  void languageComesWithTheTimestampedTwin() {
    QFETCH(int, samples);
    QFETCH(int, twinDelayMs);
    QFETCH(std::optional<QString>, language);
    RealtimeTimings timings = fastTimings();
    timings.lastSegment = scaled(3s);
    timings.timestampedTwin = scaled(400ms);
    // Queued directly instead of through make, because the granted URL below needs its own query.
    peer->queueScript(
        SpeechScript::transcribing(QStringLiteral("hola amigos"), QStringLiteral("es"))
            .twinAfter(scaledMs(twinDelayMs)));
    // The grant asks for timestamps, so a second message for the same segment is to be expected.
    const QUrl granted =
        peer->url(QStringLiteral("model_id=scribe_v2_realtime&token=t&include_timestamps=true"));
    makeWith([granted] { return grantNow(granted); }, timings);
    LogCapture log;
    startOk();
    FrameSource frames;
    for (int sent = 0; sent < samples; sent += 16000)
      provider->sendAudio(frames.next(qMin(16000, samples - sent)));
    const FinalTranscript transcript = finishOk();
    QCOMPARE(transcript.text, QStringLiteral("hola amigos"));
    QCOMPARE(transcript.language, language);
    // The twin is the same segment, expected every time: nothing to warn of.
    QTRY_VERIFY(twinDelayMs > 400 ||
                log.anyContains(QStringLiteral("message committed_transcript_with_timestamps")));
    QVERIFY(!log.anyContains(QStringLiteral("dropped a repeated segment")));
  }

  // Shows that the long-tail rule looks at the audio after the last committed segment, not at the
  // whole dictation.
  void committedSegmentRestartsTheTailCount() {
    RealtimeTimings timings = fastTimings();
    timings.lastSegment = scaled(3s);
    make(SpeechScript::standard()
             .onAudio(100000, speech::committed(QStringLiteral("early")))
             .onCommit(speech::committed(QStringLiteral("one")))
             .onCommit(speech::committed(QStringLiteral("two")), scaledMs(40)),
         timings);
    LogCapture log;
    startOk();
    FrameSource frames;
    // 20 frames of one second each; the peer commits "early" on the way.
    for (int i = 0; i < 20; ++i)
      provider->sendAudio(frames.next(16000));
    // The segment has to be handled before more audio is fed, as its arrival is what restarts the
    // count.
    QTRY_VERIFY(log.anyContains(QStringLiteral("message committed_transcript (5 chars)")));
    // 20 s more: 40 s in all, but only 20 s since the last committed segment.
    for (int i = 0; i < 20; ++i)
      provider->sendAudio(frames.next(16000));
    // A tail of 20 s is short, so "one" ends the wait and "two", 40 ms later, is left out.
    // Counting all 40 s would have let it in.
    QCOMPARE(finishOk().text, QStringLiteral("early one"));
  }

  // The commit gets no answer in these rows. The result is then the committed segments followed by
  // the latest partial text, if one is still pending.
  void noLastSegmentFallsBackToInterim_data() {
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("text");
    QTest::newRow("interim stands in for the tail")
        << QStringList{speech::partial(QStringLiteral("so far"))} << "so far";
    QTest::newRow("latest partial wins")
        << QStringList{speech::partial(QStringLiteral("a")), speech::partial(QStringLiteral("a b"))}
        << "a b";
    // A partial without text replaces the earlier one, leaving nothing to fall back on.
    QTest::newRow("null partial clears it")
        << QStringList{speech::partial(QStringLiteral("a")), speech::partial(std::nullopt)} << "";
    // The committed segment stands for the words of the draft, so the draft must not be appended
    // to it.
    QTest::newRow("committed segment clears the interim")
        << QStringList{speech::partial(QStringLiteral("draft")),
                       speech::committed(QStringLiteral("final"))}
        << "final";
    QTest::newRow("interim after a segment is appended")
        << QStringList{speech::committed(QStringLiteral("first")),
                       speech::partial(QStringLiteral("second"))}
        << "first second";
  }
  void noLastSegmentFallsBackToInterim() {
    QFETCH(QStringList, messages);
    QFETCH(QString, text);
    SpeechScript script = SpeechScript::standard();
    for (const auto& m : messages)
      script.onConnect(m);
    // Partial messages leave no log line to wait for. This last message does, and as messages are
    // handled in order, its line shows that those before it are done.
    script.onConnect(QStringLiteral(R"({"message_type":"marker"})"));
    RealtimeTimings timings = fastTimings();
    // Every row waits this limit out, so it is kept shorter than usual.
    timings.lastSegment = scaled(100ms);
    make(script, timings);
    LogCapture log;
    startOk();
    QTRY_VERIFY(log.anyContains(QStringLiteral("INFO  [asr] message marker at ")));
    const FinalTranscript transcript = finishOk();
    QCOMPARE(transcript.text, text);
    // The warning is expected in every row, also where no interim text is left.
    QVERIFY(log.contains(
        QStringLiteral("WARN  [asr] commit timed out; using interim text for the tail")));
  }

  // Maps the service's failure messages to the kinds the program knows. A type counts as a failure
  // by its name alone, and a message of some other type does so by carrying an error field.
  void failureTable_data() {
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("kind");
    QTest::addColumn<std::optional<QString>>("messageType");
    const auto row = [](const char* name, const QString& message, AsrFailure kind,
                        std::optional<QString> type) {
      QTest::newRow(name) << message << int(kind) << type;
    };
    const auto typed = [](const char* type) {
      return std::optional<QString>(QString::fromLatin1(type));
    };
    row("auth", speech::error(QStringLiteral("ScribeAuthError")), AsrFailure::unauthorized,
        typed("ScribeAuthError"));
    row("rate limited", speech::error(QStringLiteral("ScribeRateLimitedError")),
        AsrFailure::rateLimited, typed("ScribeRateLimitedError"));
    row("throttled", speech::error(QStringLiteral("ScribeThrottledError")), AsrFailure::rateLimited,
        typed("ScribeThrottledError"));
    row("queue overflow", speech::error(QStringLiteral("ScribeQueueOverflowError")),
        AsrFailure::rateLimited, typed("ScribeQueueOverflowError"));
    row("resource exhausted", speech::error(QStringLiteral("ScribeResourceExhaustedError")),
        AsrFailure::rateLimited, typed("ScribeResourceExhaustedError"));
    row("insufficient audio", speech::error(QStringLiteral("ScribeInsufficientAudioActivityError")),
        AsrFailure::noSpeech, typed("ScribeInsufficientAudioActivityError"));
    // Without the error field the type has to be recognised by itself, although "commit_throttled"
    // does not look like an error name. It means too little speech, not a rate limit.
    row("commit throttled, no error field",
        speech::error(QStringLiteral("commit_throttled"), false), AsrFailure::noSpeech,
        typed("commit_throttled"));
    row("other Error type, no error field",
        speech::error(QStringLiteral("ScribeUnknownError"), false), AsrFailure::service,
        typed("ScribeUnknownError"));
    // An unknown type becomes a failure through its error field and falls under the general kind,
    // service.
    row("any type with an error field", speech::error(QStringLiteral("input_invalid")),
        AsrFailure::service, typed("input_invalid"));
    // With no type to report, the exception has no message type and the log adds none in brackets.
    row("error field without a type", QStringLiteral(R"({"error":"boom"})"), AsrFailure::service,
        std::nullopt);
    // The service's own names today, as its peer sends them.
    const std::pair<const char*, AsrFailure> current[] = {
        {"auth_error", AsrFailure::unauthorized},
        {"rate_limited", AsrFailure::rateLimited},
        {"queue_overflow", AsrFailure::rateLimited},
        {"resource_exhausted", AsrFailure::rateLimited},
        {"insufficient_audio_activity", AsrFailure::noSpeech},
        {"commit_throttled", AsrFailure::noSpeech},
        {"quota_exceeded", AsrFailure::service},
        {"input_error", AsrFailure::service},
        {"invalid_request", AsrFailure::service},
        {"transcriber_error", AsrFailure::service},
        {"session_time_limit_exceeded", AsrFailure::service},
        {"chunk_size_exceeded", AsrFailure::service},
        {"unaccepted_terms", AsrFailure::service},
        {"error", AsrFailure::service},
    };
    // Two rows for each name, one with the service's description and one without, both with the
    // same result.
    for (const auto& [code, kind] : current) {
      row(code, speech::serviceError(QString::fromLatin1(code)), kind, typed(code));
      // Without the description too: the type alone says it is a failure.
      const QByteArray bare = QByteArray(code) + " alone";
      row(bare.constData(), speech::error(QString::fromLatin1(code), false), kind, typed(code));
    }
    // The type "error" says nothing by itself, so the kind comes from the code in the error field.
    // The reported message type remains "error".
    row("generic error naming its code",
        QStringLiteral(R"({"message_type":"error","error":"auth_error"})"),
        AsrFailure::unauthorized, typed("error"));
  }
  // In place of the session start: start fails with the kind of the table.
  void failureTable() {
    QFETCH(QString, message);
    QFETCH(int, kind);
    QFETCH(std::optional<QString>, messageType);
    // The script sends no session start, so the failure has to end start at once instead of
    // running into its time limit.
    make(SpeechScript().onConnect(message));
    LogCapture log;
    const auto failure = asrFailureOf(provider->start());
    QVERIFY(failure);
    QCOMPARE(int(failure->kind()), kind);
    QCOMPARE(failure->messageType(), messageType);
    // A failure without a type leaves nothing after the colon, hence the empty fallback.
    QVERIFY(
        log.contains(QStringLiteral("WARN  [asr] ElevenLabs: ") + messageType.value_or(QString())));
    // Builds the expected line, such as "recognition failed: rateLimited (queue_overflow)"; the
    // bracket is left out when there is no type.
    QString recorded =
        QStringLiteral("WARN  [asr] recognition failed: ") + asrFailureName(AsrFailure(kind));
    if (messageType)
      recorded += QStringLiteral(" (") + *messageType + u')';
    QVERIFY2(log.contains(recorded), qPrintable(log.lines().join(u'\n')));
    // finish reports the same failure and sends nothing.
    const auto again = asrFailureOf(provider->finish());
    QVERIFY(again);
    QCOMPARE(again->toString(), failure->toString());
    // Neither audio nor a commit may go out on a session that never started.
    QCOMPARE(peer->last().textFrames, QStringList());
  }

  // A failure after the commit ends in an exception only if no segment was committed before;
  // otherwise the words already recognised are returned.
  void failureLaterInTheSession_data() {
    QTest::addColumn<SpeechScript>("script");
    QTest::addColumn<int>("committedBefore");
    QTest::addColumn<bool>("failsFinish");
    QTest::addColumn<QString>("text");
    const QString noSpeech = speech::error(QStringLiteral("ScribeInsufficientAudioActivityError"));
    QTest::newRow("after the commit, no segments")
        << SpeechScript::standard().onCommit(noSpeech) << 0 << true << QString();
    QTest::newRow("after the commit, segments kept")
        << SpeechScript::standard()
               .onConnect(speech::committed(QStringLiteral("kept")))
               .onCommit(noSpeech)
        << 1 << false << "kept";
    // The second error would make the kind unauthorized if it replaced the first.
    QTest::newRow("only the first failure counts")
        << SpeechScript::standard().onCommit(noSpeech).onCommit(
               speech::error(QStringLiteral("ScribeAuthError")))
        << 0 << true << QString();
  }
  void failureLaterInTheSession() {
    QFETCH(SpeechScript, script);
    QFETCH(int, committedBefore);
    QFETCH(bool, failsFinish);
    QFETCH(QString, text);
    make(script);
    LogCapture log;
    startOk();
    // Waits until the early segment is in; with a count of 0 this passes at once.
    QTRY_COMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] message committed")),
                 committedBefore);
    FrameSource frames;
    // 4000 samples are 8000 bytes, more than a full chunk, so audio goes out ahead of the commit.
    provider->sendAudio(frames.next(4000));
    if (failsFinish) {
      const auto failure = asrFailureOf(provider->finish());
      QVERIFY(failure);
      QCOMPARE(failure->kind(), AsrFailure::noSpeech);
    } else {
      QCOMPARE(finishOk().text, text);
    }
    // The audio is complete in all rows because the failure is the answer to the commit, after
    // everything was sent.
    QCOMPARE(peer->last().audio(), frames.fed());
  }

  // A silent dictation in either spelling of the service's errors: the peer's own answer.
  void aCommitWithoutAudioIsNoSpeech_data() {
    QTest::addColumn<int>("spelling");
    QTest::addColumn<QString>("messageType");
    QTest::newRow("service") << int(SpeechErrorSpelling::service) << "insufficient_audio_activity";
    QTest::newRow("scribe") << int(SpeechErrorSpelling::scribe)
                            << "ScribeInsufficientAudioActivityError";
  }
  void aCommitWithoutAudioIsNoSpeech() {
    QFETCH(int, spelling);
    QFETCH(QString, messageType);
    // Set before the connection is made, so the whole session uses this spelling.
    peer->setErrorSpelling(SpeechErrorSpelling(spelling));
    // The text would be the answer had there been audio; a commit without any gets the peer's
    // error instead.
    make(SpeechScript::transcribing(QStringLiteral("unheard")));
    startOk();
    const auto failure = asrFailureOf(provider->finish());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::noSpeech);
    QCOMPARE(failure->messageType(), std::optional<QString>(messageType));
  }

  void noAudioAfterTheCommit() {
    make(
        SpeechScript::standard().onCommit(speech::committed(QStringLiteral("done")), scaledMs(50)));
    startOk();
    FrameSource frames;
    provider->sendAudio(frames.next(1600));
    // The commit goes out during this call, as the session is ready. The frames that follow are
    // therefore too late.
    auto finishing = provider->finish();
    // Frames that still come from the microphone while the transcript is awaited.
    for (int i = 0; i < 5; ++i)
      provider->sendAudio(frames.next(1600));
    QCOMPARE(tavisor::waitFor(std::move(finishing), scaled(5s)).text, QStringLiteral("done"));
    // Also ignored once the transcript has been returned.
    provider->sendAudio(frames.next(1600));
    tavisor::waitFor(provider->close(), scaled(5s));
    // Waits for the end of the connection, so that a frame wrongly sent late would have arrived
    // before the count is taken.
    QTRY_VERIFY(peer->last().closed);
    // The first frame fills a chunk of 3200 bytes and the commit is the second, empty one; the six
    // later frames add nothing.
    QCOMPARE(peer->last().chunks.size(), 2);
    QVERIFY(peer->last().chunks.last().commit);
    QCOMPARE(peer->last().audio(), frames.fed().left(3200));
    QCOMPARE(peer->last().violations, QStringList());
  }

  // The grant's URL carries all that the service needs, so no key, cookie or subprotocol may
  // appear in the request.
  void theHandshakeAsksForNothingMore() {
    make(SpeechScript::standard().onCommit(speech::committed(QStringLiteral("x"))));
    startOk();
    finishOk();
    const auto& seen = peer->last();
    QVERIFY(!seen.rejected);
    QCOMPARE(seen.subprotocol, QString());
    // Guards the loop below, which would pass without checking anything if no headers had been
    // recorded.
    QVERIFY(!seen.requestHeaders.isEmpty());
    for (const auto& [name, value] : seen.requestHeaders) {
      // Header names do not depend on case, so they are compared in lower case.
      for (const char* extra : {"sec-websocket-protocol", "authorization", "xi-api-key", "cookie"})
        QVERIFY2(name.toLower() != extra, name.constData());
    }
  }

  // Uses the hand-driven channel, since the test needs an exception of a chosen type to come out
  // of the message stream.
  void aStreamErrorIsNamedByItsType() {
    StreamController<WebSocketMessage>* incoming = nullptr;
    // The URL is never opened: the connect function ignores it and returns the scripted channel.
    provider = std::make_unique<ElevenLabsRealtimeProvider>(
        [] { return grantNow(QUrl(QStringLiteral("ws://127.0.0.1:1/x"))); },
        [&incoming](const QUrl&) -> std::unique_ptr<WebSocketChannel> {
          auto channel = std::make_unique<ScriptedChannel>();
          // Points into the channel that the provider takes over, so it may be used only while the
          // provider holds that channel.
          incoming = &channel->incoming;
          return channel;
        },
        fastTimings());
    auto starting = provider->start();
    // The connect function runs once the grant is in, so the pointer may still be null right after
    // start.
    QTRY_VERIFY(incoming);
    incoming->add(WebSocketMessage{false, speech::sessionStarted(), {}});
    tavisor::waitFor(std::move(starting), scaled(5s));
    // Comes after the session started and before finish, which then has to report the stored
    // failure under the exception's type name.
    incoming->addError(std::make_exception_ptr(TimeoutException(QStringLiteral("stalled"))));
    const auto failure = asrFailureOf(provider->finish());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::network);
    QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("TimeoutException")));
  }

  // The other tests run with shortened limits, so these defaults are pinned here.
  void theLimitsAsBuilt() {
    const RealtimeTimings built;
    QCOMPARE(built.sessionStart, std::chrono::milliseconds(8000));
    QCOMPARE(built.lastSegment, std::chrono::milliseconds(6000));
    QCOMPARE(built.settle, std::chrono::milliseconds(300));
  }

  // The peer answers the first 3200 bytes with an error; from then on the provider must send
  // neither audio nor a commit.
  void noAudioAfterAFailure() {
    make(SpeechScript::standard().onAudio(3200,
                                          speech::error(QStringLiteral("ScribeThrottledError"))));
    LogCapture log;
    startOk();
    FrameSource frames;
    provider->sendAudio(frames.next(1600));
    const QByteArray sent = frames.fed();
    // The frames below have to come after the provider has handled the error, otherwise they could
    // be sent rightfully.
    QTRY_VERIFY(log.anyContains(QStringLiteral("recognition failed: rateLimited")));
    // Ten full chunks' worth, so keeping them back cannot be mistaken for waiting until a chunk is
    // full.
    for (int i = 0; i < 10; ++i)
      provider->sendAudio(frames.next(1600));
    const auto failure = asrFailureOf(provider->finish());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::rateLimited);
    // The peer has seen every frame the client wrote once it sees the connection end.
    tavisor::waitFor(provider->close(), scaled(5s));
    QTRY_VERIFY(peer->last().closed);
    QCOMPARE(peer->last().audio(), sent);
    QVERIFY(!peer->last().committed);
  }

  // The message type tells a session that did not start in time from a connection that ended
  // first.
  void sessionStartProblems_data() {
    QTest::addColumn<SpeechScript>("script");
    QTest::addColumn<QString>("messageType");
    QTest::newRow("never starts") << SpeechScript::neverStarting() << "no session_started";
    // 1500 ms are well beyond the session limit of 250 ms in fastTimings; a start that late no
    // longer helps.
    QTest::newRow("starts too late")
        << SpeechScript::startingLate(scaledMs(1500)) << "no session_started";
    // The close has to end the wait at once. If the provider sat out its limit, the type would be
    // "no session_started".
    QTest::newRow("server closes first")
        << SpeechScript().onConnect(SpeechAction::closeSocket(1011), scaledMs(20))
        << "socket closed";
    QTest::newRow("server closes at once")
        << SpeechScript().onConnect(SpeechAction::closeSocket()) << "socket closed";
  }
  void sessionStartProblems() {
    QFETCH(SpeechScript, script);
    QFETCH(QString, messageType);
    make(script);
    const auto failure = asrFailureOf(provider->start());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::network);
    QCOMPARE(failure->messageType(), std::optional<QString>(messageType));
  }

  // The socket is cut without a closing handshake, once while start is waiting and once in the
  // middle of the audio.
  void abortedConnectionIsANetworkFailure_data() {
    QTest::addColumn<bool>("beforeStart");
    QTest::newRow("before the session starts") << true;
    QTest::newRow("while audio flows") << false;
  }
  void abortedConnectionIsANetworkFailure() {
    QFETCH(bool, beforeStart);
    make(beforeStart ? SpeechScript().onConnect(SpeechAction::abortSocket(), scaledMs(20))
                     : SpeechScript::standard().onAudio(3200, SpeechAction::abortSocket()));
    std::optional<AsrException> failure;
    if (beforeStart) {
      failure = asrFailureOf(provider->start());
    } else {
      startOk();
      FrameSource frames;
      provider->sendAudio(frames.next(1600));
      // Lets the cut take effect before finish, so that finish meets a dead connection and not one
      // about to die.
      QTRY_VERIFY(peer->last().closed);
      failure = asrFailureOf(provider->finish());
    }
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::network);
  }

  // Separates two outcomes: whether finish throws, and whether a failure is logged. An end after
  // the last segment is neither; an end before it is logged, and throws only if there is no text
  // to return.
  void serverEndsTheConnection_data() {
    QTest::addColumn<SpeechScript>("script");
    QTest::addColumn<int>("committedBefore");
    QTest::addColumn<bool>("fails");
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("text");
    const QString done = speech::committed(QStringLiteral("done"));
    QTest::newRow("close after the last segment")
        << SpeechScript::standard().onCommit(done).onCommit(SpeechAction::closeSocket()) << 0
        << false << false << "done";
    QTest::newRow("abort after the last segment")
        << SpeechScript::standard().onCommit(done).onCommit(SpeechAction::abortSocket()) << 0
        << false << false << "done";
    QTest::newRow("close before the last segment")
        << SpeechScript::standard().onCommit(SpeechAction::closeSocket()) << 0 << true << true
        << QString();
    // The words from before the close are returned although the commit was never answered, and the
    // failure still shows in the log.
    QTest::newRow("close before the last segment, earlier ones kept")
        << SpeechScript::standard()
               .onConnect(speech::committed(QStringLiteral("early")))
               .onCommit(SpeechAction::closeSocket())
        << 1 << false << true << "early";
  }
  void serverEndsTheConnection() {
    QFETCH(SpeechScript, script);
    QFETCH(int, committedBefore);
    QFETCH(bool, fails);
    QFETCH(bool, recorded);
    QFETCH(QString, text);
    make(script);
    LogCapture log;
    startOk();
    QTRY_COMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] message committed")),
                 committedBefore);
    if (fails) {
      const auto failure = asrFailureOf(provider->finish());
      QVERIFY(failure);
      QCOMPARE(failure->kind(), AsrFailure::network);
      QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("socket closed")));
    } else {
      QCOMPARE(finishOk().text, text);
    }
    // Once the transcript is in, the service hanging up is no failure at all.
    QTRY_VERIFY(peer->last().closed);
    QCOMPARE(log.anyContains(QStringLiteral("recognition failed")), recorded);
  }

  // Odd messages must neither fail the session nor start it. The script sends them ahead of the
  // real session start, so each has to be passed over for start to succeed.
  void noiseIsIgnored() {
    // Among them are a JSON string reading "session_started", which is not an object and so no
    // message, and a null error field, which does not count as an error.
    make(SpeechScript()
             .onConnect(SpeechAction::sendBinary(QByteArrayLiteral("\x00\x01\x02")))
             .onConnect(QStringLiteral("not json"))
             .onConnect(QStringLiteral("[1,2,3]"))
             .onConnect(QStringLiteral("\"session_started\""))
             .onConnect(QStringLiteral(R"({"message_type":5})"))
             .onConnect(QStringLiteral(R"({"message_type":"partial_transcript","text":{}})"))
             .onConnect(QStringLiteral(R"({"message_type":"something_new","text":"x"})"))
             .onConnect(QStringLiteral(R"({"message_type":"error_but_null","error":null})"))
             .onConnect(speech::sessionStarted())
             .onCommit(SpeechAction::sendBinary(QByteArrayLiteral("noise")))
             .onCommit(speech::committed(QStringLiteral("fine"))));
    LogCapture log;
    startOk();
    QCOMPARE(finishOk().text, QStringLiteral("fine"));
    QVERIFY(!log.anyContains(QStringLiteral("recognition failed")));
    // An unknown type is ignored but still logged, by its name and the length of its text.
    QVERIFY(log.anyContains(QStringLiteral("INFO  [asr] message something_new (1 chars) at ")));
  }

  // The last column picks the grant source: one that throws the program's own failure, one that
  // throws another exception, and one that never answers.
  void grantFailures_data() {
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("messageType");
    QTest::addColumn<int>("which");
    // An AsrException passes through unchanged, kind and type included.
    QTest::newRow("the grant's own failure passes on")
        << int(AsrFailure::unauthorized) << "token 401" << 0;
    // Other exceptions are reported as network failures, with the name of the exception as the
    // message type.
    QTest::newRow("another failure becomes network")
        << int(AsrFailure::network) << "SocketException" << 1;
    QTest::newRow("a grant that never comes") << int(AsrFailure::network) << "no grant" << 2;
  }
  void grantFailures() {
    QFETCH(int, kind);
    QFETCH(QString, messageType);
    QFETCH(int, which);
    // The lambda below holds a copy that shares its state with this one, so the test can still
    // complete the grant at the end.
    Completer<DictationGrant> never;
    switch (which) {
      case 0:
        makeWith([] {
          return grantFailing(std::make_exception_ptr(
              AsrException(AsrFailure::unauthorized, QStringLiteral("token 401"))));
        });
        break;
      case 1:
        makeWith([] {
          return grantFailing(std::make_exception_ptr(SocketException(QStringLiteral("down"))));
        });
        break;
      default:
        makeWith([never] { return grantLater(never.future()); });
    }
    const auto failure = asrFailureOf(provider->start());
    QVERIFY(failure);
    QCOMPARE(int(failure->kind()), kind);
    QCOMPARE(failure->messageType(), std::optional<QString>(messageType));
    // Without a URL there is nothing to connect to, so the peer must see no connection in any row.
    QCOMPARE(peer->connectionCount(), 0);
    // The grant that never came ends with the test, so that nothing waits for it after.
    never.completeError(std::make_exception_ptr(SocketException(QStringLiteral("gone"))));
    // Gives the suspended grant coroutine a turn of the event loop to receive the error and end.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
  }

  // A refused connection reports the socket's exception by name, while a server that stays silent
  // runs into the connect limit.
  void connectionFailures_data() {
    QTest::addColumn<bool>("silentServer");
    QTest::addColumn<QString>("messageType");
    QTest::newRow("refused") << false << "SocketException";
    QTest::newRow("handshake never answered") << true << "no connection";
  }
  void connectionFailures() {
    QFETCH(bool, silentServer);
    QFETCH(QString, messageType);
    QTcpServer server;
    // Listening without a port lets the system choose a free one.
    QVERIFY(server.listen(QHostAddress::LocalHost));
    // Read before the server may be closed, since a closed server reports port 0.
    const quint16 port = server.serverPort();
    // Once closed, nobody listens on the port and the connection is refused. Left open, the system
    // completes the TCP connection, but no one answers the WebSocket handshake.
    if (!silentServer)
      server.close();
    QUrl url;
    url.setScheme(QStringLiteral("ws"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port);
    url.setPath(QStringLiteral("/v1/speech-to-text/realtime"));
    makeWith([url] { return grantNow(url); });
    const auto failure = asrFailureOf(provider->start());
    QVERIFY(failure);
    QCOMPARE(failure->kind(), AsrFailure::network);
    QCOMPARE(failure->messageType(), std::optional<QString>(messageType));
  }

  // Finish may be called while the session is still starting; it then waits for the session and
  // commits afterwards.
  void finishBeforeTheSessionStarted() {
    make(SpeechScript::startingLate(scaledMs(120))
             .onCommit(speech::committed(QStringLiteral("ok"))));
    FrameSource frames;
    auto starting = provider->start();
    provider->sendAudio(frames.next(4000));
    auto finishing = provider->finish();
    // Still counted, because the commit has not gone out yet. Once the commit is sent, frames are
    // dropped instead.
    provider->sendAudio(frames.next(100));
    QCOMPARE(tavisor::waitFor(std::move(finishing), scaled(5s)).text, QStringLiteral("ok"));
    tavisor::waitFor(std::move(starting), scaled(5s));
    QCOMPARE(peer->last().violations, QStringList());
    // All 4100 samples arrive, including the 100 fed after finish was called.
    QCOMPARE(peer->last().audio(), frames.fed());
    QVERIFY(peer->last().chunks.last().commit);
  }

  void finishWhenTheSessionNeverStartsTimesOut() {
    make(SpeechScript::neverStarting());
    auto starting = provider->start();
    bool timedOut = false;
    // Finish ends in a TimeoutException here, which asrFailureOf would not catch, hence the
    // separate try block.
    try {
      tavisor::waitFor(provider->finish(), scaled(5s));
    } catch (const TimeoutException&) {
      timedOut = true;
    }
    QVERIFY(timedOut);
    // The start that was running beside it ends in an AsrException, and its task is awaited so
    // that it does not outlive the test.
    QVERIFY(asrFailureOf(std::move(starting)));
  }

  void closeReleasesTheSessionStartWait() {
    RealtimeTimings slow = fastTimings();
    // Far longer than the 5 s the test waits, so only close can end the start in time.
    slow.sessionStart = 60s;
    make(SpeechScript::neverStarting(), slow);
    auto starting = provider->start();
    // Makes sure the start is past the grant and the connection, and is waiting for the session.
    QTRY_COMPARE(peer->connectionCount(), 1);
    tavisor::waitFor(provider->close(), scaled(5s));
    const auto failure = asrFailureOf(std::move(starting));
    QVERIFY(failure);
    QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("closed")));
    QTRY_VERIFY(peer->last().closed);
  }

  void closeReleasesTheTranscriptWait() {
    RealtimeTimings slow = fastTimings();
    // As above, the limit is out of reach and close alone can end the wait.
    slow.lastSegment = 60s;
    // The standard script starts the session but has no answer to the commit here, so finish keeps
    // waiting.
    make(SpeechScript::standard(), slow);
    startOk();
    auto finishing = provider->finish();
    // Once the peer has the commit, finish is known to be waiting for the transcript.
    QTRY_VERIFY(peer->last().committed);
    tavisor::waitFor(provider->close(), scaled(5s));
    const auto failure = asrFailureOf(std::move(finishing));
    QVERIFY(failure);
    QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("closed")));
  }

  void closeDuringTheGrantOpensNoSocket() {
    RealtimeTimings slow = fastTimings();
    // Keeps the grant's own limit out of play, so that the failure comes from close.
    slow.grant = 60s;
    Completer<DictationGrant> grant;
    makeWith([grant] { return grantLater(grant.future()); }, slow);
    auto starting = provider->start();
    tavisor::waitFor(provider->close(), scaled(5s));
    const auto failure = asrFailureOf(std::move(starting));
    QVERIFY(failure);
    QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("closed")));
    // The grant arriving late must not open a connection any more.
    grant.complete(DictationGrant{peer->url()});
    // Turns the event loop for a while, giving a wrongly opened connection time to show; the count
    // would be 0 at once in any case.
    QTest::qWait(100);
    QCOMPARE(peer->connectionCount(), 0);
  }

  void closeBeforeStart() {
    make(SpeechScript::standard());
    tavisor::waitFor(provider->close(), scaled(5s));
    const auto failure = asrFailureOf(provider->start());
    QVERIFY(failure);
    // A closed provider fails the start before asking for a grant, so none is used up.
    QCOMPARE(grantCalls, 0);
    QCOMPARE(peer->connectionCount(), 0);
  }

  void closeIsIdempotent() {
    make(SpeechScript::standard());
    startOk();
    auto first = provider->close();
    // Called while the first close may still be running; the third call below comes after both
    // have ended.
    auto second = provider->close();
    tavisor::waitFor(std::move(first), scaled(5s));
    tavisor::waitFor(std::move(second), scaled(5s));
    tavisor::waitFor(provider->close(), scaled(5s));
    QTRY_VERIFY(peer->last().closed);
    FrameSource frames;
    // 16000 bytes would fill several chunks, yet nothing may be sent after close.
    provider->sendAudio(frames.next(8000));
    const auto failure = asrFailureOf(provider->finish());
    QVERIFY(failure);
    QCOMPARE(failure->messageType(), std::optional<QString>(QStringLiteral("closed")));
    // Empty although finish was called too: after a close there is no commit either.
    QCOMPARE(peer->last().textFrames, QStringList());
    QCOMPARE(peer->connectionCount(), 1);
  }

  // Destroying the provider while its start is suspended must release the socket, without a call
  // to close.
  void droppingTheProviderMidStartClosesTheSocket() {
    make(SpeechScript::neverStarting());
    {
      // The task outlives the provider until the end of this block, so it must cope with its
      // provider being gone.
      auto starting = provider->start();
      QTRY_COMPARE(peer->connectionCount(), 1);
      provider.reset();
    }
    QTRY_VERIFY(peer->last().closed);
  }

  // Finish closes the connection itself once the transcript is in; the caller need not call close
  // for that.
  void finishClosesTheConnection() {
    make(SpeechScript::standard().onCommit(speech::committed(QStringLiteral("bye"))));
    startOk();
    finishOk();
    QTRY_VERIFY(peer->last().closed);
  }

  // Log lines may give types, lengths and times, but never what was said.
  void logLinesNameStepsNotWords() {
    make(SpeechScript::standard()
             .onConnect(speech::partial(QStringLiteral("private draft")))
             .onCommit(speech::committed(QStringLiteral("private words"))));
    LogCapture log;
    startOk();
    FrameSource frames;
    provider->sendAudio(frames.next(1600));
    finishOk();
    QVERIFY(!log.anyContains(QStringLiteral("private")));
    QVERIFY(!log.anyContains(QStringLiteral("tok-123")));
    QCOMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] message session_started at ")), 1);
    QCOMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] speech session ready ")), 1);
    QCOMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] commit sent at ")), 1);
    // "private words" has 13 characters; the length is all the log may tell of it.
    QVERIFY(linesStartingWith(
                log, QStringLiteral("INFO  [asr] message committed_transcript (13 chars) at ")) ==
            1);
    // Partial messages are not logged at all, not even by length.
    QCOMPARE(linesStartingWith(log, QStringLiteral("INFO  [asr] message partial")), 0);
    // The time varies from run to run, so the line is matched by pattern. The two blanks after
    // INFO are the padding of the level name.
    const QRegularExpression ready(
        QStringLiteral("^INFO  \\[asr\\] speech session ready \\d+ms after start$"));
    bool matched = false;
    for (const auto& line : log.lines())
      matched = matched || ready.match(line).hasMatch();
    QVERIFY(matched);
  }

  // Kind and failure are separate questions: a type that is no failure still gets the default
  // kind, service, so isFailureType has to be asked as well.
  void failureKindsByType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("failure");
    QTest::newRow("auth") << "ScribeAuthError" << int(AsrFailure::unauthorized) << true;
    QTest::newRow("commit_throttled") << "commit_throttled" << int(AsrFailure::noSpeech) << true;
    QTest::newRow("some Error") << "WhateverError" << int(AsrFailure::service) << true;
    QTest::newRow("partial") << "partial_transcript" << int(AsrFailure::service) << false;
    // For unknown names just the ending "Error" with a capital counts, so "some_error" is no
    // failure by its name. Lower-case names such as "auth_error" count because they are known.
    QTest::newRow("error in lower case") << "some_error" << int(AsrFailure::service) << false;
  }
  void failureKindsByType() {
    QFETCH(QString, type);
    QFETCH(int, kind);
    QFETCH(bool, failure);
    QCOMPARE(int(ElevenLabsRealtimeProvider::failureKindOf(type)), kind);
    QCOMPARE(ElevenLabsRealtimeProvider::isFailureType(type), failure);
  }
};

// Sockets and timers need an event loop, which the application object of this main provides
// without any GUI.
QTEST_GUILESS_MAIN(ElevenLabsRealtimeProviderTest)
#include "elevenlabs_realtime_provider_test.moc"
