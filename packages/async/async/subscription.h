#pragma once

#include <functional>
#include <memory>

class QObject;

namespace tavisor {

// A handle on a listener. Destroying or cancelling it ends the listening; a moved-from
// or default-constructed handle does nothing. Keep it as a member of the object that
// listens so that the listening ends with that object.
class Subscription {
 public:
  Subscription() = default;
  explicit Subscription(std::function<void()> cancel);
  Subscription(Subscription&& other) noexcept;
  Subscription& operator=(Subscription&& other) noexcept;
  Subscription(const Subscription&) = delete;
  Subscription& operator=(const Subscription&) = delete;
  ~Subscription();

  void cancel();
  bool isActive() const { return static_cast<bool>(cancel_); }

  // Hands the handle to `owner`: the listening ends when the owner is destroyed.
  void bindTo(QObject* owner) &&;

 private:
  std::function<void()> cancel_;
};

}  // namespace tavisor
