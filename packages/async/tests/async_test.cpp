/*
 * Exercises the async primitives together on a real event loop: failure naming, broadcast streams,
 * completers, posted work, timeouts, blocking waits and unawaited tasks. The stream tests check
 * results straight after each call, because delivery is synchronous. The completer and posting
 * tests first check that nothing has happened yet and then let the loop turn, because waiters are
 * resumed by posted work. Small coroutines at the top supply a value, a failure or a written
 * record of what an awaited future gave.
 */
#include <async/completer.h>
#include <async/failure.h>
#include <async/later.h>
#include <async/stream.h>
#include <async/timeout.h>
#include <async/unawaited.h>
#include <async/wait.h>

#include <qcoro/qcorotimer.h>
#include <QtTest>

#include <stdexcept>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// `ended` is written after the sleep, so what it points to must outlive the task even when the
// caller has stopped waiting for it.
QCoro::Task<int> answerAfter(std::chrono::milliseconds delay, int value, bool* ended = nullptr) {
  co_await QCoro::sleepFor(delay);
  if (ended)
    *ended = true;
  co_return value;
}

QCoro::Task<void> failAfter(std::chrono::milliseconds delay) {
  co_await QCoro::sleepFor(delay);
  throw FormatException(QStringLiteral("bad"));
}

// Writes down what the awaited future gave: its value, or the type of its failure.
QCoro::Task<void> record(Future<int> future, QString* heard) {
  try {
    *heard = QString::number(co_await future);
  } catch (...) {
    *heard = typeNameOf(std::current_exception());
  }
}

template <typename T>
T run(QCoro::Task<T> task) {
  // The qualified name keeps argument-dependent lookup from also finding QCoro's own waitFor
  // through the task's type. A task that hangs ends as a TimeoutException after 5 seconds instead
  // of blocking the test run.
  return tavisor::waitFor(std::move(task), 5s);
}

}  // namespace

class AsyncTest : public QObject {
  Q_OBJECT

 private slots:
  void failuresReportTheirTypeName_data() {
    QTest::addColumn<QString>("typeName");
    QTest::addColumn<QString>("expected");
    QTest::newRow("ours") << typeNameOf(std::make_exception_ptr(TimeoutException()))
                          << "TimeoutException";
    // The static type here is the base, so the row gets "StateError" only through the virtual
    // typeName().
    QTest::newRow("derived through base")
        << typeNameOf(static_cast<const Exception&>(StateError())) << "StateError";
    QTest::newRow("standard") << typeNameOf(std::make_exception_ptr(std::runtime_error("x")))
                              << "runtime_error";
    QTest::newRow("not an exception") << typeNameOf(std::make_exception_ptr(42)) << "Object";
    QTest::newRow("null") << typeNameOf(std::exception_ptr()) << "Null";
  }
  void failuresReportTheirTypeName() {
    QFETCH(QString, typeName);
    QFETCH(QString, expected);
    QCOMPARE(typeName, expected);
  }

  void streamDeliversToEveryListenerInOrder() {
    StreamController<int> controller;
    QList<int> a, b;
    // The handles must be kept: dropping one would cancel its listener at once. `a` is cancelled
    // before 3 is added and `b` subscribes after 1, which gives {1, 2} and {2, 3}.
    auto subA = controller.stream().listen([&](int v) { a << v; });
    controller.add(1);
    auto subB = controller.stream().listen([&](int v) { b << v; });
    controller.add(2);
    subA.cancel();
    controller.add(3);
    QCOMPARE(a, (QList<int>{1, 2}));
    QCOMPARE(b, (QList<int>{2, 3}));
  }

  void streamStartsOnFirstListenerAndStopsOnLast() {
    StreamController<int> controller;
    int starts = 0, stops = 0;
    controller.setOnListen([&] { ++starts; });
    controller.setOnCancel([&] { ++stops; });
    auto first = controller.stream().listen([](int) {});
    auto second = controller.stream().listen([](int) {});
    QCOMPARE(starts, 1);
    first.cancel();
    QCOMPARE(stops, 0);
    // Assigning an empty handle over the old one cancels it, and as the last listener leaves, the
    // cancel hook runs. The listener after that is a first one again, so the start count goes to
    // 2.
    second = Subscription();
    QCOMPARE(stops, 1);
    auto third = controller.stream().listen([](int) {});
    QCOMPARE(starts, 2);
  }

  void subscriptionEndsWithItsOwner() {
    StreamController<int> controller;
    int heard = 0;
    auto owner = std::make_unique<QObject>();
    controller.stream().listen(owner.get(), [&](int) { ++heard; });
    controller.add(1);
    owner.reset();
    controller.add(2);
    QCOMPARE(heard, 1);
    QVERIFY(!controller.hasListener());
  }

  void streamCarriesErrorsAndEnds() {
    StreamController<int> controller;
    QString error;
    int done = 0;
    auto sub = controller.stream().listen(
        [](int) {}, [&](std::exception_ptr e) { error = typeNameOf(e); }, [&] { ++done; });
    controller.addError(std::make_exception_ptr(SocketException()));
    controller.close();
    // The second close returns early because the stream is already closed, so `done` stays at 1,
    // and the value added afterwards is dropped.
    controller.close();
    controller.add(5);
    QCOMPARE(error, QStringLiteral("SocketException"));
    QCOMPARE(done, 1);
    int lateDone = 0;
    auto late = controller.stream().listen([](int) {}, {}, [&] { ++lateDone; });
    QCOMPARE(lateDone, 1);
  }

