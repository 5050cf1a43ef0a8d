#pragma once

#include <state/provider_scope.h>

#include <QObject>

#include <functional>
#include <utility>
#include <vector>

namespace tavisor {

// Lets a widget (or any object) read providers for as long as it lives. `watch` reads a
// provider and from then on calls `onChange` when it changes; several changes in one turn of
// the event loop give one call, on the next turn. It is a child of its owner, so every
// subscription ends when the owner is destroyed; it also outlives its scope safely (reading
// then fails with a StateError).
//
//   auto* consumer = new Consumer(this, scope, [this] { refresh(); });
//   void refresh() { label_->setText(consumer->watch(titleProvider)); }
class Consumer : public QObject {
 public:
  Consumer(QObject* owner, ProviderScope& scope, std::function<void()> onChange);
  ~Consumer() override;

  // Reads the provider and keeps watching it until the owner goes.
  template <ProviderType P>
  typename P::State watch(const P& provider) {
    auto& core = this->core();
    auto& element = detail::elementOf(core, provider);
    if (!isWatching(provider)) {
      auto subscription = element.subscribe([this](const auto&, const auto&) { changed(); },
                                            [this](std::exception_ptr) { changed(); }, false);
      watched_.emplace_back(&provider, std::move(subscription));
    }
    return element.readValue();
  }

  template <ProviderType P>
  typename P::State read(const P& provider) const {
    return detail::elementOf(core(), provider).readValue();
  }

  template <ProviderType P>
  typename P::NotifierType& notifier(const P& provider) const {
    return detail::elementOf(core(), provider).notifier();
  }

  // Listens until the owner goes.
  template <ProviderType P, typename F>
  void listen(const P& provider, F&& onChange, bool fireImmediately = false,
              detail::ErrorHandler onError = {}) {
    listening_.push_back(detail::listenTo(core(), provider, std::forward<F>(onChange),
                                          fireImmediately, std::move(onError)));
  }

  // The scope, for calling notifiers and invalidating; a StateError once it has gone.
  ProviderScope& scope() const;

 private:
  detail::ContainerCore& core() const;
  bool isWatching(const ProviderBase& provider) const;
  void changed();

  ProviderScope* scope_;
  std::weak_ptr<detail::ContainerCore> core_;
  std::function<void()> onChange_;
  std::vector<std::pair<const ProviderBase*, Subscription>> watched_;
  std::vector<Subscription> listening_;
  bool queued_ = false;
};

}  // namespace tavisor
