/*
 * Checks the byte messages that pass between the two sides of a MessengerPair, beneath any method
 * or event format. A send queues bytes for the other side's handler on that channel, and the
 * handler's BinaryReply queues an answer back, so nothing arrives until the event loop runs. The
 * tests pin one answer per call: the replied bytes, an empty array when a handler gave up its
 * reply or threw first, or nullopt when there was no handler or a side was destroyed.
 */
#include <channels/codec.h>
#include <channels/messenger.h>

#include "support/log_capture.h"

#include <QtTest>

#include <optional>
#include <stdexcept>

using namespace tavisor;

namespace {

const QString kChannel = QStringLiteral("io.pemro.tavisor/test");

// Everything one caller heard back.
struct Replies {
  // The two kinds of emptiness differ: nullopt means nobody was there to answer, while an empty
  // QByteArray comes from a handler that existed.
  QList<std::optional<QByteArray>> received;

  // The returned handler points at this object, so the Replies must exist for as long as an answer
  // can still arrive. One object can serve several sends; answers are added as they come.
  BinaryReplyHandler handler() {
    return [this](std::optional<QByteArray> reply) { received << reply; };
  }
};

}  // namespace

class MessengerTest : public QObject {
  Q_OBJECT

 private slots:
  void deliveryIsQueuedBothWays() {
    MessengerPair pair;
    int handled = 0;
    // Storing the reply instead of using it splits the round trip, so the test can show that the
    // message and the answer are each queued.
    BinaryReply kept;
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
      ++handled;
      kept = reply;
    });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    QCOMPARE(handled, 0);
    QTRY_COMPARE(handled, 1);
    kept(QByteArray("pong"));
    QCOMPARE(replies.received.size(), 0);
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::optional<QByteArray>(QByteArray("pong")));
  }

  void messagesArriveInTheOrderSent() {
    MessengerPair pair;
    QList<QByteArray> seen;
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray& message, BinaryReply reply) {
      seen << message;
      reply(message);
    });
    Replies replies;
    for (int i = 0; i < 20; ++i) {
      pair.first()->send(kChannel, QByteArray::number(i), replies.handler());
    }
    // Each reply follows its message, so 20 replies also mean that seen has its 20 entries and
    // at(i) stays in range.
    QTRY_COMPARE(replies.received.size(), 20);
    for (int i = 0; i < 20; ++i) {
      QCOMPARE(seen.at(i), QByteArray::number(i));
      QCOMPARE(replies.received.at(i), std::optional<QByteArray>(QByteArray::number(i)));
    }
  }

  void eachSideHasItsOwnHandlers() {
    MessengerPair pair;
    QStringList seen;
    pair.first()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
      seen << "first";
      reply({});
    });
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
      seen << "second";
      reply({});
    });
    Replies replies;
    // The first side's send runs the second side's handler and the other way round, so the order
    // seen is "second", then "first".
    pair.first()->send(kChannel, QByteArray("a"), replies.handler());
    pair.second()->send(kChannel, QByteArray("b"), replies.handler());
    QTRY_COMPARE(replies.received.size(), 2);
    QCOMPARE(seen, (QStringList{"second", "first"}));
  }

  void theReceiverDecodesItsOwnCopy() {
    MessengerPair pair;
    std::optional<QCborValue> received;
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray& message, BinaryReply reply) {
      received = decodeValue(message);
      reply({});
    });
    QCborMap sent{{QStringLiteral("text"), QStringLiteral("before")}};
    Replies replies;
    // The map is turned into bytes here, before the change on the next line, so the receiver must
    // still read "before" although it is delivered later.
    pair.first()->send(kChannel, encodeValue(sent), replies.handler());
    sent.insert(QStringLiteral("text"), QStringLiteral("after"));
    QTRY_COMPARE(replies.received.size(), 1);
    QVERIFY(received.has_value());
    QCOMPARE(received->toMap().value(QStringLiteral("text")).toString(), QStringLiteral("before"));
  }

  void noHandlerAnswersNullopt_data() {
    QTest::addColumn<bool>("installThenRemove");
    QTest::newRow("never installed") << false;
    QTest::newRow("removed with an empty handler") << true;
  }
  void noHandlerAnswersNullopt() {
    QFETCH(bool, installThenRemove);
    MessengerPair pair;
    // Setting an empty handler takes the earlier one away, so both rows have to end in the same
    // nullopt.
    if (installThenRemove) {
      pair.second()->setMessageHandler(kChannel, [](const QByteArray&, BinaryReply r) { r({}); });
      pair.second()->setMessageHandler(kChannel, {});
    }
    // A handler of another channel, or of the sender's own side, does not count.
    pair.second()->setMessageHandler(QStringLiteral("other"),
                                     [](const QByteArray&, BinaryReply r) { r("x"); });
    pair.first()->setMessageHandler(kChannel, [](const QByteArray&, BinaryReply r) { r("x"); });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::nullopt);
  }

  void aHandlerRemovedWhileAMessageIsQueuedIsMissing() {
    MessengerPair pair;
    int handled = 0;
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply r) {
      ++handled;
      r({});
    });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    // The message is queued but not delivered. The handler is looked up on delivery, so this
    // removal counts and the caller gets nullopt.
    pair.second()->setMessageHandler(kChannel, {});
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::nullopt);
    QCOMPARE(handled, 0);
  }

  // A second reply is ignored with a warning, so "a" stands. Dropping the reply, or throwing
  // before using it, gives an empty array. In the last row "a" has already gone out when the
  // handler throws, so the throw only adds to the log.
  void everyCallIsAnsweredExactlyOnce_data() {
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<std::optional<QByteArray>>("expected");
    QTest::addColumn<bool>("warns");
    QTest::newRow("replies once") << "once" << std::optional<QByteArray>("a") << false;
    QTest::newRow("replies twice") << "twice" << std::optional<QByteArray>("a") << true;
    QTest::newRow("drops the reply") << "drop" << std::optional<QByteArray>(QByteArray()) << true;
    QTest::newRow("throws before replying")
        << "throw" << std::optional<QByteArray>(QByteArray()) << true;
    QTest::newRow("replies then throws") << "reply-throw" << std::optional<QByteArray>("a") << true;
  }
  void everyCallIsAnsweredExactlyOnce() {
    QFETCH(QString, behaviour);
    QFETCH(std::optional<QByteArray>, expected);
    QFETCH(bool, warns);
    LogCapture log;
    MessengerPair pair;
    pair.second()->setMessageHandler(kChannel, [behaviour](const QByteArray&, BinaryReply reply) {
      if (behaviour == "once" || behaviour == "twice" || behaviour == "reply-throw") {
        reply(QByteArray("a"));
      }
      if (behaviour == "twice")
        reply(QByteArray("b"));
      if (behaviour == "throw" || behaviour == "reply-throw") {
        throw std::runtime_error("handler bug");
      }
    });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    QTRY_COMPARE(replies.received.size(), 1);
    // Give a second answer every chance to arrive.
    QTest::qWait(20);
    QCOMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), expected);
    QCOMPARE(!log.lines().isEmpty(), warns);
    if (behaviour.contains("throw"))
      QVERIFY(log.anyContains("runtime_error"));
  }

  void aReplyKeptForLaterStillArrives() {
    MessengerPair pair;
    BinaryReply kept;
    pair.second()->setMessageHandler(kChannel,
                                     [&](const QByteArray&, BinaryReply reply) { kept = reply; });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    // The reply tests true once the handler has stored it, which shows that the message was
    // delivered.
    QTRY_VERIFY(static_cast<bool>(kept));
    QTest::qWait(10);
    QCOMPARE(replies.received.size(), 0);
    kept(QByteArray("late"));
    // Letting go of a reply that was used must not send the empty answer that an unused one sends.
    kept = {};
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::optional<QByteArray>("late"));
  }

  void aThrowingReplyHandlerIsContained() {
    LogCapture log;
    MessengerPair pair;
    pair.second()->setMessageHandler(kChannel,
                                     [](const QByteArray&, BinaryReply reply) { reply("x"); });
    bool called = false;
    // The throw comes from the caller's side this time. It has to be caught and logged by type, or
    // it would escape into the event loop.
    pair.first()->send(kChannel, QByteArray("ping"), [&](std::optional<QByteArray>) {
      called = true;
      throw std::logic_error("caller bug");
    });
    QTRY_VERIFY(called);
    QTRY_VERIFY(log.anyContains("logic_error"));
  }

  void aOneWayMessageNeedsNoReply() {
    LogCapture log;
    MessengerPair pair;
    int handled = 0;
    // The reply is dropped unused, which logs a warning when a caller is waiting. This send has no
    // reply handler, so the log must stay empty.
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply) { ++handled; });
    pair.first()->send(kChannel, QByteArray("event"));
    QTRY_COMPARE(handled, 1);
    QTest::qWait(10);
    QVERIFY(log.lines().isEmpty());
  }

  void destroyingTheReceiverEndsPendingAndLaterCalls_data() {
    QTest::addColumn<QString>("when");
    QTest::newRow("message still queued") << "queued";
    QTest::newRow("handler holds the reply") << "held";
  }
  void destroyingTheReceiverEndsPendingAndLaterCalls() {
    QFETCH(QString, when);
    MessengerPair pair;
    BinaryReply kept;
    pair.second()->setMessageHandler(kChannel,
                                     [&](const QByteArray&, BinaryReply reply) { kept = reply; });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    // In the "held" row the message has been delivered and kept owns the reply. In the "queued"
    // row it is still on its way and kept stays empty.
    if (when == "held")
      QTRY_VERIFY(static_cast<bool>(kept));
    pair.destroySecond();
    QVERIFY(!pair.first()->hasPeer());
    // Even the nullopt for a call cut short is queued: it does not run the caller's handler from
    // inside destroySecond().
    QCOMPARE(replies.received.size(), 0);
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::nullopt);

    // A reply the dead side's handler still sends changes nothing.
    if (kept)
      kept(QByteArray("too late"));
    kept = {};
    // A send with no peer is still answered. The count must stop at 2: one nullopt for each send
    // and nothing for the late reply.
    pair.first()->send(kChannel, QByteArray("again"), replies.handler());
    QTRY_COMPARE(replies.received.size(), 2);
    QTest::qWait(10);
    QCOMPARE(replies.received.size(), 2);
    QCOMPARE(replies.received.last(), std::nullopt);
  }

  void destroyingTheSenderEndsItsOwnPendingCalls() {
    MessengerPair pair;
    BinaryReply kept;
    pair.second()->setMessageHandler(kChannel,
                                     [&](const QByteArray&, BinaryReply reply) { kept = reply; });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    QTRY_VERIFY(static_cast<bool>(kept));
    // Here the waiting side itself goes, and its caller still hears nullopt. The answer sent
    // afterwards has no one to go to and must not count as a second one.
    pair.destroyFirst();
    QTRY_COMPARE(replies.received.size(), 1);
    QCOMPARE(replies.received.first(), std::nullopt);
    kept(QByteArray("answer"));
    QTest::qWait(10);
    QCOMPARE(replies.received.size(), 1);
  }

  void aHandlerMayDestroyItsOwnSide() {
    MessengerPair pair;
    pair.second()->setMessageHandler(kChannel, [&](const QByteArray&, BinaryReply reply) {
      // Destroys the side whose handler is running and then uses the reply. The test asks for
      // exactly one answer and leaves open what it holds.
      pair.destroySecond();
      reply(QByteArray("bye"));
    });
    Replies replies;
    pair.first()->send(kChannel, QByteArray("ping"), replies.handler());
    QTRY_COMPARE(replies.received.size(), 1);
    QTest::qWait(10);
    QCOMPARE(replies.received.size(), 1);
  }
};

QTEST_GUILESS_MAIN(MessengerTest)
#include "messenger_test.moc"