  void listenerCancellingAnotherDuringDelivery() {
    StreamController<int> controller;
    // Declared before `first` because that listener's closure refers to it. Both listeners are in
    // the delivery's snapshot, and the second is skipped only because its active flag is already
    // off when its place comes.
    Subscription second;
    int secondHeard = 0;
    auto first = controller.stream().listen([&](int) { second.cancel(); });
    second = controller.stream().listen([&](int) { ++secondHeard; });
    controller.add(1);
    QCOMPARE(secondHeard, 0);
  }

  void completerResumesOnALaterTurn() {
    Completer<int> completer;
    bool resumed = false;
    // The coroutine reads its captures through the closure, which must outlive it.
    auto body = [&]() -> QCoro::Task<int> {
      const int v = co_await completer.future();
      resumed = true;
      co_return v;
    };
    // The task runs at once up to its await, so it is already a waiter when the value arrives.
    // Completing with 7 only posts the resume, and the later 8 is refused.
    auto waiter = body();
    QVERIFY(completer.complete(7));
    QVERIFY(!completer.complete(8));
    QVERIFY(!resumed);
    QCOMPARE(run(std::move(waiter)), 7);
  }

  void completerThatGoesUncompletedFailsItsWaiters_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("outcome");
    QTest::newRow("its only copy goes") << "drop"
                                        << "AbandonedException";
    QTest::newRow("it is assigned over") << "assign"
                                         << "AbandonedException";
    QTest::newRow("a copy is left to complete it") << "copy"
                                                   << "7";
    QTest::newRow("completed before it goes") << "complete"
                                              << "5";
  }
  void completerThatGoesUncompletedFailsItsWaiters() {
    QFETCH(QString, how);
    QFETCH(QString, outcome);
    auto completer = std::make_optional<Completer<int>>();
    std::optional<Completer<int>> copy;
    // A future shares the state but does not count as a holder, so keeping it here does not stop
    // the last completer's end from failing the result.
    const Future<int> future = completer->future();
    QString heard;
    auto waiter = record(future, &heard);
    if (how == QLatin1String("drop")) {
      completer.reset();
    } else if (how == QLatin1String("assign")) {
      *completer = Completer<int>();
    } else if (how == QLatin1String("copy")) {
      // Two completers now hold the state, so the reset leaves one and the result stays open. The
      // waiter must still have heard nothing after a turn, until the copy gives 7.
      copy = *completer;
      completer.reset();
    } else {
      completer->complete(5);
      completer.reset();
    }
    // Never inside the destructor or the assignment: the waiter hears it on a later turn.
    QVERIFY(heard.isEmpty());
    QCoreApplication::processEvents();
    if (copy) {
      QVERIFY(heard.isEmpty());
      copy->complete(7);
    }
    run(std::move(waiter));
    QCOMPARE(heard, outcome);
    // Whoever awaits it later hears the same at once.
    QString late;
    // The state keeps its outcome, so this await finds it ready and does not suspend.
    run(record(future, &late));
    QCOMPARE(late, outcome);
  }

  void laterWorkRunsInPostingOrderOnALaterTurn() {
    QStringList ran;
    // "third" is posted while "first" runs, when "second" is already queued, so it lands behind
    // it.
    runLater([&] {
      ran << QStringLiteral("first");
      runLater([&] { ran << QStringLiteral("third"); });
    });
    runLater([&] { ran << QStringLiteral("second"); });
    QVERIFY(ran.isEmpty());
    QTRY_COMPARE(ran, (QStringList{QStringLiteral("first"), QStringLiteral("second"),
                                   QStringLiteral("third")}));
  }

  void timeoutPassesAValueAndFailsWhenLate() {
    QCOMPARE(run(withTimeout(answerAfter(1ms, 5), 500ms)), 5);
    bool lateEnded = false;
    QVERIFY_THROWS_EXCEPTION(TimeoutException,
                             run(withTimeout(answerAfter(300ms, 5, &lateEnded), 10ms)));
    QVERIFY_THROWS_EXCEPTION(FormatException, run(withTimeout(failAfter(1ms), 500ms)));
    // The task still holds a pointer to `lateEnded` after the timeout, so waiting here also keeps
    // that local alive until the task has written to it.
    QTRY_VERIFY(lateEnded);  // the late task runs on to its end, ignored
  }

  void waitForGivesUpOnATaskThatNeverEnds() {
    Completer<int> never;
    auto endless = [&]() -> QCoro::Task<int> { co_return co_await never.future(); };
    QVERIFY_THROWS_EXCEPTION(TimeoutException, tavisor::waitFor(endless(), 20ms));
    // Given up on, the task still ends harmlessly when its answer comes after all.
    never.complete(1);
    // Completing only posts the resume, so the events are processed while the closure and the
    // completer the coroutine refers to still exist.
    QCoreApplication::processEvents(QEventLoop::AllEvents, 1000);
  }

  void unawaitedFailureIsReportedByType() {
    QString tag, type;
    setUnawaitedFailureHandler([&](const QString& t, std::exception_ptr e) {
      tag = t;
      type = typeNameOf(e);
    });
    unawaited(failAfter(1ms), QStringLiteral("sync"));
    // The handler sets `tag` before `type`, so once the type matches the tag can be compared
    // without waiting.
    QTRY_COMPARE(type, QStringLiteral("FormatException"));
    QCOMPARE(tag, QStringLiteral("sync"));
    // The handler refers to this test's locals but is stored in a static slot, so the default is
    // put back before they go.
    setUnawaitedFailureHandler({});
  }
};

// Creates a QCoreApplication without a GUI, whose event loop the posted work and the timers depend
// on.
QTEST_GUILESS_MAIN(AsyncTest)
#include "async_test.moc"
