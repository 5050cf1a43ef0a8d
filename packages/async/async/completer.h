#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace tavisor {

namespace detail {

template <typename T>
using CompleterValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
struct CompleterState {
  std::optional<CompleterValue<T>> value;
  std::exception_ptr error;
  std::vector<std::coroutine_handle<>> waiters;

  bool done() const { return value.has_value() || error; }

  void wake() {
    // Waiters resume on a later turn of the event loop, never inside complete(), so the
    // completing code finishes its own work before anyone reacts.
    for (auto handle : std::exchange(waiters, {})) {
      QMetaObject::invokeMethod(
          QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
  }
};

}  // namespace detail

// Awaitable result of a Completer. Any number of coroutines may await it; each gets a
// copy of the value or the failure.
template <typename T>
class Future {
 public:
  explicit Future(std::shared_ptr<detail::CompleterState<T>> state) : state_(std::move(state)) {}

  bool isReady() const { return state_->done(); }

  bool await_ready() const noexcept { return state_->done(); }
  void await_suspend(std::coroutine_handle<> handle) { state_->waiters.push_back(handle); }
  T await_resume() {
    if (state_->error)
      std::rethrow_exception(state_->error);
    if constexpr (!std::is_void_v<T>)
      return *state_->value;
  }

 private:
  std::shared_ptr<detail::CompleterState<T>> state_;
};

// A one-shot result that some code completes and coroutines await. Only the first
// completion counts; later ones are ignored.
template <typename T = void>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::CompleterState<T>>()) {}

  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) {
    if (state_->done())
      return false;
    state_->value.emplace(std::move(value));
    state_->wake();
    return true;
  }

  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() {
    if (state_->done())
      return false;
    state_->value.emplace();
    state_->wake();
    return true;
  }

  bool completeError(std::exception_ptr error) {
    if (state_->done() || !error)
      return false;
    state_->error = std::move(error);
    state_->wake();
    return true;
  }

  template <typename E>
  bool completeError(E error) {
    return completeError(std::make_exception_ptr(std::move(error)));
  }

  bool isCompleted() const { return state_->done(); }
  Future<T> future() const { return Future<T>(state_); }

 private:
  std::shared_ptr<detail::CompleterState<T>> state_;
};

}  // namespace tavisor
