/*
 * Checks the path of microphone audio from raw little-endian bytes to frames of 16-bit samples.
 * The framer is tested by itself first, then through a DesktopAppPlatform whose capture factory
 * returns a scripted FakeCapture. The fake reports to a Rig owned by the test, which also holds
 * the handlers the platform passed in, so the test can feed bytes, end the recording or raise an
 * error. Listening starts a capture and cancelling stops it, but the capture object may go on a
 * later turn of the event loop, hence the waits on the count of live captures.
 */
#include "platform/app/microphone_capture.h"
#include "platform/app/desktop_app_platform.h"

#include "support/log_capture.h"

#include <async/failure.h>
#include <async/subscription.h>
#include <async/wait.h>
#include <channels/messenger.h>

#include <QTest>
#include <QtEndian>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// What the scripted captures saw and what the test makes them do.
struct Rig {
  QList<AudioCaptureConfig> starts;
  int stops = 0;
  // Goes up in the constructor of FakeCapture and down in its destructor, so zero means that no
  // capture has leaked.
  int alive = 0;
  bool failStart = false;
  bool failListing = false;
  QList<MicrophoneEntry> devices;
  AudioCapture::Handlers handlers;

  // Does nothing when no capture is running, because stop() empties the handlers. The view points
  // into the caller's bytes and holds only for the length of the call.
  void feed(const QByteArray& bytes) const {
    if (handlers.onChunk)
      handlers.onChunk(QByteArrayView(bytes));
  }
};

// Keeps a bare pointer to the Rig and writes through it even in its destructor, so the Rig has to
// be declared before the platform that owns the capture.
class FakeCapture : public AudioCapture {
 public:
  explicit FakeCapture(Rig* rig) : rig_(rig) { ++rig_->alive; }
  ~FakeCapture() override { --rig_->alive; }

  QList<MicrophoneEntry> inputDevices() override {
    if (rig_->failListing)
      throw MicrophoneException(QStringLiteral("no list"));
    return rig_->devices;
  }
  void start(const AudioCaptureConfig& config, Handlers handlers) override {
    // Recorded before the scripted failure, so a refused start still shows up in starts. The
    // handlers are stored only when the start succeeds.
    rig_->starts.append(config);
    if (rig_->failStart)
      throw MicrophoneException(QStringLiteral("busy"));
    rig_->handlers = std::move(handlers);
  }
  void stop() override {
    ++rig_->stops;
    rig_->handlers = {};
  }

 private:
  Rig* rig_;
};

// Samples that differ in both bytes, with negatives, so a shifted byte shows.
AudioFrame testSamples(int count) {
  AudioFrame samples;
  // For example, sample 0 is -32768 and sample 1 is 7919 - 32768 = -24849, which is EF 9E in
  // little-endian bytes. Reading from one byte too far would give quite different values.
  for (int i = 0; i < count; ++i)
    samples.push_back(static_cast<qint16>((i * 7919) % 65536 - 32768));
  return samples;
}

QByteArray bytesOf(const AudioFrame& samples) {
  // The bytes can start uninitialized because the conversion below writes both bytes of each
  // sample. It also fixes the byte order, whatever the order of the host.
  QByteArray bytes(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
  qToLittleEndian<qint16>(samples.data(), static_cast<qsizetype>(samples.size()), bytes.data());
  return bytes;
}

struct Heard {
  QList<AudioFrame> frames;
  QStringList errors;
  bool done = false;

  AudioFrame all() const {
    AudioFrame joined;
    for (const auto& f : frames)
      joined.insert(joined.end(), f.begin(), f.end());
    return joined;
  }
};

// The callbacks hold a reference to heard, so it must outlive the subscription. Errors are kept as
// type names, without their messages.
Subscription listenTo(const Stream<AudioFrame>& stream, Heard& heard) {
  return stream.listen([&heard](const AudioFrame& f) { heard.frames.append(f); },
                       [&heard](std::exception_ptr e) { heard.errors.append(typeNameOf(e)); },
                       [&heard] { heard.done = true; });
}

}  // namespace

class MicrophoneCaptureTest : public QObject {
  Q_OBJECT

 private slots:
  // The sizes in each row add up to 4000, the byte length of the 2000 samples used by the test.
  void splitsNeverShiftSamples_data() {
    QTest::addColumn<QList<int>>("chunkSizes");

    QTest::newRow("one chunk") << QList<int>{4000};
    QTest::newRow("odd then odd") << QList<int>{1023, 2977};
    QTest::newRow("single bytes") << QList<int>(4000, 1);
    QTest::newRow("threes") << QList<int>(1333, 3) + QList<int>{1};
    // 1025 bytes are 512 whole samples and one byte more, so a frame is complete at the very
    // moment a byte must be carried. The next two single bytes finish that sample and begin
    // another.
    QTest::newRow("odd chunk at a frame's end") << QList<int>{1025, 1, 1, 2973};
    QTest::newRow("empty chunks between") << QList<int>{0, 1, 0, 3999, 0};
  }

