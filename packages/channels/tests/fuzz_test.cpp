/*
 * Feeds damaged CBOR envelopes to the decoders and to both ends of method and event channels, and
 * checks that they are answered, reported or dropped in an orderly way. The seed functions build
 * valid envelopes, Mutator damages them, and each test pushes kCases results through one path: the
 * plain decoders, the host's handlers, a caller's replies or a running event stream. Each test
 * gives Mutator a fixed number, so a failing run can be repeated with the same input. The seeds
 * carry the text "secret-marker", and the channel tests check that it does not reach the log.
 */
#include <channels/codec.h>
#include <channels/envelope.h>
#include <channels/event_channel.h>
#include <channels/method_channel.h>

#include "support/log_capture.h"

#include <QRandomGenerator>
#include <QtTest>

#include <vector>

using namespace tavisor;

namespace {

const QString kChannel = QStringLiteral("io.pemro.tavisor/app");
const QString kEvents = QStringLiteral("io.pemro.tavisor/hotkey/events");
constexpr int kCases = 10000;

// Mixes many CBOR types in one map: text beyond ASCII, the smallest 64-bit integer, a double, a
// bool, null, raw bytes, empty containers, an integer key and a tagged value. This gives the
// mutations many different decoder branches to hit.
QCborMap richArguments() {
  QCborMap map;
  map.insert(QStringLiteral("text"), QStringLiteral("secret-marker caf\u00e9 \U0001F3A4"));
  map.insert(QStringLiteral("restoreAfterMs"), 300);
  map.insert(QStringLiteral("big"), std::numeric_limits<qint64>::min());
  map.insert(QStringLiteral("ratio"), 0.72);
  map.insert(QStringLiteral("on"), true);
  map.insert(QStringLiteral("none"), nullptr);
  // The length has to be given: the literal starts with a zero byte, so without the 4 the array
  // would come out empty.
  map.insert(QStringLiteral("bytes"), QByteArray("\x00\x01\xfe\xff", 4));
  map.insert(QStringLiteral("modifiers"),
             QCborArray{QStringLiteral("fn"), QStringLiteral("shift"), QCborArray{}, QCborMap{}});
  map.insert(7, QCborValue(QCborTag(1), QCborValue(1.5)));
  return map;
}

// Holds listen and cancel beside ordinary method names, so the same seeds can drive a method
// channel and an event channel.
QList<QByteArray> callSeeds() {
  return {encodeMethodCall({QStringLiteral("pasteText"), richArguments()}),
          encodeMethodCall({QStringLiteral("permissions"), QCborValue()}),
          encodeMethodCall({QStringLiteral("resize"), QCborMap{{QStringLiteral("width"), 321.2},
                                                               {QStringLiteral("height"), 76}}}),
          encodeMethodCall({QStringLiteral("register"), QCborArray{richArguments()}}),
          encodeMethodCall({QStringLiteral("listen"), richArguments()}),
          encodeMethodCall({QStringLiteral("cancel"), QCborValue(nullptr)})};
}

QList<QByteArray> replySeeds() {
  return {encodeResponse(MethodResponse::success(richArguments())),
          encodeResponse(MethodResponse::success()),
          encodeResponse(MethodResponse::error(QStringLiteral("accessibility_denied"),
                                               QStringLiteral("secret-marker"), richArguments())),
          encodeResponse(MethodResponse::error(QStringLiteral("no_sound"))),
          encodeResponse(MethodResponse::notImplemented())};
}

// A stream closes at its first end event, so a test that wants the stream to last through many
// messages passes false. Mutation can still turn another seed into an end.
QList<QByteArray> eventSeeds(bool withEnd) {
  QList<QByteArray> seeds;
  StreamEvent event;
  event.value = richArguments();
  seeds << encodeStreamEvent(event);
  event.value = QCborMap{{QStringLiteral("id"), QStringLiteral("dictate")}};
  seeds << encodeStreamEvent(event);
  StreamEvent error;
  error.kind = StreamEvent::Kind::error;
  error.error =
      ChannelError{QStringLiteral("tap_disabled"), QStringLiteral("secret-marker"), QCborValue(3)};
  seeds << encodeStreamEvent(error);
  if (withEnd) {
    StreamEvent end;
    end.kind = StreamEvent::Kind::endOfStream;
    seeds << encodeStreamEvent(end);
  }
  return seeds;
}

// Mutates well-formed envelopes the ways damaged or hostile input looks: flipped bits,
// bytes replaced by CBOR's telling values (headers claiming huge lengths, breaks, tags),
// insertions, deletions, repeats, truncation and splices.
class Mutator {
 public:
  explicit Mutator(quint32 seed) : rng_(seed) {}

