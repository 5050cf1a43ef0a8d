#include "async/later.h"

#include "async/failure.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace tavisor {

namespace detail {

namespace {

// A last turn gives up after this many rounds, so coroutines that keep posting for ever
// cannot keep the program from ending; and a loop takes this many last turns at most.
constexpr int kLastTurnRounds = 1000;
constexpr int kLastTurns = 16;

void lastTurn();

}  // namespace

class Loop {
 public:
  struct Item {
    std::function<void()> work;
    bool taken = false;
  };

  std::mutex mutex;
  // In posting order; the front is dropped as it is taken.
  std::deque<std::shared_ptr<Item>> queued;
  std::vector<Parking*> parked;
  // The last turn of this module's own copy of the code, which drains this loop.
  void (*drain)() = nullptr;
  bool booked = false;
  int lastTurnsLeft = kLastTurns;

  // With the mutex held: the application's destructor runs the last turn. A loop that is
  // used again during a last turn (another module's waiters posting to it) is booked again
  // and drained in the next pass of the application's post routines.
  void book() {
    if (booked || lastTurnsLeft == 0 || !QCoreApplication::instance())
      return;
    booked = true;
    qAddPostRoutine(drain);
  }

  // Whether `item` was still to run; it runs once, whichever of the posted event and the
  // last turn comes first.
  bool take(Item& item) {
    const std::lock_guard lock(mutex);
    if (item.taken)
      return false;
    item.taken = true;
    while (!queued.empty() && queued.front()->taken)
      queued.pop_front();
    return true;
  }

  void runLastTurn() {
    {
      const std::lock_guard lock(mutex);
      booked = false;
      --lastTurnsLeft;
    }
    for (int round = 0; round < kLastTurnRounds; ++round) {
      std::deque<std::shared_ptr<Item>> batch;
      std::vector<Parking*> waiting;
      {
        const std::lock_guard lock(mutex);
        batch.swap(queued);
        for (auto& item : batch) {
          if (item->taken) {
            item = nullptr;
          } else {
            item->taken = true;
          }
        }
        if (batch.empty())
          waiting.swap(parked);
      }
      bool ran = false;
      for (auto& item : batch) {
        if (item) {
          ran = true;
          std::exchange(item->work, {})();
        }
      }
      if (ran)
        continue;
      if (waiting.empty())
        return;
      // Waking only posts, so every one of them is still there while this goes round.
      const auto why =
          std::make_exception_ptr(AbandonedException(QStringLiteral("the application quit")));
      for (Parking* parking : waiting)
        parking->abandon(why);
    }
  }
};

namespace {

void lastTurn() {
  currentLoop().runLastTurn();
}

}  // namespace

Loop& currentLoop() {
  // Never destroyed: static objects may still post while they go.
  static Loop* const loop = [] {
    auto* made = new Loop;
    made->drain = lastTurn;
    return made;
  }();
  return *loop;
}

void post(Loop& loop, std::function<void()> work) {
  auto item = std::make_shared<Loop::Item>();
  item->work = std::move(work);
  {
    const std::lock_guard lock(loop.mutex);
    loop.queued.push_back(item);
    loop.book();
  }
  if (auto* app = QCoreApplication::instance()) {
    QMetaObject::invokeMethod(
        app,
        [&loop, item] {
          if (loop.take(*item))
            std::exchange(item->work, {})();
        },
        Qt::QueuedConnection);
  }
}

void park(Loop& loop, Parking* parking) {
  const std::lock_guard lock(loop.mutex);
  loop.parked.push_back(parking);
  loop.book();
}

void unpark(Loop& loop, Parking* parking) {
  const std::lock_guard lock(loop.mutex);
  std::erase(loop.parked, parking);
}

}  // namespace detail

void runLater(std::function<void()> work) {
  detail::post(detail::currentLoop(), std::move(work));
}

}  // namespace tavisor
