#pragma once

#include "async/completer.h"
#include "async/failure.h"

#include <qcoro/qcorotask.h>
#include <QTimer>

#include <chrono>

namespace tavisor {

namespace detail {

template <typename T>
QCoro::Task<void> settle(QCoro::Task<T> task, Completer<T> completer) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      completer.complete();
    } else {
      completer.complete(co_await std::move(task));
    }
  } catch (...) {
    completer.completeError(std::current_exception());
  }
}

}  // namespace detail

// Awaits `task` for at most `limit`; past it, fails with a TimeoutException. The task
// itself cannot be stopped and runs on, its late result ignored: code that must not act
// late checks its own generation after the await.
template <typename T>
QCoro::Task<T> withTimeout(QCoro::Task<T> task, std::chrono::milliseconds limit,
                           QString what = {}) {
  Completer<T> completer;
  detail::settle<T>(std::move(task), completer);
  QTimer timer;
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, [completer, what]() mutable {
    completer.completeError(TimeoutException(what.isEmpty() ? QStringLiteral("timed out") : what));
  });
  if (!completer.isCompleted())
    timer.start(limit);
  co_return co_await completer.future();
}

}  // namespace tavisor
