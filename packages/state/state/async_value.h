#pragma once

#include <async/failure.h>

#include <qcoro/qcorotask.h>

#include <concepts>
#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace tavisor {

// The state of something computed asynchronously: loading, data or error. A reload or a
// failure keeps the last data (`value()` still gives it), so a screen can go on showing what
// it had while a new answer is on its way or after a refresh failed.
template <typename T>
class AsyncValue {
  static_assert(!std::is_void_v<T>, "AsyncValue needs a value type");

 public:
  enum class Kind { loading, data, error };

  // Loading with nothing to show yet.
  AsyncValue() = default;

  static AsyncValue loading() { return AsyncValue(); }

  static AsyncValue data(T value) {
    AsyncValue result;
    result.kind_ = Kind::data;
    result.value_.emplace(std::move(value));
    return result;
  }

  static AsyncValue error(std::exception_ptr failure) {
    AsyncValue result;
    result.kind_ = Kind::error;
    result.error_ = failure ? std::move(failure)
                            : std::make_exception_ptr(StateError(QStringLiteral("unknown error")));
    return result;
  }

  template <typename E>
  requires std::derived_from<std::decay_t<E>, std::exception>
  static AsyncValue error(E&& failure) {
    return error(std::make_exception_ptr(std::forward<E>(failure)));
  }

  // This state, carrying over the data of `previous` when it is loading or failed and has
  // none of its own.
  AsyncValue copyWithPrevious(const AsyncValue& previous) const {
    AsyncValue result = *this;
    if (kind_ != Kind::data && !result.value_ && previous.value_)
      result.value_ = previous.value_;
    return result;
  }

  // Runs `task` and captures its outcome as data or error.
  static QCoro::Task<AsyncValue> guard(QCoro::Task<T> task) {
    try {
      co_return data(co_await std::move(task));
    } catch (...) {
      co_return error(std::current_exception());
    }
  }

  Kind kind() const { return kind_; }
  bool isLoading() const { return kind_ == Kind::loading; }
  bool hasError() const { return kind_ == Kind::error; }
  // Data now, or the data kept from before a reload or a failure.
  bool hasValue() const { return value_.has_value(); }
  // Loading again while the previous data is still shown.
  bool isReloading() const { return kind_ == Kind::loading && value_.has_value(); }

  // The data (kept or current). Without any: rethrows the failure, or throws StateError while
  // still loading.
  const T& value() const {
    if (value_)
      return *value_;
    if (error_)
      std::rethrow_exception(error_);
    throw StateError(QStringLiteral("no value yet: still loading"));
  }
  std::optional<T> valueOrNull() const { return value_; }
  T valueOr(T fallback) const { return value_ ? *value_ : std::move(fallback); }
  // The failure of an error state; null otherwise.
  std::exception_ptr error() const { return error_; }

  // Calls exactly one of the three: `onError` for a failure, `onData` for data (also while a
  // reload keeps the previous data visible), `onLoading` while nothing is known yet.
  template <typename OnData, typename OnError, typename OnLoading>
  decltype(auto) when(OnData&& onData, OnError&& onError, OnLoading&& onLoading) const {
    if (kind_ == Kind::error)
      return std::forward<OnError>(onError)(error_);
    if (value_)
      return std::forward<OnData>(onData)(*value_);
    return std::forward<OnLoading>(onLoading)();
  }

  // Failures compare by identity: the same failure object, not an equal message.
  bool operator==(const AsyncValue& other) const requires std::equality_comparable<T> {
    return kind_ == other.kind_ && value_ == other.value_ && error_ == other.error_;
  }

 private:
  Kind kind_ = Kind::loading;
  std::optional<T> value_;
  std::exception_ptr error_;
};

}  // namespace tavisor
