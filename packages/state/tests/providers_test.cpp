/*
 * Pins down how providers behave inside a ProviderScope: building, caching, overriding, listening,
 * disposal and failure. A provider object is only a key with a recipe; the values belong to the
 * scope, so two scopes can hold different states for one provider. A changed notifier state makes
 * the providers that watch it stale: those with a listener are rebuilt at once, the others on
 * their next read. Tests count builds and log callbacks through captured references, so the
 * counters and logs are declared before the scope and outlive the disposers it runs when
 * destroyed.
 */
#include <async/unawaited.h>
#include <state/state.h>

#include <QtTest>

#include <map>
#include <memory>
#include <stdexcept>

using namespace tavisor;

namespace {

class Counter : public Notifier<int> {
 public:
  int build(Ref) override { return 0; }
  void increment() { setState(state() + 1); }
};

// A notifier that has no default and must be installed by an override.
class Clock : public Notifier<int> {
 public:
  // Keeps Clock abstract, so a NotifierProvider<Clock> given only a name has nothing it can
  // construct.
  int build(Ref) override = 0;
};

class FixedClock : public Clock {
 public:
  int build(Ref) override { return 1200; }
};

class Service {
 public:
  virtual ~Service() = default;
  virtual QString id() const = 0;
};

class RealService : public Service {
 public:
  QString id() const override { return QStringLiteral("real"); }
};

class FakeService : public Service {
 public:
  QString id() const override { return QStringLiteral("fake"); }
};

// Turns the outcome of a call into text for QCOMPARE. A StateError gives its bare message, another
// std::exception gets the "other: " prefix, and a normal return gives "no error", so neither a
// wrong type nor a missing throw can match an expected message.
QString messageOfCall(const std::function<void()>& call) {
  try {
    call();
  } catch (const StateError& error) {
    return error.message();
  } catch (const std::exception& other) {
    return QStringLiteral("other: ") + typeNameOf(other);
  }
  return QStringLiteral("no error");
}

}  // namespace

class ProvidersTest : public QObject {
  Q_OBJECT

 private slots:
  void watchedChangeRebuildsTheDependantAndReadDoesNot() {
    int watcherBuilds = 0;
    int readerBuilds = 0;
    const NotifierProvider<Counter> counterProvider("counterProvider");
    const Provider<int> watcherProvider("watcherProvider", [&](Ref ref) {
      ++watcherBuilds;
      return ref.watch(counterProvider) * 10;
    });
    const Provider<int> readerProvider("readerProvider", [&](Ref ref) {
      ++readerBuilds;
      // read() takes the value without recording a dependency, so this provider keeps its first
      // result, 0, however often the counter moves.
      return ref.read(counterProvider) * 10;
    });
    ProviderScope scope;

    QCOMPARE(scope.read(watcherProvider), 0);
    QCOMPARE(scope.read(readerProvider), 0);
    scope.notifier(counterProvider).increment();
    scope.notifier(counterProvider).increment();

    QCOMPARE(scope.read(watcherProvider), 20);
    QCOMPARE(watcherBuilds, 2);  // stale after the first change, rebuilt once on the read
    QCOMPARE(scope.read(readerProvider), 0);
    QCOMPARE(readerBuilds, 1);
  }

