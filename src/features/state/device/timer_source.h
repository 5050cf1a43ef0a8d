#pragma once

#include <async/completer.h>
#include <async/failure.h>
#include <async/subscription.h>
#include <async/timeout.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>

#include <chrono>
#include <functional>
#include <memory>

namespace tavisor {

// Where the dictation's timers come from: the cap, the re-binding, the done and message
// waits and the cleanup deadline. A timer lives as long as the handle it returns; dropping
// the handle stops it. Tests put a timeline of their own in its place.
class TimerSource {
 public:
  virtual ~TimerSource();

  // Calls `fire` once, `delay` from now.
  [[nodiscard]] virtual Subscription after(std::chrono::milliseconds delay,
                                           std::function<void()> fire) = 0;
  // Calls `fire` every `period`.
  [[nodiscard]] virtual Subscription every(std::chrono::milliseconds period,
                                           std::function<void()> fire) = 0;
};

// Over QTimer, on the event loop.
class QtTimerSource final : public TimerSource {
 public:
  Subscription after(std::chrono::milliseconds delay, std::function<void()> fire) override;
  Subscription every(std::chrono::milliseconds period, std::function<void()> fire) override;

  static std::shared_ptr<TimerSource> shared();
};

inline const Provider<std::shared_ptr<TimerSource>> timerSourceProvider(
    QStringLiteral("timerSourceProvider"), [](Ref) { return QtTimerSource::shared(); });

// Awaits `task` for at most `limit` of `timers`; past it, fails with a TimeoutException.
// The task runs on and its late outcome is dropped.
template <typename T>
QCoro::Task<T> withDeadline(QCoro::Task<T> task, TimerSource& timers,
                            std::chrono::milliseconds limit) {
  Completer<T> completer;
  detail::settle<T>(std::move(task), completer);
  Subscription timer;
  if (!completer.isCompleted()) {
    timer = timers.after(limit, [completer]() mutable {
      completer.completeError(TimeoutException(QStringLiteral("deadline passed")));
    });
  }
  co_return co_await completer.future();
}

}  // namespace tavisor
