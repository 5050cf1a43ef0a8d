#include "async/subscription.h"

#include <QObject>

#include <utility>

namespace tavisor {

Subscription::Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}

Subscription::Subscription(Subscription&& other) noexcept
    : cancel_(std::exchange(other.cancel_, {})) {}

Subscription& Subscription::operator=(Subscription&& other) noexcept {
  if (this != &other) {
    cancel();
    cancel_ = std::exchange(other.cancel_, {});
  }
  return *this;
}

Subscription::~Subscription() {
  cancel();
}

void Subscription::cancel() {
  if (auto cancel = std::exchange(cancel_, {})) {
    cancel();
  }
}

void Subscription::bindTo(QObject* owner) && {
  if (!owner) {
    cancel();
    return;
  }
  // The handle lives in the owner's destroyed connection; that connection goes when the
  // owner goes, which destroys the handle and so cancels it.
  auto handle = std::make_shared<Subscription>(std::move(*this));
  QObject::connect(owner, &QObject::destroyed, owner, [handle] { handle->cancel(); });
}

}  // namespace tavisor
