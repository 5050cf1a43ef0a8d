/*
 * Checks MethodChannel from end to end across a MessengerPair: a host channel on the second side
 * answers calls that a client channel on the first side makes. Results are read two ways, through
 * invokeMethod, which throws on anything but a value, and through callMethod, which returns a
 * MethodResult with a kind. The codec tests replace one of the two channels with raw bytes, so
 * that malformed input can reach the other. The lifetime tests hold a handler open with a
 * Completer while one end is destroyed. Waiting on a task goes through run, and invokeAndCatch
 * flattens its outcome into fields that can be compared.
 */
#include <channels/envelope.h>
#include <channels/failure.h>
#include <channels/method_channel.h>

#include "support/log_capture.h"

#include <async/completer.h>
#include <async/wait.h>

#include <qcoro/qcorotimer.h>
#include <QtTest>

#include <stdexcept>

using namespace tavisor;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(QCborValue)

namespace {

const QString kChannel = QStringLiteral("io.pemro.tavisor/app");

// Lets an ordinary test slot take the result of a coroutine. What the task throws is expected to
// come out here, which is what invokeAndCatch relies on; the five seconds are passed on as the
// limit for a call that gets no answer.
template <typename T>
T run(QCoro::Task<T> task) {
  return tavisor::waitFor(std::move(task), 5s);
}

// The outcome of invokeMethod as one comparable line, with the exception's type name.
struct Thrown {
  // Holds "value" when the call returned, otherwise the type name the exception reports about
  // itself.
  QString type;
  // Stays undefined, the default of QCborValue, unless the call returned. Rows that expect no
  // value therefore compare with an undefined one, which is different from null.
  QCborValue value;
  QString code;
  // Without a value when the error carried no message, which the tests keep apart from an empty
  // message.
  std::optional<QString> message;
  QCborValue details;
};

// PlatformException is caught ahead of the general Exception because it alone fills code, message
// and details. Something thrown that is not an Exception is not caught and leaves the helper.
Thrown invokeAndCatch(const MethodChannel& channel, const QString& method,
                      QCborValue arguments = {}) {
  Thrown out;
  try {
    out.value = run(channel.invokeMethod(method, std::move(arguments)));
    // Set only after run has returned, so a throwing call leaves the type to the catch blocks.
    out.type = QStringLiteral("value");
  } catch (const PlatformException& e) {
    out.type = e.typeName();
    out.code = e.code();
    out.message = e.message();
    out.details = e.details();
  } catch (const Exception& e) {
    out.type = e.typeName();
  }
  return out;
}

// Serves both as the answer to "map" and as the value its row expects, so the two cannot drift
// apart.
QCborMap sampleMap() {
  QCborMap map;
  map.insert(QStringLiteral("screen"), 1);
  map.insert(QStringLiteral("followed_app"), true);
  return map;
}

// Picks the answer by method name. A name not listed here, such as "frobnicate", falls through to
// notImplemented, which is a different outcome from having no handler at all.
MethodResponse answerOutcome(const MethodCall& call) {
  if (call.method == "map")
    return MethodResponse::success(sampleMap());
  if (call.method == "empty")
    return MethodResponse::success();
  if (call.method == "undefined")
    return MethodResponse::success(QCborValue());
  if (call.method == "false")
    return MethodResponse::success(false);
  if (call.method == "denied") {
    return MethodResponse::error(QStringLiteral("accessibility_denied"),
                                 QStringLiteral("Accessibility permission is required"),
                                 QCborValue(QCborArray{1, QStringLiteral("two")}));
  }
  if (call.method == "bare error")
    return MethodResponse::error(QStringLiteral("no_sound"));
  return MethodResponse::notImplemented();
}

// Takes the call by value, so that the arguments live in the coroutine frame during the sleep.
// They are echoed back, which lets a caller tell its own reply from another one.
QCoro::Task<MethodResponse> answerLater(MethodCall call, std::chrono::milliseconds delay) {
  co_await QCoro::sleepFor(delay);
  co_return MethodResponse::success(call.arguments);
}

// Stays suspended until the test completes the gate. The coroutine holds a copy of the Completer
// while the test completes its own, so these tests rely on copies sharing one state.
QCoro::Task<MethodResponse> waitThenAnswer(MethodCall call, Completer<> gate) {
  co_await gate.future();
  co_return MethodResponse::success(QStringLiteral("done ") + call.method);
}

// Sleeps first so that the handler has already returned its task when the exception comes. The
// failure then has to travel out of the task, not out of the plain handler call.
QCoro::Task<MethodResponse> throwAfterAwait(MethodCall call, QString what) {
  co_await QCoro::sleepFor(1ms);
  if (what == "platform")
    throw PlatformException(QStringLiteral("busy"), QStringLiteral("Busy"));
  throw StateError(QStringLiteral("secret detail ") + call.method);
}

// Throws on every path. The texts with "secret detail" are there so that the caller can check they
// stay out of the log.
void throwKind(const QString& kind) {
  if (kind == "platform") {
    throw PlatformException(QStringLiteral("busy"), QStringLiteral("Busy now"), QCborValue(5));
  }
  if (kind == "platform without message")
    throw PlatformException(QStringLiteral("busy"));
  if (kind == "not implemented")
    throw NotImplementedException(QStringLiteral("no"));
  if (kind == "state error")
    throw StateError(QStringLiteral("secret detail"));
  if (kind == "standard")
    throw std::runtime_error("secret detail");
  // Reached by the "int" row, which matches no name above. It throws something that has no
  // std::exception base and hence no what() to ask.
  throw 42;
}

// Starts a call and notes its label once the reply is in, so the order of the finished list is the
// order in which replies arrived. The channel and the list are held as pointers and must outlive
// the task.
QCoro::Task<QCborValue> echoAfter(const MethodChannel* channel, QString label, int ms,
                                  QStringList* finished) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("ms"), ms);
  arguments.insert(QStringLiteral("label"), label);
  QCborValue value = co_await channel->invokeMethod(QStringLiteral("echo"), arguments);
  *finished << label;
  co_return value;
}

