#pragma once

#include <chrono>
#include <functional>
#include <memory>

namespace tavisor {

// A running timer; dropping it cancels it.
class TimerHandle {
 public:
  virtual ~TimerHandle() = default;
};

// Starts timers on the event loop; tests put a clock of their own behind it.
class TimerSource {
 public:
  virtual ~TimerSource() = default;

  // Calls `fire` after `interval`, and again every `interval` when `repeating`, until the
  // handle is dropped.
  virtual std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                             std::function<void()> fire) = 0;

  // Qt's precise timers.
  static std::shared_ptr<TimerSource> system();
};

}  // namespace tavisor
