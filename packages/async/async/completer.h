#pragma once

#include "async/failure.h"
#include "async/later.h"

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace tavisor {

namespace detail {

template <typename T>
using CompleterValue = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

template <typename T>
class CompleterState final : public Parking {
 public:
  CompleterState() = default;
  CompleterState(const CompleterState&) = delete;
  CompleterState& operator=(const CompleterState&) = delete;
  ~CompleterState() {
    if (!waiters_.empty())
      unpark(*loop_, this);
  }

  bool done() const { return value_.has_value() || error_; }

  template <typename... Args>
  bool succeed(Args&&... args) {
    if (done())
      return false;
    value_.emplace(std::forward<Args>(args)...);
    wake();
    return true;
  }

  bool fail(std::exception_ptr error) {
    if (done() || !error)
      return false;
    error_ = std::move(error);
    wake();
    return true;
  }

  // The last turn of the loop: nobody will complete it any more.
  void abandon(std::exception_ptr why) override { fail(std::move(why)); }

  void wait(std::coroutine_handle<> handle) {
    if (waiters_.empty())
      park(*loop_, this);
    waiters_.push_back(handle);
  }

  T result() const {
    if (error_)
      std::rethrow_exception(error_);
    if constexpr (!std::is_void_v<T>)
      return *value_;
  }

  // Counts the Completer handles: when the last one goes without completing, the waiters
  // fail instead of waiting for ever.
  void hold() { ++holders_; }
  void release() {
    if (--holders_ == 0 && !done()) {
      fail(std::make_exception_ptr(
          AbandonedException(QStringLiteral("the completer went without completing"))));
    }
  }

 private:
  void wake() {
    if (waiters_.empty())
      return;
    unpark(*loop_, this);
    // Waiters resume on a later turn of the event loop, never inside complete() (nor inside
    // the destructor that abandoned the result), so the completing code finishes its own
    // work before anyone reacts.
    for (auto handle : std::exchange(waiters_, {}))
      post(*loop_, [handle] { handle.resume(); });
  }

  Loop* loop_ = &currentLoop();
  std::optional<CompleterValue<T>> value_;
  std::exception_ptr error_;
  std::vector<std::coroutine_handle<>> waiters_;
  int holders_ = 0;
};

}  // namespace detail

// Awaitable result of a Completer. Any number of coroutines may await it; each gets a
// copy of the value or the failure. A result that nobody can give any more fails with an
// AbandonedException: when the last Completer goes without completing, and for every
// waiter still suspended on the application's last turn.
template <typename T>
class Future {
 public:
  explicit Future(std::shared_ptr<detail::CompleterState<T>> state) : state_(std::move(state)) {}

  bool isReady() const { return state_->done(); }

  bool await_ready() const noexcept { return state_->done(); }
  void await_suspend(std::coroutine_handle<> handle) { state_->wait(handle); }
  T await_resume() { return state_->result(); }

 private:
  std::shared_ptr<detail::CompleterState<T>> state_;
};

// A one-shot result that some code completes and coroutines await. Only the first
// completion counts; later ones are ignored. Copies complete the same result; when the
// last copy goes without completing, the result fails with an AbandonedException (on a
// later turn for those already waiting), so no waiter outlives whoever was to answer it.
// A moved-from completer is a copy that stays usable.
template <typename T = void>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::CompleterState<T>>()) { state_->hold(); }
  Completer(const Completer& other) : state_(other.state_) { state_->hold(); }
  Completer& operator=(const Completer& other) {
    Completer kept(other);
    std::swap(state_, kept.state_);
    return *this;
  }
  ~Completer() { state_->release(); }

  template <typename U = T>
  requires(!std::is_void_v<U>) bool complete(U value) { return state_->succeed(std::move(value)); }

  template <typename U = T>
  requires std::is_void_v<U>
  bool complete() { return state_->succeed(); }

  bool completeError(std::exception_ptr error) { return state_->fail(std::move(error)); }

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
