#include <async/completer.h>
#include <async/stream.h>
#include <async/wait.h>
#include <state/state.h>

#include <qcoro/qcorotimer.h>
#include <QtTest>

#include <chrono>
#include <deque>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

template <typename T>
QCoro::Task<T> awaitFuture(Future<T> future) {
  co_return co_await future;
}

// Hands each build a completer of its own, so a test decides when and how each load ends.
template <typename T>
struct Loads {
  std::deque<Completer<T>> pending;
  Future<T> nextFuture() {
    pending.emplace_back();
    return pending.back().future();
  }
  QCoro::Task<T> next() { return awaitFuture(nextFuture()); }
};

QString describe(const AsyncValue<int>& value) {
  return value.when([](int v) { return QStringLiteral("data %1").arg(v); },
                    [](std::exception_ptr e) { return QStringLiteral("error ") + typeNameOf(e); },
                    [] { return QStringLiteral("loading"); });
}

class Loader : public AsyncNotifier<QString> {
 public:
  explicit Loader(Loads<QString>* loads) : loads_(loads) {}
  QCoro::Task<QString> build(Ref) override { return loads_->next(); }

 private:
  Loads<QString>* loads_;
};

// Publishes what it has at once, then its final answer: the shape of an offline-first load.
class CachedThenFresh : public AsyncNotifier<QString> {
 public:
  explicit CachedThenFresh(Completer<QString>* fresh) : fresh_(fresh) {}
  QCoro::Task<QString> build(Ref ref) override { return load(ref, fresh_->future()); }

 private:
  QCoro::Task<QString> load(Ref ref, Future<QString> fresh) {
    co_await QCoro::sleepFor(0ms);
    if (!ref.mounted())
      co_return QString();
    setState(AsyncValue<QString>::data(QStringLiteral("cached")));
    QString answer = co_await fresh;
    co_return answer;
  }
  Completer<QString>* fresh_;
};

// Stops touching itself once the scope is gone.
class Careful : public AsyncNotifier<int> {
 public:
  Careful(Completer<int>* gate, bool* sawUnmounted) : gate_(gate), sawUnmounted_(sawUnmounted) {}
  QCoro::Task<int> build(Ref ref) override { return run(ref, gate_->future(), sawUnmounted_); }

 private:
  static QCoro::Task<int> run(Ref ref, Future<int> gate, bool* sawUnmounted) {
    const int value = co_await gate;
    if (!ref.mounted()) {
      *sawUnmounted = true;
      co_return 0;
    }
    co_return value;
  }
  Completer<int>* gate_;
  bool* sawUnmounted_;
};

// Watches `other` only once `gate` has opened.
QCoro::Task<int> addAfter(Ref ref, Future<int> gate, const Provider<int>* other) {
  const int first = co_await gate;
  co_return first + ref.watch(*other);
}

}  // namespace

class AsyncProvidersTest : public QObject {
  Q_OBJECT

 private slots:
  void asyncValueStates_data() {
    QTest::addColumn<int>("row");
    QTest::addColumn<bool>("isLoading");
    QTest::addColumn<bool>("hasValue");
    QTest::addColumn<bool>("hasError");
    QTest::addColumn<bool>("isReloading");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<int>("valueOrMinusOne");
    QTest::newRow("loading") << 0 << true << false << false << false << "loading" << -1;
    QTest::newRow("data") << 1 << false << true << false << false << "data 4" << 4;
    QTest::newRow("error") << 2 << false << false << true << false << "error FormatException" << -1;
    QTest::newRow("reloading keeps the data")
        << 3 << true << true << false << true << "data 4" << 4;
    QTest::newRow("error keeps the data")
        << 4 << false << true << true << false << "error FormatException" << 4;
    QTest::newRow("data does not take the previous data")
        << 5 << false << true << false << false << "data 5" << 5;
  }
  void asyncValueStates() {
    QFETCH(int, row);
    QFETCH(bool, isLoading);
    QFETCH(bool, hasValue);
    QFETCH(bool, hasError);
    QFETCH(bool, isReloading);
    QFETCH(QString, shown);
    QFETCH(int, valueOrMinusOne);
    const auto four = AsyncValue<int>::data(4);
    const auto failure = AsyncValue<int>::error(FormatException(QStringLiteral("bad")));
    const AsyncValue<int> values[] = {
        AsyncValue<int>::loading(),
        four,
        failure,
        AsyncValue<int>::loading().copyWithPrevious(four),
        failure.copyWithPrevious(four),
        AsyncValue<int>::data(5).copyWithPrevious(four),
    };
    const auto& value = values[row];
    QCOMPARE(value.isLoading(), isLoading);
    QCOMPARE(value.hasValue(), hasValue);
    QCOMPARE(value.hasError(), hasError);
    QCOMPARE(value.isReloading(), isReloading);
    QCOMPARE(describe(value), shown);
    QCOMPARE(value.valueOr(-1), valueOrMinusOne);
  }

