/*
 * Drives a stream of CBOR values between a host end and a client end, both bound to one channel
 * name on the two sides of an in-process MessengerPair. The client's stream sends a listen request
 * when its first listener joins and a cancel when its last one leaves; in between, events, errors
 * and the end travel through the sink handed to the host's handler. Delivery is queued, so the
 * tests act first and then let the event loop run, with QTRY_ macros or a short qWait, before they
 * check. A few tests replace one end with raw method calls or raw bytes.
 */
#include <channels/envelope.h>
#include <channels/event_channel.h>
#include <channels/failure.h>
#include <channels/method_channel.h>

#include "support/log_capture.h"

#include <async/failure.h>
#include <async/wait.h>

#include <QtTest>

#include <stdexcept>

using namespace tavisor;

namespace {

const QString kEvents = QStringLiteral("io.pemro.tavisor/hotkey/events");

// The host half: counts listens and cancels, keeps the latest sink.
struct HostSide {
  EventChannel channel;
  QList<QCborValue> listens;
  QList<QCborValue> cancels;
  // Replaced at each listen. Tests wait for it to turn active as the sign that the request has
  // reached the host.
  EventSink sink;

  // Both lambdas capture this, so the object has to stay at one address for as long as the channel
  // can call them.
  explicit HostSide(BinaryMessenger* messenger) : channel(messenger, kEvents) {
    channel.setStreamHandler(
        [this](const QCborValue& arguments, EventSink s) {
          listens << arguments;
          sink = s;
        },
        [this](const QCborValue& arguments) { cancels << arguments; });
  }
};

// What one listener heard.
struct Heard {
  QList<QCborValue> events;
  QStringList errors;  // type name, then ":" and the code for platform errors
  int done = 0;

  // The callbacks point at this Heard, so it has to outlive the subscription; the tests declare it
  // first so that it is destroyed last.
  Subscription listen(const Stream<QCborValue>& stream) {
    return stream.listen([this](const QCborValue& v) { events << v; },
                         [this](std::exception_ptr e) { errors << describe(e); },
                         [this] { ++done; });
  }

  // Rethrows to find the dynamic type. The PlatformException clause comes first because the more
  // general one would lose the code and message. An error with code "bare" and no message becomes
  // "PlatformException:bare:-", and an exception of a foreign type becomes "?".
  static QString describe(std::exception_ptr error) {
    try {
      std::rethrow_exception(error);
    } catch (const PlatformException& e) {
      return e.typeName() + ":" + e.code() + ":" + e.message().value_or(QStringLiteral("-"));
    } catch (const Exception& e) {
      return e.typeName();
    } catch (...) {
      return QStringLiteral("?");
    }
  }
};

QCborMap tap(const QString& id) {
  return QCborMap{{QStringLiteral("id"), id}, {QStringLiteral("phase"), QStringLiteral("begin")}};
}

}  // namespace

class EventChannelTest : public QObject {
  Q_OBJECT

 private slots:
  void streamStartsWithTheFirstListenerAndStopsWithTheLast() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    const QCborValue arguments(QCborMap{{QStringLiteral("scope"), QStringLiteral("all")}});
    Stream<QCborValue> stream = client.receiveBroadcastStream(arguments);
    // Gives a request sent by receiveBroadcastStream() itself time to arrive; getting the stream
    // must not start the host, only listening may.
    QTest::qWait(5);
    QCOMPARE(host.listens.size(), 0);

    Heard a, b;
    Subscription first = a.listen(stream);
    Subscription second = b.listen(stream);
    QCOMPARE(host.listens.size(), 0);  // the request is queued too
    QTRY_COMPARE(host.listens.size(), 1);
    QCOMPARE(host.listens.first(), arguments);

    host.sink.success(tap("dictate"));
    // Waits for b, then checks a without waiting: one event from the host has to reach both
    // listeners, though the host saw a single listen.
    QTRY_COMPARE(b.events.size(), 1);
    QCOMPARE(a.events, (QList<QCborValue>{tap("dictate")}));

    // One listener is left, so the host must not hear a cancel. The wait gives a mistaken one time
    // to show up.
    first.cancel();
    QTest::qWait(10);
    QCOMPARE(host.cancels.size(), 0);
    host.sink.success(tap("translate"));
    QTRY_COMPARE(b.events.size(), 2);
    QCOMPARE(a.events.size(), 1);