  // Copies one random seed and applies 1 to 4 steps, as bounded(4) gives 0 to 3. The result can be
  // empty, and it can equal the seed, since some steps change nothing.
  QByteArray mutate(const QList<QByteArray>& seeds) {
    QByteArray bytes = pick(seeds);
    const int rounds = 1 + int(rng_.bounded(4));
    for (int i = 0; i < rounds; ++i)
      step(bytes, seeds);
    return bytes;
  }

 private:
  // The elements are single chars with no terminator, so sizeof is also the number of entries to
  // choose from.
  static constexpr char kTelling[] = {'\x00', '\x17', '\x18', '\x1b', '\x1f', '\x3b',
                                      '\x5b', '\x7b', '\x7f', '\x9b', '\x9f', '\xbb',
                                      '\xbf', '\xc0', '\xd8', '\xf7', '\xfb', '\xff'};

  const QByteArray& pick(const QList<QByteArray>& seeds) {
    return seeds.at(int(rng_.bounded(quint32(seeds.size()))));
  }
  // Can return size() itself, the spot just past the last byte. Inserting and cutting work there,
  // but the steps that overwrite a byte must test for it first. The + 1 also keeps the bound above
  // zero when bytes is empty.
  int position(const QByteArray& bytes) { return int(rng_.bounded(quint32(bytes.size() + 1))); }

  void step(QByteArray& bytes, const QList<QByteArray>& seeds) {
    const int at = position(bytes);
    switch (rng_.bounded(8)) {
      case 0:
        if (at < bytes.size())
          bytes[at] = char(bytes[at] ^ (1 << rng_.bounded(8)));
        break;
      case 1:
        if (at < bytes.size())
          bytes[at] = kTelling[rng_.bounded(quint32(sizeof kTelling))];
        break;
      case 2:
        if (at < bytes.size())
          bytes[at] = char(rng_.bounded(256));
        break;
      case 3: {
        QByteArray noise(1 + int(rng_.bounded(8)), '\0');
        for (char& c : noise)
          c = char(rng_.bounded(256));
        bytes.insert(at, noise);
        break;
      }
      case 4:
        // Asks for 1 to 6 bytes; QByteArray::remove stops at the end when fewer are left.
        bytes.remove(at, 1 + int(rng_.bounded(6)));
        break;
      case 5:
        bytes.truncate(at);
        break;
      case 6: {
        // Repeats a stretch that starts at this position. With 10 bytes and at = 4 the bound is 7,
        // so the length is 0 to 6 and stays within the array.
        const int length = int(rng_.bounded(quint32(bytes.size() - at + 1)));
        bytes.insert(at, bytes.mid(at, length));
        break;
      }
      // Reached for 7, the last value bounded(8) gives: the head of these bytes joined to the tail
      // of a seed, which may be the one they came from.
      default: {
        const QByteArray& other = pick(seeds);
        bytes = bytes.left(at) + other.mid(int(rng_.bounded(quint32(other.size() + 1))));
        break;
      }
    }
  }

  QRandomGenerator rng_;
};

// The pointers are copied into the coroutine's frame, but the channel and counters they point to
// must live until the reply has come and the task has finished.
QCoro::Task<void> callAndCount(const MethodChannel* channel, int* finished, int* errors) {
  MethodResult result = co_await channel->callMethod(QStringLiteral("frontmostApp"));
  ++*finished;
  if (result.isError())
    ++*errors;
}

}  // namespace