  void valueWithoutDataRethrowsOrFailsWithStateError() {
    QVERIFY_THROWS_EXCEPTION(FormatException,
                             AsyncValue<int>::error(FormatException(QStringLiteral("x"))).value());
    QVERIFY_THROWS_EXCEPTION(StateError, AsyncValue<int>::loading().value());
  }

  void futureProviderGoesThroughLoadingDataReloadingAndError() {
    Loads<int> loads;
    const FutureProvider<int> sizeProvider("sizeProvider", [&](Ref) { return loads.next(); });
    ProviderScope scope;
    QStringList heard;
    auto subscription =
        scope.listen(sizeProvider, [&](const AsyncValue<int>& next) { heard << describe(next); });

    QCOMPARE(describe(scope.read(sizeProvider)), QStringLiteral("loading"));
    loads.pending.at(0).complete(3);
    QTRY_COMPARE(describe(scope.read(sizeProvider)), QStringLiteral("data 3"));

    scope.invalidate(sizeProvider);
    const auto reloading = scope.read(sizeProvider);
    QVERIFY(reloading.isReloading());
    QCOMPARE(reloading.value(), 3);

    loads.pending.at(1).completeError(SocketException(QStringLiteral("offline")));
    QTRY_VERIFY(scope.read(sizeProvider).hasError());
    const auto failed = scope.read(sizeProvider);
    QCOMPARE(failed.value(), 3);  // what was shown before stays available
    QCOMPARE(typeNameOf(failed.error()), QStringLiteral("SocketException"));
    QCOMPARE(heard, (QStringList{"data 3", "data 3", "error SocketException"}));
    QVERIFY(!scope.read(sizeProvider).isLoading());
  }

  void lateOutcomeOfAnInvalidatedBuildIsIgnored() {
    Loads<QString> loads;
    const AsyncNotifierProvider<Loader> loaderProvider(
        "loaderProvider", [&] { return std::make_unique<Loader>(&loads); });
    ProviderScope scope;
    QStringList heard;
    auto subscription = scope.listen(loaderProvider, [&](const AsyncValue<QString>& next) {
      heard << next.valueOr(QStringLiteral("-"));
    });
    auto firstFuture = scope.future(loaderProvider);

    scope.invalidate(loaderProvider);
    QCOMPARE(loads.pending.size(), std::size_t(2));
    loads.pending.at(1).complete(QStringLiteral("new"));
    QTRY_COMPARE(scope.read(loaderProvider).valueOr({}), QStringLiteral("new"));
    loads.pending.at(0).complete(QStringLiteral("old"));

    // Whoever waited on the first load gets the newest answer, and the old one never shows.
    QCOMPARE(tavisor::waitFor(awaitFuture(firstFuture), 5s), QStringLiteral("new"));
    QCoreApplication::processEvents();
    QCOMPARE(scope.read(loaderProvider).value(), QStringLiteral("new"));
    QCOMPARE(heard, QStringList{"new"});
  }

  void asyncNotifierMayPublishBeforeItsBuildEnds() {
    Completer<QString> fresh;
    const AsyncNotifierProvider<CachedThenFresh> settingsProvider(
        "settingsProvider", [&] { return std::make_unique<CachedThenFresh>(&fresh); });
    ProviderScope scope;
    QStringList heard;
    auto subscription = scope.listen(settingsProvider, [&](const AsyncValue<QString>& next) {
      heard << next.valueOr(QStringLiteral("-"));
    });

    QCOMPARE(tavisor::waitFor(awaitFuture(scope.future(settingsProvider)), 5s),
             QStringLiteral("cached"));
    fresh.complete(QStringLiteral("fresh"));
    QTRY_COMPARE(scope.read(settingsProvider).valueOr({}), QStringLiteral("fresh"));
    QCOMPARE(heard, (QStringList{"cached", "fresh"}));
  }