    // The last listener leaves, so one cancel goes out with the same arguments as the listen, and
    // the host's sink goes dead. Leaving is not an end of stream, so neither done count moves.
    second.cancel();
    QTRY_COMPARE(host.cancels.size(), 1);
    QCOMPARE(host.cancels.first(), arguments);
    QCOMPARE(host.listens.size(), 1);
    QVERIFY(!host.sink.isActive());
    QCOMPARE(a.done + b.done, 0);
  }

  void aNewListenerAfterTheLastLeftStartsItAgain() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    Stream<QCborValue> stream = client.receiveBroadcastStream();
    Heard first;
    // Joins and leaves before the event loop has run. The host still gets that listen and its
    // cancel, followed by the second listener's own listen, which makes 2 listens and 1 cancel.
    first.listen(stream).cancel();
    Heard second;
    Subscription sub = second.listen(stream);
    QTRY_COMPARE(host.listens.size(), 2);
    QCOMPARE(host.cancels.size(), 1);
    host.sink.success(QCborValue(7));
    QTRY_COMPARE(second.events, (QList<QCborValue>{QCborValue(7)}));
    QCOMPARE(first.events.size(), 0);
  }

  void eventsErrorsAndEndOfStreamArriveInOrder() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream());
    QTRY_VERIFY(host.sink.isActive());
    host.sink.success(QCborValue(1));
    host.sink.error(QStringLiteral("tap_disabled"), QStringLiteral("The tap stopped"),
                    QCborValue(3));
    host.sink.error(QStringLiteral("bare"));
    host.sink.success(QCborValue(2.0));
    host.sink.endOfStream();
    host.sink.success(QCborValue(3));  // after the end: goes nowhere
    // The end was sent after both events and both errors, so once done is 1 all of them must have
    // been heard.
    QTRY_COMPARE(heard.done, 1);
    QCOMPARE(heard.events, (QList<QCborValue>{QCborValue(1), QCborValue(2.0)}));
    // 2.0 has to cross the encoding as a double and not come back as the integer 2.
    QVERIFY(heard.events.at(1).isDouble());
    QCOMPARE(heard.errors, (QStringList{"PlatformException:tap_disabled:The tap stopped",
                                        "PlatformException:bare:-"}));
    // Time for the value sent after the end to turn up, if it were going to.
    QTest::qWait(10);
    QCOMPARE(heard.events.size(), 2);
    // The host ended it itself: no cancel is sent.
    QCOMPARE(host.cancels.size(), 0);
    QVERIFY(!host.sink.isActive());
  }

  void eventsSentWhileListeningStartsAreNotLost() {
    MessengerPair pair;
    EventChannel host(pair.second(), kEvents);
    // Both events are sent before the handler returns, so before the listen can be answered as
    // successful. The client has to accept events from the moment it asks, not from the moment it
    // is told yes.
    host.setStreamHandler([](const QCborValue& arguments, EventSink sink) {
      sink.success(arguments);
      sink.success(QCborValue(QStringLiteral("second")));
    });
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream(QCborValue(1)));
    QTRY_COMPARE(heard.events.size(), 2);
    QCOMPARE(heard.events,
             (QList<QCborValue>{QCborValue(1), QCborValue(QStringLiteral("second"))}));
  }

  void afterTheEndAFreshStreamCanListenAgain() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    Stream<QCborValue> ended = client.receiveBroadcastStream();
    Heard first;
    Subscription sub = first.listen(ended);
    QTRY_VERIFY(host.sink.isActive());
    host.sink.endOfStream();
    QTRY_COMPARE(first.done, 1);

    Heard late;
    Subscription lateSub = late.listen(ended);  // an ended stream says so at once
    QCOMPARE(late.done, 1);

    Heard second;
    Subscription again = second.listen(client.receiveBroadcastStream());
    // One listen from the first stream and one from this fresh stream.
    QTRY_COMPARE(host.listens.size(), 2);
    // The sink from the first listen went dead at the end of that stream, so an active one here
    // belongs to the second listen.
    QTRY_VERIFY(host.sink.isActive());
    host.sink.success(QCborValue(QStringLiteral("again")));
    QTRY_COMPARE(second.events.size(), 1);
  }

  // A PlatformException thrown by the handler crosses with its own code and message. Another
  // exception turns into the code "internal" and names only its type, so the text "boom" does not
  // reach the client.
  void aFailedListenIsReportedOnTheStream_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("error");
    QTest::newRow("refused") << "refuse"
                             << "PlatformException:accessibility_denied:Not trusted";
    QTest::newRow("handler fails") << "throw"
                                   << "PlatformException:internal:The stream handler failed: "
                                      "runtime_error";
    QTest::newRow("no stream handler") << "none"
                                       << "MissingPluginException";
    QTest::newRow("a method channel instead") << "method"
                                              << "NotImplementedException";
  }
  void aFailedListenIsReportedOnTheStream() {
    QFETCH(QString, host);
    QFETCH(QString, error);
    LogCapture log;
    MessengerPair pair;
    EventChannel events(pair.second(), kEvents);
    // Both channels share the name, but a row gives a handler to one of them at most. With
    // neither, the listen finds nobody and fails as a missing plugin; with the method channel's,
    // it is answered as not implemented.
    MethodChannel methods(pair.second(), kEvents);
    if (host == "refuse") {
      events.setStreamHandler([](const QCborValue&, EventSink) {
        throw PlatformException(QStringLiteral("accessibility_denied"),
                                QStringLiteral("Not trusted"));
      });
    } else if (host == "throw") {
      events.setStreamHandler(
          [](const QCborValue&, EventSink) { throw std::runtime_error("boom"); });
    } else if (host == "method") {
      methods.setMethodCallHandler([](MethodCall) { return MethodResponse::notImplemented(); });
    }
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream());
    QTRY_COMPARE(heard.errors, QStringList{error});
    // A failed listen counts as an error on the stream, not as its end.
    QCOMPARE(heard.done, 0);
  }

  void theHostCancelsARunningListenBeforeANewOne() {
    MessengerPair pair;
    HostSide host(pair.second());
    // Sends the listen calls by hand. An EventChannel client would send a cancel before listening
    // again, and this test needs two listens in a row.
    MethodChannel raw(pair.first(), kEvents);
    QCOMPARE(tavisor::waitFor(raw.callMethod(QStringLiteral("listen"), QCborValue(1))).kind,
             MethodResult::Kind::value);
    // Copied now because the second listen overwrites host.sink, and the old sink must be checked
    // after that.
    EventSink firstSink = host.sink;
    QVERIFY(firstSink.isActive());
    QCOMPARE(tavisor::waitFor(raw.callMethod(QStringLiteral("listen"), QCborValue(2))).kind,
             MethodResult::Kind::value);
    // The first listen is cancelled with its own argument, 1, not with the 2 of the listen that
    // replaced it.
    QCOMPARE(host.cancels, (QList<QCborValue>{QCborValue(1)}));
    QVERIFY(!firstSink.isActive());
    QVERIFY(host.sink.isActive());
  }

  void theHostAnswersStrayCallsWithoutCrashing_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("code");
    QTest::newRow("cancel without listen")
        << "cancel" << int(MethodResult::Kind::error) << "no_active_stream";
    QTest::newRow("unknown method")
        << "pause" << int(MethodResult::Kind::notImplemented) << QString();
  }
  void theHostAnswersStrayCallsWithoutCrashing() {
    QFETCH(QString, method);
    QFETCH(int, kind);
    QFETCH(QString, code);
    MessengerPair pair;
    HostSide host(pair.second());
    MethodChannel raw(pair.first(), kEvents);
    const MethodResult result = tavisor::waitFor(raw.callMethod(method));
    QCOMPARE(int(result.kind), kind);
    QCOMPARE(result.error.code, code);
    // The channel answers a stray cancel itself; the handler's cancel callback runs only for a
    // listen that was started.
    QCOMPARE(host.cancels.size(), 0);
  }

  // Each row breaks one rule of the event envelope: it must be CBOR, an array, start with a known
  // kind, hold a value for "event", have a text code for "error" and nothing further for
  // "endOfStream".
  void malformedEventsAreDroppedAndTheStreamGoesOn_data() {
    QTest::addColumn<QByteArray>("bytes");
    const QString secret = QStringLiteral("secret-payload");
    QTest::newRow("not cbor") << QByteArray("\x1c secret-payload");
    QTest::newRow("bare value") << encodeValue(QCborValue(secret));
    QTest::newRow("unknown kind") << encodeValue(QCborArray{QStringLiteral("evnt"), secret});
    QTest::newRow("event without value") << encodeValue(QCborArray{QStringLiteral("event")});
    QTest::newRow("error code not text")
        << encodeValue(QCborArray{QStringLiteral("error"), 1, secret, nullptr});
    QTest::newRow("end with extra") << encodeValue(QCborArray{QStringLiteral("endOfStream"), 1});
  }
  void malformedEventsAreDroppedAndTheStreamGoesOn() {
    QFETCH(QByteArray, bytes);
    LogCapture log;
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream());
    QTRY_VERIFY(host.sink.isActive());
    // Sent straight through the host's messenger, past the sink. The good event goes out behind
    // it, and messages arrive in order, so once 1 is heard the bad message has already been dealt
    // with.
    pair.second()->send(kEvents, bytes);
    host.sink.success(QCborValue(1));
    QTRY_COMPARE(heard.events, (QList<QCborValue>{QCborValue(1)}));
    QCOMPARE(heard.errors.size(), 0);
    QCOMPARE(heard.done, 0);
    // One line per dropped message, naming the channel but not quoting the content. Four of the
    // six rows carry the word "secret" so that a quoted payload would show.
    QCOMPARE(log.lines().size(), 1);
    QVERIFY(log.lines().first().contains(kEvents));
    QVERIFY(!log.anyContains(QStringLiteral("secret")));
  }

  void eventsAfterCancelReachNobody() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream());
    QTRY_VERIFY(host.sink.isActive());
    EventSink sink = host.sink;
    sub.cancel();
    sink.success(QCborValue(1));  // raced with the cancel, still in flight
    QTRY_COMPARE(host.cancels.size(), 1);
    // The host has handled the cancel by now, so this covers a send after it, while the one above
    // covers a send before it.
    sink.success(QCborValue(2));
    QTest::qWait(10);
    QCOMPARE(heard.events.size(), 0);
  }

  void destroyingTheClientChannelCancelsOnTheHost() {
    MessengerPair pair;
    HostSide host(pair.second());
    auto client = std::make_unique<EventChannel>(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client->receiveBroadcastStream());
    QTRY_VERIFY(host.sink.isActive());
    // The channel goes while sub is still listening, so its destruction alone has to send the
    // cancel; otherwise the host would keep producing for nobody.
    client.reset();
    QTRY_COMPARE(host.cancels.size(), 1);
    sub.cancel();  // the stream is gone: nothing happens
    QTest::qWait(10);
    QCOMPARE(host.cancels.size(), 1);
  }

  void destroyingTheHostSideMidStreamIsHarmless() {
    MessengerPair pair;
    auto host = std::make_unique<HostSide>(pair.second());
    EventChannel client(pair.first(), kEvents);
    Heard heard;
    Subscription sub = heard.listen(client.receiveBroadcastStream());
    QTRY_VERIFY(host->sink.isActive());
    EventSink sink = host->sink;
    // Ends the sink copied out above, so the send below has nowhere to go. The channel is
    // destroyed before its messenger side, and sub.cancel() then runs with no peer left.
    host.reset();
    QVERIFY(!sink.isActive());
    sink.success(QCborValue(1));
    pair.destroySecond();
    QTest::qWait(10);
    sub.cancel();
    QTest::qWait(10);
    QCOMPARE(heard.events.size(), 0);
  }

  void aListenerMayLeaveFromInsideAnEvent() {
    MessengerPair pair;
    HostSide host(pair.second());
    EventChannel client(pair.first(), kEvents);
    QList<QCborValue> seen;
    // Declared ahead of listen() so that the lambda can refer to it. Delivery is queued, so the
    // assignment is complete before the first event can run the lambda.
    Subscription sub;
    sub = client.receiveBroadcastStream().listen([&](const QCborValue& v) {
      seen << v;
      sub.cancel();
    });
    QTRY_VERIFY(host.sink.isActive());
    host.sink.success(QCborValue(1));
    // Both events are sent before the client hears either. Cancelling inside the first must keep
    // the second, already on its way, from the listener.
    host.sink.success(QCborValue(2));
    QTRY_COMPARE(host.cancels.size(), 1);
    QCOMPARE(seen, (QList<QCborValue>{QCborValue(1)}));
  }
};

QTEST_GUILESS_MAIN(EventChannelTest)
#include "event_channel_test.moc"