  void splitsNeverShiftSamples() {
    QFETCH(QList<int>, chunkSizes);

    const AudioFrame samples = testSamples(2000);
    const QByteArray bytes = bytesOf(samples);
    Pcm16Framer framer(512);
    QList<AudioFrame> frames;
    qsizetype at = 0;
    for (int size : chunkSizes) {
      framer.push(QByteArrayView(bytes).sliced(at, size),
                  [&frames](AudioFrame f) { frames.append(std::move(f)); });
      at += size;
    }
    QCOMPARE(at, bytes.size());
    // 512 is a minimum and not a fixed size: a large chunk may come out as one longer frame. The
    // check runs before finish(), whose remainder may be shorter.
    for (const auto& f : frames)
      QVERIFY(f.size() >= 512);
    if (auto rest = framer.finish())
      frames.append(*rest);
    AudioFrame joined;
    for (const auto& f : frames)
      joined.insert(joined.end(), f.begin(), f.end());
    QCOMPARE(joined, samples);
  }

  void oddChunkKeepsItsLastByte() {
    const QByteArray bytes = bytesOf(testSamples(1601));
    Pcm16Framer framer(512);
    QList<AudioFrame> frames;
    // 1601 samples are 3202 bytes. The first 3201 give 1600 whole samples, delivered as one frame,
    // and leave the low byte of the last sample to be carried.
    framer.push(QByteArrayView(bytes).first(3201),
                [&frames](AudioFrame f) { frames.append(std::move(f)); });
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0].size(), std::size_t(1600));
    QVERIFY(framer.hasCarriedByte());
    // The missing high byte completes one sample. That is far below 512, so no frame is due and
    // the empty callback is not needed.
    framer.push(QByteArrayView(bytes).sliced(3201), {});
    QCOMPARE(framer.pendingSamples(), std::size_t(1));
    QCOMPARE(framer.finish(), std::optional<AudioFrame>(AudioFrame{testSamples(1601).back()}));
  }

  void leftoverByteDroppedAtEnd() {
    Pcm16Framer framer(512);
    // The first two bytes form 0x0201, low byte first. The third has no partner and is dropped,
    // and the second finish() shows that nothing was kept back.
    framer.push(QByteArrayView("\x01\x02\x03", 3), {});
    QCOMPARE(framer.finish(), std::optional<AudioFrame>(AudioFrame{0x0201}));
    QCOMPARE(framer.finish(), std::nullopt);
  }

  void framesFromTheChosenDevice_data() {
    QTest::addColumn<std::optional<QString>>("deviceId");
    QTest::newRow("default input") << std::optional<QString>();
    QTest::newRow("chosen input") << std::optional<QString>(QStringLiteral("usb-mic"));
  }

  void framesFromTheChosenDevice() {
    QFETCH(std::optional<QString>, deviceId);

    Rig rig;
    auto platform = makePlatform(rig);
    const Stream<AudioFrame> stream = platform->microphoneFrames(deviceId);
    QVERIFY(rig.starts.isEmpty());  // nothing opens before someone listens

    Heard heard;
    Subscription sub = listenTo(stream, heard);
    QCOMPARE(rig.starts.size(), 1);
    AudioCaptureConfig expected;
    expected.deviceId = deviceId;
    QCOMPARE(rig.starts[0], expected);
    QCOMPARE(rig.starts[0].sampleRate, 16000);
    QCOMPARE(rig.starts[0].channels, 1);

    const AudioFrame samples = testSamples(1200);
    const QByteArray bytes = bytesOf(samples);
    // 601 bytes are 300 samples and a carried byte. The next 999 bring the total to 1600 bytes, or
    // 800 samples, which go out as one frame; the last 800 bytes are 400 samples and wait for the
    // end.
    rig.feed(bytes.first(601));
    QVERIFY(heard.frames.isEmpty());  // fewer than 512 samples so far
    rig.feed(bytes.sliced(601, 999));
    QCOMPARE(heard.frames.size(), 1);
    rig.feed(bytes.sliced(1600));
    QCOMPARE(heard.frames.size(), 1);

    // The capture ends by itself: the rest arrives, then the stream is done.
    auto handlers = rig.handlers;
    // Called on a copy because stop() clears the handlers in the rig, and a stop during this call
    // would otherwise destroy the function while it runs.
    handlers.onEnd();
    QCOMPARE(heard.all(), samples);
    QVERIFY(heard.done);
    QVERIFY(heard.errors.isEmpty());
    QTRY_COMPARE(rig.alive, 0);
  }

  void cancelStopsTheCapture() {
    Rig rig;
    auto platform = makePlatform(rig);
    Heard heard;
    Subscription sub = listenTo(platform->microphoneFrames(std::nullopt), heard);
    QCOMPARE(rig.alive, 1);
    // The stop is expected at once, while the capture object itself may be destroyed later.
    // Cancelling is not an end of the stream, so done stays false.
    sub.cancel();
    QCOMPARE(rig.stops, 1);
    QTRY_COMPARE(rig.alive, 0);
    rig.feed(bytesOf(testSamples(600)));
    QVERIFY(heard.frames.isEmpty());
    QVERIFY(!heard.done);
  }

  void cancelFromInsideAFrame() {
    Rig rig;
    auto platform = makePlatform(rig);
    // Declared before listening so that the callback can cancel the very subscription it belongs
    // to. The assignment is complete by the time the feed delivers the frame.
    Subscription sub;
    int frames = 0;
    sub = platform->microphoneFrames(std::nullopt).listen([&](const AudioFrame&) {
      ++frames;
      sub.cancel();
    });
    rig.feed(bytesOf(testSamples(600)));
    QCOMPARE(frames, 1);
    QCOMPARE(rig.stops, 1);
    QTRY_COMPARE(rig.alive, 0);
  }

  void failedStartIsAnError() {
    Rig rig;
    rig.failStart = true;
    auto platform = makePlatform(rig);
    testing::LogCapture log;
    Heard heard;
    Subscription sub = listenTo(platform->microphoneFrames(std::nullopt), heard);
    // The refusal reaches the listener as an error of the stream and is also logged as a warning.
    // The capture that could not start must still be destroyed.
    QCOMPARE(heard.errors, QStringList{QStringLiteral("MicrophoneException")});
    QVERIFY(!heard.done);
    QCOMPARE(log.lines(LogLevel::warn),
             QStringList{QStringLiteral("WARN  [platform] microphone did not start: "
                                        "MicrophoneException")});
    QTRY_COMPARE(rig.alive, 0);
  }

  void captureErrorsPassOn() {
    Rig rig;
    auto platform = makePlatform(rig);
    Heard heard;
    Subscription sub = listenTo(platform->microphoneFrames(std::nullopt), heard);
    rig.handlers.onError(std::make_exception_ptr(MicrophoneException(QStringLiteral("gone"))));
    QCOMPARE(heard.errors, QStringList{QStringLiteral("MicrophoneException")});
    sub.cancel();
    QTRY_COMPARE(rig.alive, 0);  // the capture goes on a later turn, before the rig
  }

  void listing_data() {
    QTest::addColumn<bool>("fails");
    QTest::addColumn<QList<MicrophoneEntry>>("expected");
    QTest::addColumn<QStringList>("warnings");

    // "b" stands before "a" so that a listing sorted by id would fail the comparison.
    const QList<MicrophoneEntry> devices{{QStringLiteral("b"), QStringLiteral("USB")},
                                         {QStringLiteral("a"), QStringLiteral("Built-in")}};
    QTest::newRow("listed in order") << false << devices << QStringList{};
    QTest::newRow("listing fails")
        << true << QList<MicrophoneEntry>{}
        << QStringList{
               QStringLiteral("WARN  [platform] could not list microphones: MicrophoneException")};
  }

  void listing() {
    QFETCH(bool, fails);
    QFETCH(QList<MicrophoneEntry>, expected);
    QFETCH(QStringList, warnings);

    Rig rig;
    rig.devices = {{QStringLiteral("b"), QStringLiteral("USB")},
                   {QStringLiteral("a"), QStringLiteral("Built-in")}};
    rig.failListing = fails;
    auto platform = makePlatform(rig);
    testing::LogCapture log;
    // A failed listing gives an empty list and a warning instead of an exception. The rig holds
    // devices in both rows, so the empty result comes from the failure.
    QCOMPARE(waitFor(platform->microphones(), 5s), expected);
    QCOMPARE(log.lines(LogLevel::warn), warnings);
    QCOMPARE(rig.alive, 0);  // the capture made for the listing is gone either way
  }

  // QtMultimedia lives in a module beside the application library, which a test program
  // does not have: the system's capture then lists nothing and refuses to record, as a
  // machine without a sound input would, instead of failing the process.
  void systemCaptureWithoutItsModuleFailsCleanly() {
    const std::unique_ptr<AudioCapture> capture = makeQtAudioCapture();
    QVERIFY(capture->inputDevices().isEmpty());
    bool called = false;
    AudioCapture::Handlers handlers;
    handlers.onChunk = [&](QByteArrayView) { called = true; };
    handlers.onEnd = [&] { called = true; };
    QVERIFY_THROWS_EXCEPTION(MicrophoneException,
                             capture->start(AudioCaptureConfig{}, std::move(handlers)));
    // Stopping after a refused start must be harmless. The flag is checked last, so it covers both
    // the start and the stop.
    capture->stop();
    QVERIFY(!called);
  }

 private:
  std::unique_ptr<DesktopAppPlatform> makePlatform(Rig& rig) {
    DesktopAppPlatform::Options options;
    // The factory holds a reference to the rig and may be called at any time in the platform's
    // life, so the rig has to outlive the returned platform.
    options.captureFactory = [&rig] { return std::make_unique<FakeCapture>(&rig); };
    return std::make_unique<DesktopAppPlatform>(pair_.first(), std::move(options));
  }

  MessengerPair pair_;
};

// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(MicrophoneCaptureTest)
#include "microphone_capture_test.moc"