  void asyncNotifierSetStateReplacesAndSettlesTheLoad() {
    Loads<QString> loads;
    const AsyncNotifierProvider<Loader> loaderProvider(
        "loaderProvider", [&] { return std::make_unique<Loader>(&loads); });
    ProviderScope scope;
    auto waiting = scope.future(loaderProvider);
    auto& loader = scope.notifier(loaderProvider);

    // Loading again by hand keeps the same load open for whoever already waits on it.
    loader.setState(AsyncValue<QString>::loading());
    loader.setState(AsyncValue<QString>::data(QStringLiteral("set by hand")));

    QCOMPARE(tavisor::waitFor(awaitFuture(waiting), 5s), QStringLiteral("set by hand"));
    QCOMPARE(loader.state().value(), QStringLiteral("set by hand"));
    // The build still running sets its own outcome when it ends.
    loads.pending.at(0).complete(QStringLiteral("built"));
    QTRY_COMPARE(loader.state().valueOr({}), QStringLiteral("built"));
  }

  void futureOfAFailedLoadRethrowsItsFailure() {
    Loads<int> loads;
    const FutureProvider<int> sizeProvider("sizeProvider", [&](Ref) { return loads.next(); });
    ProviderScope scope;
    auto waiting = scope.future(sizeProvider);
    loads.pending.at(0).completeError(TimeoutException(QStringLiteral("slow")));
    QVERIFY_THROWS_EXCEPTION(TimeoutException, tavisor::waitFor(awaitFuture(waiting), 5s));
    // Asked again after the failure, the future fails at once with the same failure.
    QVERIFY_THROWS_EXCEPTION(TimeoutException,
                             tavisor::waitFor(awaitFuture(scope.future(sizeProvider)), 5s));
  }

  void futureProviderReloadsWhenWhatItWatchesChanges() {
    class Source : public Notifier<int> {
     public:
      int build(Ref) override { return 1; }
    };
    const NotifierProvider<Source> sourceProvider("sourceProvider");
    const Provider<int> hundredsProvider("hundredsProvider",
                                         [&](Ref ref) { return ref.watch(sourceProvider) * 100; });
    Loads<int> gates;
    int builds = 0;
    // Depends on hundredsProvider only through a watch made after an await.
    const FutureProvider<int> sumProvider("sumProvider", [&](Ref ref) {
      ++builds;
      return addAfter(ref, gates.nextFuture(), &hundredsProvider);
    });
    ProviderScope scope;
    auto subscription = scope.listen(sumProvider, [](const AsyncValue<int>&) {});
    gates.pending.at(0).complete(5);
    QTRY_COMPARE(scope.read(sumProvider).valueOr(0), 105);

    scope.notifier(sourceProvider).setState(2);
    QCOMPARE(builds, 2);
    QVERIFY(scope.read(sumProvider).isReloading());
    QCOMPARE(scope.read(sumProvider).value(), 105);
    gates.pending.at(1).complete(7);
    QTRY_COMPARE(scope.read(sumProvider).valueOr(0), 207);
  }

  void overridesGiveAsyncDataAtOnce() {
    const FutureProvider<int> sizeProvider("sizeProvider");
    const StreamProvider<QString> userProvider("userProvider");
    ProviderScope scope(
        {sizeProvider.overrideWithValue(3), userProvider.overrideWithValue(QStringLiteral("ada"))});
    QCOMPARE(scope.read(sizeProvider).value(), 3);
    QCOMPARE(scope.read(userProvider).value(), QStringLiteral("ada"));
  }

