#include "state/consumer.h"

#include <QMetaObject>

#include <algorithm>

namespace tavisor {

Consumer::Consumer(QObject* owner, ProviderScope& scope, std::function<void()> onChange)
    : QObject(owner), scope_(&scope), core_(scope.core_), onChange_(std::move(onChange)) {}

Consumer::~Consumer() {
  // Listening ends before the callback (which may point into the owner) goes.
  watched_.clear();
  listening_.clear();
}

ProviderScope& Consumer::scope() const {
  core();
  return *scope_;
}

detail::ContainerCore& Consumer::core() const {
  auto core = core_.lock();
  if (!core || core->isTornDown()) {
    throw StateError(QStringLiteral("a consumer was used after its provider scope was disposed"));
  }
  return *core;  // the scope owns it and is alive
}

bool Consumer::isWatching(const ProviderBase& provider) const {
  return std::any_of(watched_.begin(), watched_.end(),
                     [&](const auto& entry) { return entry.first == &provider; });
}

void Consumer::changed() {
  if (queued_)
    return;
  queued_ = true;
  // Queued on this object, so a call still pending when the owner goes is dropped with it.
  QMetaObject::invokeMethod(
      this,
      [this] {
        queued_ = false;
        // A scope that has gone has nothing new to show.
        auto core = core_.lock();
        if (!onChange_ || !core || core->isTornDown())
          return;
        try {
          onChange_();
        } catch (...) {
          detail::reportFailure(std::current_exception());
        }
      },
      Qt::QueuedConnection);
}

}  // namespace tavisor
