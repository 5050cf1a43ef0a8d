/*
 * Checks how a Consumer ties a widget or other QObject to a ProviderScope, and what still works
 * when the widget, the owner or the scope goes first. An increment of the counter makes
 * labelProvider stale, and the label's refresh() runs later from the event loop, so the widget
 * tests turn that loop before comparing. Counter values live in the scope each test creates, while
 * labelBuilds is shared by all tests and zeroed by init().
 */
#include <state/state.h>

#include <QLabel>
#include <QPointer>
#include <QtTest>

#include <memory>

using namespace tavisor;

namespace {

class Counter : public Notifier<int> {
 public:
  int build(Ref) override { return 0; }
  void increment() { setState(state() + 1); }
};

const NotifierProvider<Counter> counterProvider("counterProvider");

int labelBuilds = 0;
const Provider<QString> labelProvider("labelProvider", [](Ref ref) {
  ++labelBuilds;
  return QStringLiteral("count %1").arg(ref.watch(counterProvider));
});

// A widget that shows a provider and rebuilds itself when it changes.
class CountLabel : public QLabel {
 public:
  CountLabel(ProviderScope& scope, int* rebuilds) : rebuilds_(rebuilds) {
    consumer_ = new Consumer(this, scope, [this] { refresh(); });
    // The callback runs only on a later change, so the first refresh() is made by hand; it also
    // sets up the watch and counts as rebuild 1.
    refresh();
  }
  void refresh() {
    ++*rebuilds_;
    setText(consumer_->watch(labelProvider));
  }
  Consumer* consumer() const { return consumer_; }

 private:
  Consumer* consumer_;
  int* rebuilds_;
};

}  // namespace

class ConsumerTest : public QObject {
  Q_OBJECT

 private slots:
  void init() { labelBuilds = 0; }

  void widgetRebuildsOnceForChangesInOneTurn() {
    ProviderScope scope;
    int rebuilds = 0;
    CountLabel label(scope, &rebuilds);
    QCOMPARE(label.text(), QStringLiteral("count 0"));

    scope.notifier(counterProvider).increment();
    // Both increments come before the event loop runs, so they share one queued refresh() that
    // reads 2.
    scope.notifier(counterProvider).increment();

    QTRY_COMPARE(label.text(), QStringLiteral("count 2"));
    // Gives a surplus refresh() the chance to run and be counted.
    QCoreApplication::processEvents();
    QCOMPARE(rebuilds, 2);
  }

  void watchingEndsWithTheWidget() {
    ProviderScope scope;
    int rebuilds = 0;
    auto* label = new CountLabel(scope, &rebuilds);
    scope.notifier(counterProvider).increment();  // a rebuild is queued ...
    delete label;                                 // ... and the widget goes first
    QCoreApplication::processEvents();
    QCOMPARE(rebuilds, 1);

    // Nothing listens to the label any more, so a change no longer rebuilds it eagerly.
    const int buildsBefore = labelBuilds;
    scope.notifier(counterProvider).increment();
    QCOMPARE(labelBuilds, buildsBefore);
    QCOMPARE(scope.read(labelProvider), QStringLiteral("count 2"));
  }

  void listenEndsWithTheOwner() {
    ProviderScope scope;
    QList<int> heard;
    auto owner = std::make_unique<QObject>();
    auto* consumer = new Consumer(owner.get(), scope, {});
    // With true the current 0 is heard at once, then 1; the step to 2 comes after the owner is
    // gone.
    consumer->listen(
        counterProvider, [&](int next) { heard << next; }, true);
    scope.notifier(counterProvider).increment();
    owner.reset();
    scope.notifier(counterProvider).increment();
    QCOMPARE(heard, (QList<int>{0, 1}));
  }

  void widgetOutlivingItsScopeFailsCleanly() {
    int rebuilds = 0;
    auto scope = std::make_unique<ProviderScope>();
    CountLabel label(*scope, &rebuilds);
    scope->notifier(counterProvider).increment();
    scope.reset();
    QCoreApplication::processEvents();  // the rebuild queued before the scope went is dropped
    QCOMPARE(rebuilds, 1);
    QCOMPARE(label.text(), QStringLiteral("count 0"));
    QVERIFY_THROWS_EXCEPTION(StateError, label.consumer()->watch(labelProvider));
    QVERIFY_THROWS_EXCEPTION(StateError, label.consumer()->scope());
  }
};

QTEST_MAIN(ConsumerTest)
#include "consumer_test.moc"