  void streamProviderFollowsItsStream() {
    StreamController<int> ticks;
    int builds = 0;
    const StreamProvider<int> ticksProvider("ticksProvider", [&](Ref) {
      ++builds;
      return ticks.stream();
    });
    ProviderScope scope;

    QCOMPARE(describe(scope.read(ticksProvider)), QStringLiteral("loading"));
    QVERIFY(ticks.hasListener());
    ticks.add(1);
    QCOMPARE(describe(scope.read(ticksProvider)), QStringLiteral("data 1"));
    ticks.addError(std::make_exception_ptr(SocketException(QStringLiteral("drop"))));
    QCOMPARE(describe(scope.read(ticksProvider)), QStringLiteral("error SocketException"));
    QCOMPARE(scope.read(ticksProvider).value(), 1);
    ticks.add(2);
    QCOMPARE(describe(scope.read(ticksProvider)), QStringLiteral("data 2"));

    scope.invalidate(ticksProvider);
    QVERIFY(!ticks.hasListener());  // the old subscription ended with its state
    QVERIFY(scope.read(ticksProvider).isReloading());
    QCOMPARE(builds, 2);
    ticks.close();
    const auto ended = scope.read(ticksProvider);
    QVERIFY(ended.hasError());
    QCOMPARE(ended.value(), 2);
    QCOMPARE(typeNameOf(ended.error()), QStringLiteral("StateError"));
    QCOMPARE(messageOf(ended.error()), QStringLiteral("ticksProvider ended without a value"));
  }

  void streamProviderResubscribesWhenWhatItWatchesChanges() {
    class Choice : public Notifier<int> {
     public:
      int build(Ref) override { return 0; }
    };
    const NotifierProvider<Choice> choiceProvider("choiceProvider");
    StreamController<int> sources[2];
    const StreamProvider<int> feedProvider(
        "feedProvider", [&](Ref ref) { return sources[ref.watch(choiceProvider)].stream(); });
    ProviderScope scope;
    QList<int> heard;
    auto subscription = scope.listen(feedProvider, [&](const AsyncValue<int>& next) {
      if (next.hasValue() && !next.isLoading())
        heard << next.value();
    });
    sources[0].add(10);
    scope.notifier(choiceProvider).setState(1);
    QVERIFY(!sources[0].hasListener());
    QVERIFY(sources[1].hasListener());
    sources[0].add(11);
    sources[1].add(20);
    QCOMPARE(heard, (QList<int>{10, 20}));
  }

  void streamRepeatingTheSameValueNotifiesOnce() {
    StreamController<QString> users;
    const StreamProvider<QString> userProvider("userProvider", [&](Ref) { return users.stream(); });
    ProviderScope scope;
    QStringList heard;
    auto subscription = scope.listen(userProvider, [&](const AsyncValue<QString>& next) {
      heard << next.valueOr(QStringLiteral("-"));
    });
    users.add(QStringLiteral("ada"));
    users.add(QStringLiteral("ada"));
    users.add(QStringLiteral("bob"));
    QCOMPARE(heard, (QStringList{"ada", "bob"}));
  }

  void cycleClosedAfterAnAwaitFailsTheLoad() {
    Completer<int> gate;
    std::unique_ptr<Provider<int>> b;
    const FutureProvider<int> aProvider(
        "aProvider", [&](Ref ref) { return addAfter(ref, gate.future(), b.get()); });
    b = std::make_unique<Provider<int>>("bProvider",
                                        [&](Ref ref) { return ref.watch(aProvider).valueOr(0); });
    ProviderScope scope;
    auto subscription = scope.listen(*b, [](int) {});
    gate.complete(1);
    QTRY_VERIFY(scope.read(aProvider).hasError());
    const auto failed = scope.read(aProvider);
    QCOMPARE(messageOf(failed.error()),
             QStringLiteral("dependency cycle: aProvider -> bProvider -> aProvider"));
    QCOMPARE(scope.read(*b), 0);
  }

  void loadOutlivingItsScopeFindsItsRefUnmounted() {
    Completer<int> gate;
    bool sawUnmounted = false;
    const AsyncNotifierProvider<Careful> carefulProvider(
        "carefulProvider", [&] { return std::make_unique<Careful>(&gate, &sawUnmounted); });
    auto scope = std::make_unique<ProviderScope>();
    scope->read(carefulProvider);
    scope.reset();
    gate.complete(5);
    QTRY_VERIFY(sawUnmounted);
  }
};

QTEST_GUILESS_MAIN(AsyncProvidersTest)
#include "async_providers_test.moc"