  void listenedDependantRebuildsAtOnceAndOnlyWhenItsInputChanged() {
    int parityBuilds = 0;
    const NotifierProvider<Counter> counterProvider("counterProvider");
    const Provider<bool> evenProvider("evenProvider", [&](Ref ref) {
      ++parityBuilds;
      return ref.watch(counterProvider) % 2 == 0;
    });
    int labelBuilds = 0;
    const Provider<QString> labelProvider("labelProvider", [&](Ref ref) {
      ++labelBuilds;
      return ref.watch(evenProvider) ? QStringLiteral("even") : QStringLiteral("odd");
    });
    ProviderScope scope;
    QStringList heard;
    // Listening builds the label once, from counter 0 to "even", but that first value is not
    // passed to the callback; only later changes are.
    auto subscription = scope.listen(labelProvider, [&](const QString& next) { heard << next; });

    auto& counter = scope.notifier(counterProvider);
    counter.increment();  // 1: odd
    counter.setState(3);  // still odd: the label is not rebuilt
    counter.setState(4);  // even

    QCOMPARE(heard, (QStringList{"odd", "even"}));
    // The parity is built for 0, 1, 3 and 4. The label is built for the first even, for odd and
    // for the last even, but not for 3, because the parity stayed false.
    QCOMPARE(parityBuilds, 4);
    QCOMPARE(labelBuilds, 3);
  }

  void diamondRebuildsEachDependantOnce() {
    int sumBuilds = 0;
    const NotifierProvider<Counter> rootProvider("rootProvider");
    const Provider<int> leftProvider("leftProvider",
                                     [&](Ref ref) { return ref.watch(rootProvider) + 1; });
    const Provider<int> rightProvider("rightProvider",
                                      [&](Ref ref) { return ref.watch(rootProvider) * 2; });
    const Provider<int> sumProvider("sumProvider", [&](Ref ref) {
      ++sumBuilds;
      return ref.watch(leftProvider) + ref.watch(rightProvider) + ref.watch(rootProvider);
    });
    ProviderScope scope;
    QList<int> heard;
    auto subscription = scope.listen(sumProvider, [&](int next) { heard << next; });

    // At 0 the sum is 1 + 0 + 0 = 1. After this call all three inputs must be up to date before
    // the sum is rebuilt; a rebuild with only the left side renewed would give 6 + 0 + 5 = 11 and
    // put a second entry in heard.
    scope.notifier(rootProvider).setState(5);

    QCOMPARE(heard, QList<int>{6 + 10 + 5});
    QCOMPARE(sumBuilds, 2);
  }

  void settingAnEqualStateNotifiesNobody() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    int dependantBuilds = 0;
    const Provider<int> dependantProvider("dependantProvider", [&](Ref ref) {
      ++dependantBuilds;
      return ref.watch(counterProvider);
    });
    ProviderScope scope;
    int heard = 0;
    auto subscription = scope.listen(counterProvider, [&](int) { ++heard; });
    scope.read(dependantProvider);

    // build() already returned 0, so this is no change: the listener stays silent and the
    // dependant is not made stale, which lets the next read return the cached value.
    scope.notifier(counterProvider).setState(0);
    scope.read(dependantProvider);

