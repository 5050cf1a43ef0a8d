#pragma once

#include "services/step_timer.h"

#include <channels/method_channel.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <chrono>
#include <functional>
#include <map>

namespace tavisor {

// A StepTimer on a clock of its own: steps run only when the test moves the clock, at
// their due times in order, so paced work reads as exact virtual time.
class VirtualTimer {
 public:
  StepTimer timer() {
    return [this](std::chrono::milliseconds delay, std::function<void()> step) {
      steps_.emplace(now_ + delay, std::move(step));
    };
  }

  std::chrono::milliseconds now() const { return now_; }
  bool idle() const { return steps_.empty(); }

  // Runs the earliest step, moving the clock to its time; false when none waits.
  bool runNext() {
    if (steps_.empty())
      return false;
    auto first = steps_.begin();
    now_ = first->first;
    std::function<void()> step = std::move(first->second);
    steps_.erase(first);
    step();
    return true;
  }

 private:
  std::chrono::milliseconds now_{0};
  std::multimap<std::chrono::milliseconds, std::function<void()>> steps_;
};

// Makes a call and, while it waits, lets the event loop run and the virtual clock go on
// step by step; gives up (missing plug-in) after a few seconds of real time.
inline MethodResult callInVirtualTime(const MethodChannel& channel, const QString& method,
                                      const QCborValue& arguments, VirtualTimer& clock) {
  bool finished = false;
  MethodResult result;
  auto runner = [&]() -> QCoro::Task<void> {
    result = co_await channel.callMethod(method, arguments);
    finished = true;
  };
  auto running = runner();
  QElapsedTimer wall;
  wall.start();
  while (!finished && wall.elapsed() < 5000) {
    for (int i = 0; i < 5 && !finished; ++i)
      QCoreApplication::processEvents();
    if (!finished)
      clock.runNext();
  }
  return result;
}

}  // namespace tavisor
