#pragma once

#include "async/failure.h"

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>

namespace tavisor {

namespace detail {

template <typename T>
struct WaitOutcome {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
};

template <typename T>
QCoro::Task<void> runInto(std::shared_ptr<WaitOutcome<T>> outcome, QCoro::Task<T> task) {
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(task);
      outcome->result = true;
    } else {
      outcome->result = co_await std::move(task);
    }
  } catch (...) {
    outcome->error = std::current_exception();
  }
  outcome->finished = true;
  outcome->loop.quit();
}

}  // namespace detail

// Runs a nested event loop until `task` ends and returns its value or rethrows its
// failure; past `limit` it throws a TimeoutException. For tests and tools only: the
// program itself never blocks on a task. (QCoro's own waitFor never returns when the
// task throws.) A task given up on runs on; what it leaves when it ends lives on the heap,
// not on this call's stack, which is gone by then.
template <typename T>
T waitFor(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  auto outcome = std::make_shared<detail::WaitOutcome<T>>();
  auto running = detail::runInto<T>(outcome, std::move(task));
  if (!outcome->finished) {
    QTimer::singleShot(limit, &outcome->loop, [loop = &outcome->loop] { loop->quit(); });
    outcome->loop.exec();
  }
  if (!outcome->finished) {
    throw TimeoutException(QStringLiteral("waitFor gave up"));
  }
  if (outcome->error)
    std::rethrow_exception(outcome->error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*outcome->result);
}

}  // namespace tavisor