class FuzzTest : public QObject {
  Q_OBJECT

 private slots:
  void decodersSurviveMutatedEnvelopes() {
    Mutator mutator(0x7a115);
    const QList<QByteArray> calls = callSeeds();
    const QList<QByteArray> replies = replySeeds();
    const QList<QByteArray> events = eventSeeds(true);
    int accepted = 0;
    int rejected = 0;
    for (int i = 0; i < kCases; ++i) {
      QString fault;
      const int kind = i % 3;
      // Takes the three kinds in turn, so each gets about 3333 of the 10000 cases.
      const QByteArray bytes = mutator.mutate(kind == 0 ? calls : kind == 1 ? replies : events);
      if (std::optional<QCborValue> value = decodeValue(bytes, &fault)) {
        // Whatever is accepted encodes again to something that decodes the same.
        const QByteArray again = encodeValue(*value);
        std::optional<QCborValue> twice = decodeValue(again);
        QVERIFY2(twice.has_value(), qPrintable(QString::number(i)));
        // The bytes in again are the encoder's own form, so encoding once more must give them
        // unchanged. They are not compared with the input, because CBOR can write the same value
        // in several ways.
        QCOMPARE(encodeValue(*twice), again);
        ++accepted;
      } else {
        QVERIFY(!fault.isEmpty());
        ++rejected;
      }
      bool envelopeOk = false;
      if (kind == 0) {
        if (std::optional<MethodCall> call = decodeMethodCall(bytes)) {
          envelopeOk = true;
          std::optional<MethodCall> again = decodeMethodCall(encodeMethodCall(*call));
          QVERIFY(again.has_value());
          QCOMPARE(again->method, call->method);
        }
      } else if (kind == 1) {
        envelopeOk = decodeReply(bytes).has_value();
      } else {
        envelopeOk = decodeStreamEvent(bytes).has_value();
      }
      // An envelope decoder may not accept what the plain decoder rejects. An empty message is the
      // one exception, since it holds no CBOR value at all.
      if (envelopeOk)
        QVERIFY(decodeValue(bytes).has_value() || bytes.isEmpty());
    }
    // The mutations must reach both sides of the decoder to mean anything.
    QVERIFY(accepted > kCases / 20);
    // With 10000 cases the two checks ask for more than 500 accepted and more than 2500 rejected.
    QVERIFY(rejected > kCases / 4);
  }

  void handlersAnswerEveryMutatedCallOnce() {
    LogCapture log;
    MessengerPair pair;
    MethodChannel methods(pair.second(), kChannel);
    int handled = 0;
    methods.setMethodCallHandler([&](MethodCall call) {
      ++handled;
      return MethodResponse::success(call.arguments);
    });
    EventChannel events(pair.second(), kEvents);
    int listens = 0;
    // No handler is set for this channel on the first side, so the events sent back here find no
    // listener. The log check at the end requires that to pass without a line.
    events.setStreamHandler([&](const QCborValue& arguments, EventSink sink) {
      ++listens;
      sink.success(arguments);
    });
    Mutator mutator(0xca11);
    const QList<QByteArray> seeds = callSeeds();
    int answered = 0;
    int undecodable = 0;
    int malformed = 0;
    // No reply and a reply that does not decode both count as undecodable. The test requires zero
    // of them, so even a badly damaged call must get a well-formed answer.
    auto count = [&](std::optional<QByteArray> reply) {
      ++answered;
      std::optional<MethodResult> result = reply ? decodeReply(*reply) : std::nullopt;
      if (!result) {
        ++undecodable;
      } else if (result->isError() && result->error.code == QStringLiteral("malformed_call")) {
        ++malformed;
      }
    };
    for (int i = 0; i < kCases; ++i) {
      // Even cases go to the method channel and odd ones to the event channel, 5000 each, from the
      // same seeds; each channel therefore also meets names meant for the other.
      pair.first()->send(i % 2 ? kEvents : kChannel, mutator.mutate(seeds), count);
    }
    QTRY_COMPARE_WITH_TIMEOUT(answered, kCases, 20000);
    // A call answered twice would push the count past kCases, and the wait gives such an extra
    // answer time to arrive.
    QTest::qWait(10);
    QCOMPARE(answered, kCases);
    QCOMPARE(undecodable, 0);
    QVERIFY(handled > 0);
    QVERIFY(listens > 0);
    QVERIFY(malformed > 0);
    // Each malformed call logs one line and the other calls log none.
    QCOMPARE(log.lines().size(), malformed);
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }

