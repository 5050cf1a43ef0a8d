#pragma once

#include "async/failure.h"

#include <qcoro/qcorotask.h>
#include <QEventLoop>
#include <QTimer>

#include <chrono>
#include <exception>
#include <optional>
#include <type_traits>

namespace tavisor {

// Runs a nested event loop until `task` ends and returns its value or rethrows its
// failure; past `limit` it throws a TimeoutException. For tests and tools only: the
// program itself never blocks on a task. (QCoro's own waitFor never returns when the
// task throws.)
template <typename T>
T waitFor(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::milliseconds(30000)) {
  QEventLoop loop;
  bool finished = false;
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
  auto runner = [&]() -> QCoro::Task<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(task);
        result = true;
      } else {
        result = co_await std::move(task);
      }
    } catch (...) {
      error = std::current_exception();
    }
    finished = true;
    loop.quit();
  };
  auto running = runner();
  if (!finished) {
    QTimer::singleShot(limit, &loop, [&] { loop.quit(); });
    loop.exec();
  }
  if (!finished) {
    throw TimeoutException(QStringLiteral("waitFor gave up"));
  }
  if (error)
    std::rethrow_exception(error);
  if constexpr (!std::is_void_v<T>)
    return std::move(*result);
}

}  // namespace tavisor
