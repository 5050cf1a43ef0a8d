#pragma once

#include "async/completer.h"

#include <qcoro/qcorotask.h>

#include <optional>
#include <utility>

namespace tavisor {

// Runs asynchronous steps one after another, in the order they asked: `co_await
// queue.turn()` waits until every earlier turn has ended and gives a handle whose end (its
// destruction) lets the next one start. The queue may die before its waiters: a turn only
// holds the shared completers, never the queue.
//
//   auto turn = co_await queue_.turn();
//   ... read, change and save without anyone else doing the same in between ...
class SerialQueue {
 public:
  class Turn {
   public:
    explicit Turn(Completer<void> done) : done_(std::move(done)) {}
    Turn(Turn&& other) noexcept : done_(std::exchange(other.done_, std::nullopt)) {}
    Turn& operator=(Turn&& other) noexcept {
      if (this != &other) {
        end();
        done_ = std::exchange(other.done_, std::nullopt);
      }
      return *this;
    }
    Turn(const Turn&) = delete;
    Turn& operator=(const Turn&) = delete;
    ~Turn() { end(); }

    // Lets the next turn start now rather than when this handle goes.
    void end() {
      if (done_)
        std::exchange(done_, std::nullopt)->complete();
    }

   private:
    std::optional<Completer<void>> done_;
  };

  SerialQueue() { tail_.complete(); }
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  QCoro::Task<Turn> turn() {
    // The queue is touched only before the first suspension.
    Completer<void> mine;
    Future<void> previous = tail_.future();
    tail_ = mine;
    co_await previous;
    co_return Turn(std::move(mine));
  }

 private:
  Completer<void> tail_;
};

}  // namespace tavisor