    QCOMPARE(heard, 0);
    QCOMPARE(dependantBuilds, 1);
  }

  void overrideBeatsDefault() {
    const Provider<QString> greetingProvider("greetingProvider",
                                             [](Ref) { return QStringLiteral("default"); });
    const Provider<int> lengthProvider(
        "lengthProvider", [&](Ref ref) { return int(ref.watch(greetingProvider).size()); });
    const Provider<std::shared_ptr<Service>> serviceProvider(
        "serviceProvider",
        [](Ref) -> std::shared_ptr<Service> { return std::make_shared<RealService>(); });
    const NotifierProvider<Counter> counterProvider("counterProvider");

    // Only build() differs, so increment() is inherited and the overridden scope goes from 7 to 8
    // while the plain one stays at 0.
    class StartsAtSeven : public Counter {
     public:
      int build(Ref) override { return 7; }
    };

    ProviderScope plain;
    ProviderScope overridden({
        greetingProvider.overrideWithValue(QStringLiteral("overridden")),
        serviceProvider.overrideWith(
            [](Ref) -> std::shared_ptr<Service> { return std::make_shared<FakeService>(); }),
        counterProvider.overrideWith([] { return std::make_unique<StartsAtSeven>(); }),
    });

    QCOMPARE(plain.read(greetingProvider), QStringLiteral("default"));
    QCOMPARE(overridden.read(greetingProvider), QStringLiteral("overridden"));
    // A default that depends on an overridden provider sees the override.
    QCOMPARE(overridden.read(lengthProvider), 10);
    QCOMPARE(plain.read(serviceProvider)->id(), QStringLiteral("real"));
    QCOMPARE(overridden.read(serviceProvider)->id(), QStringLiteral("fake"));
    QCOMPARE(plain.read(counterProvider), 0);
    QCOMPARE(overridden.read(counterProvider), 7);
    overridden.notifier(counterProvider).increment();
    QCOMPARE(overridden.read(counterProvider), 8);
  }

  // Each row's value is the key that cases.at() looks up in the test below, so a new row needs an
  // entry with the same key there; an unknown key makes at() throw std::out_of_range.
  void providerWithoutDefaultMustBeOverridden_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("value") << "value";
    QTest::newRow("notifier without default constructor") << "notifier";
    QTest::newRow("future") << "future";
    QTest::newRow("stream") << "stream";
    QTest::newRow("dependant sees the same failure") << "dependant";
    QTest::newRow("listen") << "listen";
  }
  void providerWithoutDefaultMustBeOverridden() {
    QFETCH(QString, kind);
    const Provider<Service*> preferencesProvider("preferencesProvider");
    const NotifierProvider<Clock> clockProvider("clockProvider");
    const FutureProvider<int> sizeProvider("sizeProvider");
    const StreamProvider<int> ticksProvider("ticksProvider");
    // watch() throws before ->id() is reached, so no pointer is dereferenced. The error passes
    // through this build unchanged and names preferencesProvider, the provider that lacks a
    // default, not the one that was read.
    const Provider<QString> dependantProvider(
        "dependantProvider", [&](Ref ref) { return ref.watch(preferencesProvider)->id(); });
    ProviderScope scope;

    const std::map<QString, std::pair<std::function<void()>, QString>> cases = {
        {"value", {[&] { scope.read(preferencesProvider); }, "preferencesProvider"}},
        {"notifier", {[&] { scope.notifier(clockProvider); }, "clockProvider"}},
        {"future", {[&] { scope.read(sizeProvider); }, "sizeProvider"}},
        {"stream", {[&] { scope.future(ticksProvider); }, "ticksProvider"}},
        {"dependant", {[&] { scope.read(dependantProvider); }, "preferencesProvider"}},
        {"listen",
         {[&] { auto s = scope.listen(preferencesProvider, [](Service*) {}); },
          "preferencesProvider"}},
    };
    const auto& [call, name] = cases.at(kind);
    QCOMPARE(messageOfCall(call), name + QStringLiteral(" must be overridden"));
    // Every read fails again; nothing was cached as if it had worked.
    QCOMPARE(messageOfCall(call), name + QStringLiteral(" must be overridden"));
  }

  void overriddenNotifierWithoutDefaultWorks() {
    const NotifierProvider<Clock> clockProvider("clockProvider");
    ProviderScope scope(
        {clockProvider.overrideWith([] { return std::make_unique<FixedClock>(); })});
    QCOMPARE(scope.read(clockProvider), 1200);
  }

  void overridingOneProviderTwiceIsRejected() {
    const Provider<int> numberProvider("numberProvider", [](Ref) { return 1; });
    // The constructor itself throws, so no scope comes into being and neither 2 nor 3 is picked as
    // the winner.
    QVERIFY_THROWS_EXCEPTION(ArgumentError, ProviderScope({numberProvider.overrideWithValue(2),
                                                           numberProvider.overrideWithValue(3)}));
  }

  void listenFiresOnChangesAndOptionallyAtOnce_data() {
    QTest::addColumn<bool>("fireImmediately");
    QTest::addColumn<QStringList>("expected");
    QTest::newRow("later changes only") << false << QStringList{"0->1", "1->2"};
    QTest::newRow("fires at once") << true << QStringList{"none->0", "0->1", "1->2"};
  }
  void listenFiresOnChangesAndOptionallyAtOnce() {
    QFETCH(bool, fireImmediately);
    QFETCH(QStringList, expected);
    const NotifierProvider<Counter> counterProvider("counterProvider");
    ProviderScope scope;
    QStringList heard;
    auto subscription = scope.listen(
        counterProvider,
        [&](const std::optional<int>& previous, int next) {
          heard << (previous ? QString::number(*previous) : QStringLiteral("none")) +
                       QStringLiteral("->") + QString::number(next);
        },
        fireImmediately);
    scope.notifier(counterProvider).increment();
    scope.notifier(counterProvider).increment();
    // After cancel() the third increment, from 2 to 3, must leave no trace, so both rows end with
    // "1->2".
    subscription.cancel();
    scope.notifier(counterProvider).increment();
    QCOMPARE(heard, expected);
  }

  void subscriptionEndsWithItsOwner() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    ProviderScope scope;
    int heardByHandle = 0;
    int heardByOwnerListen = 0;
    auto owner = std::make_unique<QObject>();
    // The handle returned by listen() is a temporary here, and bindTo() makes the listening last
    // as long as owner instead. The first increment is therefore heard, and the one after
    // owner.reset() is not.
    scope.listen(counterProvider, [&](int) { ++heardByHandle; }).bindTo(owner.get());
    scope.listen(owner.get(), counterProvider, [&](int) { ++heardByOwnerListen; });

    scope.notifier(counterProvider).increment();
    owner.reset();
    scope.notifier(counterProvider).increment();

    QCOMPARE(heardByHandle, 1);
    QCOMPARE(heardByOwnerListen, 1);
  }

  void refListenEndsWhenTheListeningStateIsThrownAway() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    QList<int> heard;
    int builds = 0;
    const Provider<int> echoProvider("echoProvider", [&](Ref ref) {
      const int build = ++builds;
      // The heard number carries both the build and the counter value: 101 is build 1 hearing 1,
      // and 203 is build 2 hearing 3. The build number is captured by value because builds moves
      // on with the next build.
      ref.listen(counterProvider, [&heard, build](int next) { heard << build * 100 + next; });
      return build;
    });
    ProviderScope scope;
    scope.read(echoProvider);
    scope.notifier(counterProvider).increment();  // heard by build 1
    // Ends the listener that build 1 registered. Nothing listens to echoProvider, so build 2 waits
    // for the next read and the counter's step to 2 goes unheard.
    scope.invalidate(echoProvider);
    scope.notifier(counterProvider).increment();  // nobody: build 1 is gone, build 2 not made
    scope.read(echoProvider);
    scope.notifier(counterProvider).increment();  // heard by build 2 only

    QCOMPARE(heard, (QList<int>{101, 203}));
  }

  void listenersMayCancelThemselvesAndOthersWhileBeingNotified() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    ProviderScope scope;
    QStringList heard;
    // Declared empty before the callbacks so that these can capture them by reference and cancel a
    // subscription that is assigned later.
    Subscription first, second, third;
    first = scope.listen(counterProvider, [&](int v) {
      heard << QStringLiteral("first %1").arg(v);
      first.cancel();
    });
    second = scope.listen(counterProvider, [&](int v) {
      heard << QStringLiteral("second %1").arg(v);
      // Third is cancelled during the round in which it was still due to be called, and it must
      // then be skipped at once: "third 1" does not appear. In the next round second is the only
      // one left.
      third.cancel();
    });
    third =
        scope.listen(counterProvider, [&](int v) { heard << QStringLiteral("third %1").arg(v); });

    scope.notifier(counterProvider).increment();
    scope.notifier(counterProvider).increment();

    QCOMPARE(heard, (QStringList{"first 1", "second 1", "second 2"}));
  }

  void aChangeMadeByAListenerReachesEveryListenerInOrder() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    ProviderScope scope;
    QStringList heard;
    auto record = [&](const QString& who) {
      return [&heard, who](const std::optional<int>& previous, int next) {
        // A missing previous value would show up as -1, so the expected "0->1" also proves that
        // the old state was passed on.
        heard << QStringLiteral("%1 %2->%3").arg(who).arg(previous.value_or(-1)).arg(next);
      };
    };
    auto bumper = scope.listen(counterProvider, [&](int next) {
      // Being first in line, this listener sets 2 while a and b have not yet heard about 1. They
      // must still hear 0->1 before 1->2, so the inner change may not overtake the round in
      // progress. The test for 1 also stops the listener from reacting to its own change.
      if (next == 1)
        scope.notifier(counterProvider).setState(2);
    });
    auto a = scope.listen(counterProvider, record("a"));
    auto b = scope.listen(counterProvider, record("b"));

    scope.notifier(counterProvider).increment();

    QCOMPARE(heard, (QStringList{"a 0->1", "b 0->1", "a 1->2", "b 1->2"}));
  }

  void invalidateDisposesInReverseOrderBeforeTheRebuild() {
    QStringList log;
    int builds = 0;
    const Provider<int> resourceProvider("resourceProvider", [&](Ref ref) {
      const int build = ++builds;
      log << QStringLiteral("build %1").arg(build);
      // Registered first and so released last: the timer stops before the socket closes. The build
      // number is captured by value so that each closure logs the build it belongs to.
      ref.onDispose([&log, build] { log << QStringLiteral("close socket %1").arg(build); });
      ref.onDispose([&log, build] { log << QStringLiteral("stop timer %1").arg(build); });
      return build;
    });
    ProviderScope scope;
    QCOMPARE(scope.read(resourceProvider), 1);

    // Disposal happens inside this call, but the rebuild does not: nobody listens, so "build 2" is
    // logged only when the provider is read again.
    scope.invalidate(resourceProvider);
    QCOMPARE(log, (QStringList{"build 1", "stop timer 1", "close socket 1"}));
    QCOMPARE(scope.read(resourceProvider), 2);
    QCOMPARE(log.last(), QStringLiteral("build 2"));
  }

  void dependencyChangeDisposesTheDependant() {
    QStringList log;
    const NotifierProvider<Counter> counterProvider("counterProvider");
    const Provider<int> viewProvider("viewProvider", [&](Ref ref) {
      const int value = ref.watch(counterProvider);
      ref.onDispose([&log, value] { log << QStringLiteral("dispose %1").arg(value); });
      return value;
    });
    ProviderScope scope;
    scope.read(viewProvider);
    // There is no listener and no later read, yet the disposer must already have run. The change
    // itself throws the old view away, with the value 0 it was built from.
    scope.notifier(counterProvider).increment();
    QCOMPARE(log, QStringList{"dispose 0"});
  }

  void destroyingTheScopeDisposesDependantsFirst() {
    QStringList log;
    const Provider<int> baseProvider("baseProvider", [&](Ref ref) {
      ref.onDispose([&] { log << "base"; });
      return 1;
    });
    const Provider<int> middleProvider("middleProvider", [&](Ref ref) {
      ref.onDispose([&] { log << "middle"; });
      // The disposer is registered before the dependency is watched, so the expected order follows
      // from who depends on whom: a dependant is released while what it was built from still
      // exists.
      return ref.watch(baseProvider) + 1;
    });
    const Provider<int> topProvider("topProvider", [&](Ref ref) {
      ref.onDispose([&] { log << "top"; });
      return ref.watch(middleProvider) + 1;
    });
    {
      // The inner block destroys the scope before log is compared; the providers and log sit
      // outside it because the disposers still use them at that point.
      ProviderScope scope;
      QCOMPARE(scope.read(topProvider), 3);
    }
    QCOMPARE(log, (QStringList{"top", "middle", "base"}));
  }

  void aDependencyCycleIsAnErrorNotAHang_data() {
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("expected");
    QTest::newRow("two providers") << "a"
                                   << "dependency cycle: aProvider -> bProvider -> aProvider";
    QTest::newRow("entered from the middle")
        << "b"
        << "dependency cycle: bProvider -> aProvider -> bProvider";
    QTest::newRow("itself") << "self"
                            << "dependency cycle: selfProvider -> selfProvider";
  }
  void aDependencyCycleIsAnErrorNotAHang() {
    QFETCH(QString, start);
    QFETCH(QString, expected);
    // Both are declared before either is defined, as globals in separate files would be.
    std::unique_ptr<Provider<int>> a, b;
    // b is still null here. The lambda captures the pointer by reference and dereferences it only
    // when a build runs, by which time both are set.
    a = std::make_unique<Provider<int>>("aProvider", [&](Ref ref) { return ref.watch(*b) + 1; });
    b = std::make_unique<Provider<int>>("bProvider", [&](Ref ref) { return ref.watch(*a) + 1; });
    std::unique_ptr<Provider<int>> self;
    self =
        std::make_unique<Provider<int>>("selfProvider", [&](Ref ref) { return ref.read(*self); });
    ProviderScope scope;
    // The reported path begins and ends with the provider that was read first, so one cycle gives
    // a different message for "a" and for "b".
    const auto& entry = start == "a" ? *a : start == "b" ? *b : *self;
    QCOMPARE(messageOfCall([&] { scope.read(entry); }), expected);
  }

  void aFailingBuildRethrowsOnReadAndTellsListeners() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    const Provider<int> checkedProvider("checkedProvider", [&](Ref ref) {
      // The watch comes before the throw, so even a failed build depends on the counter, and the
      // step to 2 can bring the provider back to a value.
      const int value = ref.watch(counterProvider);
      if (value == 1)
        throw FormatException(QStringLiteral("odd input"));
      return value;
    });
    ProviderScope scope;
    QStringList heard;
    auto subscription = scope.listen(
        checkedProvider, [&](int next) { heard << QString::number(next); }, false,
        [&](std::exception_ptr error) { heard << typeNameOf(error); });

    // The listener makes this rebuild at once, and the failure goes to the error callback, not to
    // the caller of increment(). The read that follows rethrows it without telling the listener
    // again, so heard holds one FormatException.
    scope.notifier(counterProvider).increment();
    QVERIFY_THROWS_EXCEPTION(FormatException, scope.read(checkedProvider));
    scope.notifier(counterProvider).increment();

    QCOMPARE(scope.read(checkedProvider), 2);
    QCOMPARE(heard, (QStringList{"FormatException", "2"}));
  }

  void notifierLivesAcrossRebuildsAndRebuildsOnWatchedChange() {
    class Scaled : public Notifier<int> {
     public:
      explicit Scaled(const NotifierProvider<Counter>& factor) : factor_(factor) {}
      int build(Ref ref) override {
        ++builds;
        return ref.watch(factor_) * 10;
      }
      void bump() { setState(state() + 1); }
      int builds = 0;

     private:
      // Held by reference, so the provider must outlive the notifier; factorProvider is declared
      // ahead of the scope that keeps the notifier.
      const NotifierProvider<Counter>& factor_;
    };
    const NotifierProvider<Counter> factorProvider("factorProvider");
    // Scaled has no default constructor, so the provider is given a factory. It captures
    // factorProvider by reference and runs when the scope first needs the notifier.
    const NotifierProvider<Scaled> scaledProvider(
        "scaledProvider", [&] { return std::make_unique<Scaled>(factorProvider); });
    ProviderScope scope;
    scope.notifier(factorProvider).setState(1);
    auto& scaled = scope.notifier(scaledProvider);
    QCOMPARE(scope.read(scaledProvider), 10);

    scaled.bump();
    QCOMPARE(scope.read(scaledProvider), 11);
    // The state goes from 10 through bump() to 11, and now to 2 * 10 = 20: the bump is lost. The
    // notifier object itself is kept, so the reference in scaled stays valid and its own builds
    // field reaches 2.
    scope.notifier(factorProvider).setState(2);

    // The build ran again and its result replaced the state the notifier had set.
    QCOMPARE(scaled.state(), 20);
    QCOMPARE(&scope.notifier(scaledProvider), &scaled);
    QCOMPARE(scaled.builds, 2);
  }

  void refIsNoLongerMountedOnceItsStateIsThrownAway() {
    std::optional<Ref> kept;
    const Provider<int> holderProvider("holderProvider", [&](Ref ref) {
      // Keeps a copy of the Ref beyond its build. Each build stores a new one, which is why kept
      // is mounted again after the later read: it then belongs to the second build.
      kept = ref;
      return 1;
    });
    const Provider<int> otherProvider("otherProvider", [](Ref) { return 2; });
    QStringList log;
    {
      ProviderScope scope;
      scope.read(holderProvider);
      QVERIFY(kept->mounted());
      QCOMPARE(kept->read(otherProvider), 2);
      scope.invalidate(holderProvider);
      QVERIFY(!kept->mounted());
      QVERIFY_THROWS_EXCEPTION(StateError, kept->read(otherProvider));
      // A resource registered too late is released at once rather than leaked.
      kept->onDispose([&] { log << "released"; });
      QCOMPARE(log, QStringList{"released"});
      scope.read(holderProvider);
      QVERIFY(kept->mounted());
    }
    // Destroying the scope ends the second build as well, so the Ref must report this and refuse
    // to watch, without touching the scope that is gone.
    QVERIFY(!kept->mounted());
    QVERIFY_THROWS_EXCEPTION(StateError, kept->watch(otherProvider));
    kept->invalidateSelf();  // harmless once the scope is gone
  }

  void invalidatingItselfDuringItsBuildRebuildsOnALaterTurn() {
    int builds = 0;
    const Provider<int> restlessProvider("restlessProvider", [&](Ref ref) {
      // Only the first build invalidates itself; without this condition every rebuild would ask
      // for another.
      ++builds;
      if (builds == 1)
        ref.invalidateSelf();
      return builds;
    });
    ProviderScope scope;
    QList<int> heard;
    auto subscription = scope.listen(restlessProvider, [&](int next) { heard << next; });
    // The request made during the build is not carried out inside listen(), so the count is still
    // 1 here. QTRY_COMPARE then runs the event loop until the second build delivers 2; the first
    // value, 1, is not heard.
    QCOMPARE(builds, 1);
    QTRY_COMPARE(heard, QList<int>{2});
    QCOMPARE(builds, 2);
  }

  void aThrowingListenerDoesNotStopTheOthers() {
    const NotifierProvider<Counter> counterProvider("counterProvider");
    ProviderScope scope;
    QString reported;
    // The handler is installed through a free function, not on the scope, and captures the local
    // variable reported. It therefore has to be cleared before the test returns.
    setUnawaitedFailureHandler([&](const QString& tag, std::exception_ptr error) {
      reported = tag + QStringLiteral(" ") + typeNameOf(error);
    });
    int heard = 0;
    // Registered ahead of the counting listener, so heard can only reach 1 if the round goes on
    // after the throw. The exception does not reach increment() either; it goes to the handler
    // with the tag "state".
    auto thrower = scope.listen(counterProvider, [](int) { throw std::runtime_error("bad"); });
    auto other = scope.listen(counterProvider, [&](int) { ++heard; });
    scope.notifier(counterProvider).increment();
    setUnawaitedFailureHandler({});
    QCOMPARE(heard, 1);
    QCOMPARE(reported, QStringLiteral("state runtime_error"));
  }
};

// No widgets are used here, so a QCoreApplication is enough; it still supplies the event loop that
// the self-invalidation test waits on.
QTEST_GUILESS_MAIN(ProvidersTest)
#include "providers_test.moc"