  void aCallerSurvivesMutatedReplies() {
    LogCapture log;
    MessengerPair pair;
    Mutator mutator(0x4e91);
    const QList<QByteArray> seeds = replySeeds();
    // Made in advance, one per call, so the reply handler only hands out the next. A handler run
    // beyond kCases would make at() throw.
    std::vector<QByteArray> answers;
    answers.reserve(kCases);
    for (int i = 0; i < kCases; ++i)
      answers.push_back(mutator.mutate(seeds));
    std::size_t next = 0;
    pair.second()->setMessageHandler(
        kChannel, [&](const QByteArray&, BinaryReply reply) { reply(answers.at(next++)); });
    MethodChannel client(pair.first(), kChannel);
    int finished = 0;
    int errors = 0;
    // QCoro tasks start running at once, so the loop below sends all the calls before the event
    // loop delivers a reply, and they are all pending together.
    std::vector<QCoro::Task<void>> calls;
    calls.reserve(kCases);
    for (int i = 0; i < kCases; ++i)
      calls.push_back(callAndCount(&client, &finished, &errors));
    // A damaged reply still has to complete its call; one left waiting would keep finished below
    // kCases until the timeout.
    QTRY_COMPARE_WITH_TIMEOUT(finished, kCases, 20000);
    QVERIFY(errors > 0);
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }

  void anEventStreamSurvivesMutatedEvents() {
    LogCapture log;
    MessengerPair pair;
    EventChannel host(pair.second(), kEvents);
    EventSink sink;
    host.setStreamHandler([&](const QCborValue&, EventSink s) { sink = s; });
    EventChannel client(pair.first(), kEvents);
    int events = 0;
    int errors = 0;
    int done = 0;
    QCborValue last;
    Subscription sub = client.receiveBroadcastStream().listen(
        [&](const QCborValue& v) {
          ++events;
          last = v;
        },
        [&](std::exception_ptr) { ++errors; }, [&] { ++done; });
    QTRY_VERIFY(sink.isActive());
    Mutator mutator(0xe5e7);
    const QList<QByteArray> seeds = eventSeeds(false);
    bool endSent = false;
    for (int i = 0; i < kCases; ++i) {
      const QByteArray bytes = mutator.mutate(seeds);
      // The seeds hold no end event, but a mutation may produce one. Decoding each message here
      // tells the test which of the two outcomes to expect.
      if (auto decoded = decodeStreamEvent(bytes)) {
        endSent = endSent || decoded->kind == StreamEvent::Kind::endOfStream;
      }
      pair.second()->send(kEvents, bytes);
    }
    // Goes out behind all the damaged messages, so hearing it last shows that the stream outlived
    // them. If an end slipped in, the stream has closed before this point and the marker is not
    // waited for.
    const QCborValue marker(QStringLiteral("still listening"));
    sink.success(marker);
    if (endSent) {
      QTRY_COMPARE_WITH_TIMEOUT(done, 1, 20000);
    } else {
      QTRY_COMPARE_WITH_TIMEOUT(last, marker, 20000);
      QCOMPARE(done, 0);
    }
    QVERIFY(events + errors > 0);
    QVERIFY(!log.lines().isEmpty());
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }
};

QTEST_GUILESS_MAIN(FuzzTest)
#include "fuzz_test.moc"
