#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <exception>
#include <functional>

namespace tavisor {

// Receives the failure of a task nobody awaited: the tag of the area that started it
// and the failure itself. The application installs one that writes its own log line.
using UnawaitedFailureHandler = std::function<void(const QString& tag, std::exception_ptr error)>;

// Installs the handler; an empty one restores the default, a warning on stderr that
// names the failure's type.
void setUnawaitedFailureHandler(UnawaitedFailureHandler handler);

void reportUnawaitedFailure(const QString& tag, std::exception_ptr error);

namespace detail {
template <typename T>
QCoro::Task<void> guard(QCoro::Task<T> task, QString tag) {
  try {
    co_await std::move(task);
  } catch (...) {
    reportUnawaitedFailure(tag, std::current_exception());
  }
}
}  // namespace detail

// Starts `task` without awaiting it: whatever it throws is reported, never lost and
// never left to reach the event loop.
template <typename T>
void unawaited(QCoro::Task<T> task, const QString& tag) {
  detail::guard<T>(std::move(task), tag);
}

}  // namespace tavisor