// Answers every call on `channel` of the second side with the given bytes.
void replyWith(MessengerPair& pair, const QByteArray& bytes) {
  // The lambda keeps its own copy of the bytes because it runs after this function has returned.
  // As no MethodChannel sits on this side, the client's decoder sees exactly the bytes given.
  pair.second()->setMessageHandler(kChannel,
                                   [bytes](const QByteArray&, BinaryReply reply) { reply(bytes); });
}

}  // namespace

// QtTest runs each private slot as a test, once per row of the slot with the same name plus
// "_data". Every test body builds its own MessengerPair, so handlers set for one row are gone
// before the next.
class MethodChannelTest : public QObject {
  Q_OBJECT

 private slots:
  // Each row gives the outcome twice: as the type name seen through invokeMethod and as the kind
  // seen through callMethod. The kind travels as an int and is cast back to nothing, only
  // compared.
  void callsEndInOneOfFourOutcomes_data() {
    QTest::addColumn<bool>("handled");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QString>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QCborValue>("value");
    QTest::addColumn<QString>("code");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QCborValue>("details");
    using K = MethodResult::Kind;
    // An undefined value, equal to the untouched fields of Thrown. Used in a row, it demands that
    // the field was never filled.
    const QCborValue none;
    QTest::newRow("value") << true << "map"
                           << "value" << int(K::value) << QCborValue(sampleMap()) << QString()
                           << std::optional<QString>() << none;
    // Guards against treating a false result as no result.
    QTest::newRow("false is a value") << true << "false"
                                      << "value" << int(K::value) << QCborValue(false) << QString()
                                      << std::optional<QString>() << none;
    // success() without a value and success() with an undefined one both reach the caller as null,
    // so a caller does not see undefined after a successful call.
    QTest::newRow("empty reply is null") << true << "empty"
                                         << "value" << int(K::value) << QCborValue(nullptr)
                                         << QString() << std::optional<QString>() << none;
    QTest::newRow("undefined is sent as null") << true << "undefined"
                                               << "value" << int(K::value) << QCborValue(nullptr)
                                               << QString() << std::optional<QString>() << none;
    QTest::newRow("error with message and details")
        << true << "denied"
        << "PlatformException" << int(K::error) << none << "accessibility_denied"
        << std::optional<QString>(QStringLiteral("Accessibility permission is required"))
        << QCborValue(QCborArray{1, QStringLiteral("two")});
    // The message must arrive as absent, not as an empty string, and the details as undefined.
    QTest::newRow("error with code only") << true << "bare error"
                                          << "PlatformException" << int(K::error) << none
                                          << "no_sound" << std::optional<QString>() << none;
    QTest::newRow("not implemented") << true << "frobnicate"
                                     << "NotImplementedException" << int(K::notImplemented) << none
                                     << QString() << std::optional<QString>() << none;
    // The host channel exists but has no handler. The method is the same "map" that succeeds in
    // the first row, so only the missing handler can make the difference.
    QTest::newRow("no handler") << false << "map"
                                << "MissingPluginException" << int(K::missingPlugin) << none
                                << QString() << std::optional<QString>() << none;
  }
  // Makes the same call through both entry points and expects the same value and error fields from
  // each, so a change to one that is not made to the other shows up here.
  void callsEndInOneOfFourOutcomes() {
    QFETCH(bool, handled);
    QFETCH(QString, method);
    QFETCH(QString, type);
    QFETCH(int, kind);
    QFETCH(QCborValue, value);
    QFETCH(QString, code);
    QFETCH(std::optional<QString>, message);
    QFETCH(QCborValue, details);
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    if (handled)
      host.setMethodCallHandler([](MethodCall call) { return answerOutcome(call); });
    MethodChannel client(pair.first(), kChannel);

    const Thrown thrown = invokeAndCatch(client, method);
    QCOMPARE(thrown.type, type);
    QCOMPARE(thrown.value, value);
    QCOMPARE(thrown.code, code);
    QCOMPARE(thrown.message, message);
    QCOMPARE(thrown.details, details);

    const MethodResult result = run(client.callMethod(method));
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.value, value);
    QCOMPARE(result.error.code, code);
    QCOMPARE(result.error.message, message);
    QCOMPARE(result.error.details, details);
  }

  // An empty "logged" column means that the failure must leave no log line. It is empty for
  // PlatformException and NotImplementedException, with which a handler states its answer, and
  // filled for the other exceptions.
  void handlerFailuresBecomeReplies_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<std::optional<QString>>("message");
    QTest::addColumn<QString>("logged");
    using K = MethodResult::Kind;
    QTest::newRow("platform") << "platform" << int(K::error) << "busy"
                              << std::optional<QString>(QStringLiteral("Busy now")) << QString();
    QTest::newRow("platform without message") << "platform without message" << int(K::error)
                                              << "busy" << std::optional<QString>() << QString();
    QTest::newRow("not implemented") << "not implemented" << int(K::notImplemented) << QString()
                                     << std::optional<QString>() << QString();
    // For exceptions that are not meant as answers, the caller gets the code "internal" and only
    // the type name. The exception's own text, "secret detail", must not be in the message.
    QTest::newRow("our own failure")
        << "state error" << int(K::error) << "internal"
        << std::optional<QString>(QStringLiteral("The handler failed: StateError")) << "StateError";
    // The name is expected without its namespace: std::runtime_error gives "runtime_error".
    QTest::newRow("standard exception")
        << "standard" << int(K::error) << "internal"
        << std::optional<QString>(QStringLiteral("The handler failed: runtime_error"))
        << "runtime_error";
    QTest::newRow("not an exception")
        << "int" << int(K::error) << "internal"
        << std::optional<QString>(QStringLiteral("The handler failed: Object")) << "Object";
  }
  void handlerFailuresBecomeReplies() {
    QFETCH(QString, thrown);
    QFETCH(int, kind);
    QFETCH(QString, code);
    QFETCH(std::optional<QString>, message);
    QFETCH(QString, logged);
    // Comes before the pair and the channels, so it is already listening when they are built and
    // still there when they are destroyed.
    LogCapture log;
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    host.setMethodCallHandler([thrown](MethodCall) -> MethodResponse {
      throwKind(thrown);
      // Not reached, since throwKind leaves by an exception for every kind.
      return MethodResponse::success();
    });
    MethodChannel client(pair.first(), kChannel);
    const MethodResult result = run(client.callMethod(QStringLiteral("permissions")));
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.error.code, code);
    QCOMPARE(result.error.message, message);
    if (logged.isEmpty()) {
      QVERIFY(log.lines().isEmpty());
    } else {
      // Exactly one line, naming the exception type and the method that was called. That is enough
      // to find the failing handler without the exception's text, which the last check keeps out.
      QCOMPARE(log.lines().size(), 1);
      QVERIFY(log.lines().first().contains(logged));
      QVERIFY(log.lines().first().contains(QStringLiteral("permissions")));
      QVERIFY(!log.lines().first().contains(QStringLiteral("secret")));
    }
  }

  // "state" is not "platform", so throwAfterAwait throws a StateError for it, and the caller must
  // see "internal" as in the synchronous case.
  void asyncHandlerFailuresBecomeReplies_data() {
    QTest::addColumn<QString>("thrown");
    QTest::addColumn<QString>("code");
    QTest::newRow("platform") << "platform"
                              << "busy";
    QTest::newRow("other") << "state"
                           << "internal";
  }
  // The handler returns a task instead of a response. A failure after the first suspension must
  // still be turned into a reply, or the caller would wait until its limit.
  void asyncHandlerFailuresBecomeReplies() {
    QFETCH(QString, thrown);
    QFETCH(QString, code);
    LogCapture log;
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    host.setMethodCallHandler(
        [thrown](MethodCall call) { return throwAfterAwait(std::move(call), thrown); });
    MethodChannel client(pair.first(), kChannel);
    const MethodResult result = run(client.callMethod(QStringLiteral("x")));
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, code);
  }

  // Two calls are under way at once on one channel. If the host handled them one after the other,
  // the list would read slow, fast.
  void asyncHandlersAnswerIndependently() {
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    host.setMethodCallHandler([](MethodCall call) {
      // Read before the call is moved into the coroutine, as its arguments are gone from here
      // afterwards. A call without "ms" is answered with no delay.
      const auto delay = std::chrono::milliseconds(call.integer(QStringLiteral("ms")).value_or(0));
      return answerLater(std::move(call), delay);
    });
    MethodChannel client(pair.first(), kChannel);
    QStringList finished;
    auto slow = echoAfter(&client, QStringLiteral("slow"), 40, &finished);
    auto fast = echoAfter(&client, QStringLiteral("fast"), 1, &finished);
    // Waiting for the 40 ms call keeps the loop running long enough for the 1 ms call to finish as
    // well, so both labels are in the list before it is compared.
    const QCborValue slowValue = run(std::move(slow));
    const QCborValue fastValue = run(std::move(fast));
    QCOMPARE(finished, (QStringList{"fast", "slow"}));
    // The labels show that each reply went to the call it belongs to, even though the replies came
    // in the opposite order.
    QCOMPARE(slowValue.toMap().value(QStringLiteral("label")).toString(), QStringLiteral("slow"));
    QCOMPARE(fastValue.toMap().value(QStringLiteral("label")).toString(), QStringLiteral("fast"));
  }

  // "readable" lists the typed readers that must return something for the key, in the order in
  // which the test body tries them. A reader must not convert: the text "true" is not a boolean.
  void argumentsArriveWithTheirExactKinds_data() {
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("readable");
    QTest::newRow("text") << "app" << QStringList{"text"};
    QTest::newRow("text that looks like a bool") << "show" << QStringList{"text"};
    QTest::newRow("integer") << "restoreAfterMs" << QStringList{"integer", "number"};
    // 350.0 could be shortened to an integer on the way. It has to remain a double, so real and
    // number read it while integer does not.
    QTest::newRow("double with integral value")
        << "holdThresholdMs" << QStringList{"real", "number"};
    QTest::newRow("bool") << "keyboard" << QStringList{"boolean"};
    // A null entry and a missing one are equally unreadable through the typed readers. Only has()
    // tells them apart, being true for "nothing" and false for "absent".
    QTest::newRow("null") << "nothing" << QStringList{};
    QTest::newRow("missing") << "absent" << QStringList{};
  }
  void argumentsArriveWithTheirExactKinds() {
    QFETCH(QString, key);
    QFETCH(QStringList, readable);
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    // Filled by the handler. As run returns only once the reply is in, it can be read right after
    // the call.
    std::optional<MethodCall> seen;
    host.setMethodCallHandler([&](MethodCall call) {
      seen = call;
      return MethodResponse::success();
    });
    MethodChannel client(pair.first(), kChannel);
    QCborMap arguments;
    arguments.insert(QStringLiteral("app"), QStringLiteral("Numbers"));
    arguments.insert(QStringLiteral("show"), QStringLiteral("true"));
    arguments.insert(QStringLiteral("restoreAfterMs"), 300);
    arguments.insert(QStringLiteral("holdThresholdMs"), 350.0);
    arguments.insert(QStringLiteral("keyboard"), false);
    arguments.insert(QStringLiteral("nothing"), nullptr);
    run(client.invokeMethod(QStringLiteral("pasteText"), arguments));
    QVERIFY(seen.has_value());
    QCOMPARE(seen->method, QStringLiteral("pasteText"));
    // Compares the whole map, so a changed kind in any entry fails every row, not just the row for
    // that key.
    QCOMPARE(seen->arguments, QCborValue(arguments));
    QStringList actual;
    if (seen->text(key))
      actual << "text";
    if (seen->integer(key))
      actual << "integer";
    if (seen->real(key))
      actual << "real";
    if (seen->number(key))
      actual << "number";
    if (seen->boolean(key))
      actual << "boolean";
    QCOMPARE(actual, readable);
    QCOMPARE(seen->has(key), key != "absent");
  }

  // When no arguments are passed there is no argument map, and the lookups must then report
  // nothing found instead of failing.
  void callsWithoutArgumentsReadNone() {
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    std::optional<MethodCall> seen;
    host.setMethodCallHandler([&](MethodCall call) {
      seen = call;
      return MethodResponse::success();
    });
    MethodChannel client(pair.first(), kChannel);
    run(client.invokeMethod(QStringLiteral("unregister")));
    QVERIFY(seen.has_value());
    QVERIFY(!seen->argumentMap());
    QVERIFY(!seen->text(QStringLiteral("id")));
    QVERIFY(!seen->has(QStringLiteral("id")));
  }

  // A well-formed call is an array of two items, the method's text and the arguments. The rows
  // break this one way at a time, and all but the empty one carry the word "secret" so that the
  // log can be checked for leaked payload.
  void malformedCallsAreAnsweredWithAnError_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QString secret = QStringLiteral("secret-payload");
    QTest::newRow("not cbor") << QByteArray("\xff\xfe secret-payload");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("a bare text") << encodeValue(QCborValue(secret));
    QTest::newRow("method is not text") << encodeValue(QCborArray{1, secret});
    QTest::newRow("too short") << encodeValue(QCborArray{secret});
    // Three items instead of two: surplus items are refused, not ignored.
    QTest::newRow("too long") << encodeValue(QCborArray{QStringLiteral("m"), secret, 1});
    QByteArray truncated = encodeValue(QCborArray{QStringLiteral("m"), secret});
    // Losing the last three bytes leaves the final text incomplete, so the array cannot be read to
    // its end.
    truncated.chop(3);
    QTest::newRow("truncated") << truncated;
  }
  // Sends the bytes through the messenger itself, because a client channel would only produce
  // well-formed calls.
  void malformedCallsAreAnsweredWithAnError() {
    QFETCH(QByteArray, bytes);
    LogCapture log;
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    int handled = 0;
    host.setMethodCallHandler([&](MethodCall) {
      ++handled;
      return MethodResponse::success();
    });
    // The outer optional tells whether the callback has run, the inner one whether it was given a
    // reply. A missing handler could be reported with an empty inner one, so both are checked.
    std::optional<std::optional<QByteArray>> reply;
    pair.first()->send(kChannel, bytes, [&](std::optional<QByteArray> r) { reply = r; });
    QTRY_VERIFY(reply.has_value());
    QVERIFY(reply->has_value());
    const std::optional<MethodResult> result = decodeReply(**reply);
    QVERIFY(result.has_value());
    QVERIFY(result->isError());
    QCOMPARE(result->error.code, QStringLiteral("malformed_call"));
    // The call must be refused before the handler is reached.
    QCOMPARE(handled, 0);
    // One line naming the channel is wanted, without any part of the payload.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(kChannel));
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }

  // The accepted shapes are ["success", value], ["error", code, message, details] and
  // ["notImplemented"], each with exactly that many items. Everything else has to end as a
  // PlatformException with the code "malformed_reply".
  void repliesAreDecodedStrictly_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("code");
    const QString malformed = QStringLiteral("malformed_reply");
    const QString p = QStringLiteral("PlatformException");
    // Empty bytes are the one non-envelope that is not an error: the call returns null.
    QTest::newRow("no reply at all") << QByteArray() << "value" << QString();
    QTest::newRow("not cbor") << QByteArray("\x1c") << p << malformed;
    QTest::newRow("not an envelope") << encodeValue(QCborValue(true)) << p << malformed;
    QTest::newRow("unknown kind") << encodeValue(QCborArray{QStringLiteral("done"), 1}) << p
                                  << malformed;
    QTest::newRow("kind is not text") << encodeValue(QCborArray{0, 1}) << p << malformed;
    QTest::newRow("success without value")
        << encodeValue(QCborArray{QStringLiteral("success")}) << p << malformed;
    QTest::newRow("error code not text")
        << encodeValue(QCborArray{QStringLiteral("error"), 5, nullptr, nullptr}) << p << malformed;
    QTest::newRow("error message not text")
        << encodeValue(QCborArray{QStringLiteral("error"), QStringLiteral("x"), 5, nullptr}) << p
        << malformed;
    // Three items where an error needs four. Null details have to be written out, as in the
    // well-formed row at the end.
    QTest::newRow("error without details")
        << encodeValue(QCborArray{QStringLiteral("error"), QStringLiteral("x"), nullptr}) << p
        << malformed;
    QTest::newRow("not implemented with extra")
        << encodeValue(QCborArray{QStringLiteral("notImplemented"), 1}) << p << malformed;
    // A complete envelope followed by one more byte, so the decoder must check that it has used up
    // the input. The explicit length 1 is needed because a zero byte would otherwise end the
    // string and add nothing.
    QTest::newRow("trailing bytes")
        << (encodeValue(QCborArray{QStringLiteral("success"), 1}) + QByteArray("\x00", 1)) << p
        << malformed;
    // Null stands for a missing message and missing details, and the sender's own code "x" comes
    // through unchanged.
    QTest::newRow("well formed error")
        << encodeValue(QCborArray{QStringLiteral("error"), QStringLiteral("x"), nullptr, nullptr})
        << p << "x";
  }
  void repliesAreDecodedStrictly() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, type);
    QFETCH(QString, code);
    LogCapture log;
    MessengerPair pair;
    replyWith(pair, bytes);
    MethodChannel client(pair.first(), kChannel);
    const Thrown thrown = invokeAndCatch(client, QStringLiteral("selectedText"));
    QCOMPARE(thrown.type, type);
    QCOMPARE(thrown.code, code);
    if (type == "value")
      QVERIFY(thrown.value.isNull());
    // A malformed reply is logged once. The empty reply and the well-formed error are normal
    // outcomes and leave the log alone.
    QCOMPARE(log.lines().size(), code == malformed() ? 1 : 0);
  }

  void aSideDestroyedMidCallEndsAsMissingPlugin() {
    auto pair = std::make_unique<MessengerPair>();
    // Held by pointer so that the timer can destroy it in mid-call. The host goes before the
    // second side because it was built on that side's messenger.
    auto host = std::make_unique<MethodChannel>(pair->second(), kChannel);
    Completer<> gate;
    host->setMethodCallHandler(
        [gate](MethodCall call) { return waitThenAnswer(std::move(call), gate); });
    MethodChannel client(pair->first(), kChannel);
    bool started = false;
    // Fires inside the loop that run is waiting in, 20 ms after the call was sent, when the
    // handler is already waiting at the gate.
    QTimer::singleShot(20, [&] {
      started = true;
      host.reset();
      pair->destroySecond();
    });
    QCOMPARE(invokeAndCatch(client, QStringLiteral("slow")).type,
             QStringLiteral("MissingPluginException"));
    // Shows that the call was ended by the destruction and did not fail before it.
    QVERIFY(started);
    gate.complete();  // the orphaned handler finishes without anyone to hear it
    // A call made after the other side has gone must end the same way as one that was interrupted.
    QCOMPARE(invokeAndCatch(client, QStringLiteral("again")).type,
             QStringLiteral("MissingPluginException"));
  }

  // The client channel is destroyed right after the call starts, yet the task it returned must
  // stay usable. The task ends only when the first side of the pair goes too.
  void theCallerSideDestroyedMidCallEndsAsMissingPlugin() {
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    Completer<> gate;
    host.setMethodCallHandler(
        [gate](MethodCall call) { return waitThenAnswer(std::move(call), gate); });
    auto client = std::make_unique<MethodChannel>(pair.first(), kChannel);
    auto pending = client->callMethod(QStringLiteral("slow"));
    client.reset();
    QTimer::singleShot(10, [&] { pair.destroyFirst(); });
    const MethodResult result = run(std::move(pending));
    QVERIFY(result.isMissingPlugin());
    gate.complete();
    // Gives the released handler time to finish and send its late reply while the host still
    // exists, so that a crash there would show in this test.
    QTest::qWait(10);
  }

  // Only the channel object goes away here, while the messenger under it stays. A handler that is
  // already running must therefore still get its answer through.
  void theHandlerChannelMayGoWhileAHandlerIsBusy() {
    MessengerPair pair;
    auto host = std::make_unique<MethodChannel>(pair.second(), kChannel);
    Completer<> gate;
    host->setMethodCallHandler(
        [gate](MethodCall call) { return waitThenAnswer(std::move(call), gate); });
    MethodChannel client(pair.first(), kChannel);
    QTimer::singleShot(10, [&] {
      // The channel has to be gone before the gate opens, otherwise the answer would be sent with
      // the channel still alive and nothing would be tested.
      host.reset();
      gate.complete();
    });
    QCOMPARE(run(client.invokeMethod(QStringLiteral("slow"))).toString(),
             QStringLiteral("done slow"));
    // Destroying the channel has also taken its handler off the messenger.
    QVERIFY(!pair.second()->hasHandler(kChannel));
  }

  void handlersCanBeReplacedAndRemoved() {
    MessengerPair pair;
    MethodChannel host(pair.second(), kChannel);
    MethodChannel client(pair.first(), kChannel);
    host.setMethodCallHandler([](MethodCall) { return MethodResponse::success(1); });
    // Replaces the first handler instead of adding to it, so the answer is 2.
    host.setMethodCallHandler([](MethodCall) { return MethodResponse::success(2); });
    QCOMPARE(run(client.invokeMethod(QStringLiteral("x"))), QCborValue(2));
    host.setMethodCallHandler(nullptr);
    QVERIFY(run(client.callMethod(QStringLiteral("x"))).isMissingPlugin());
    // An empty std::function counts as no handler, just as nullptr does. If it were installed,
    // calling it would throw.
    host.setMethodCallHandler(MethodChannel::SyncHandler{});
    QVERIFY(run(client.callMethod(QStringLiteral("x"))).isMissingPlugin());
  }

  void oneWayCallsReachTheHandlerAndNeedNoAnswer() {
    LogCapture log;
    MessengerPair pair;
    MethodChannel host(pair.second(), QStringLiteral("io.pemro.tavisor/overlay-view"));
    QList<QCborValue> seen;
    host.setMethodCallHandler([&](MethodCall call) {
      seen << call.arguments;
      // Nobody waits for this reply, so even an error answer must be dropped without a log line.
      return MethodResponse::error(QStringLiteral("ignored"));
    });
    MethodChannel relay(pair.first(), QStringLiteral("io.pemro.tavisor/overlay-view"));
    relay.invokeMethodNoReply(QStringLiteral("state"), QCborMap{{QStringLiteral("phase"), 1}});
    MethodChannel nowhere(pair.first(), QStringLiteral("io.pemro.tavisor/none"));
    nowhere.invokeMethodNoReply(QStringLiteral("state"));
    // Still zero: the call is not delivered inside invokeMethodNoReply but on a later turn of the
    // event loop.
    QCOMPARE(seen.size(), 0);
    QTRY_COMPARE(seen.size(), 1);
    QCOMPARE(seen.first(), QCborValue(QCborMap{{QStringLiteral("phase"), 1}}));
    // Leaves time for the error reply and for the call to the channel without a handler, either of
    // which could still log something.
    QTest::qWait(10);
    QVERIFY(log.lines().isEmpty());
  }

 private:
  static QString malformed() { return QStringLiteral("malformed_reply"); }
};

QTEST_GUILESS_MAIN(MethodChannelTest)
#include "method_channel_test.moc"
