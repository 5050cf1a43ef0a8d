#pragma once

#include <state/provider_scope.h>

namespace tavisor {

namespace detail {
template <typename N>
class NotifierElement;
template <typename N>
class AsyncNotifierElement;
}  // namespace detail

// An object that owns a piece of state and changes it through its own methods. One instance
// lives as long as its scope; `build` computes the first state and runs again whenever a
// watched provider changes or the provider is invalidated.
template <typename T>
class Notifier {
 public:
  using State = T;

  Notifier() = default;
  Notifier(const Notifier&) = delete;
  Notifier& operator=(const Notifier&) = delete;
  virtual ~Notifier() = default;

  virtual T build(Ref ref) = 0;

  // The current state (during a rebuild: the previous one). Rethrows the failure of the last
  // build.
  T state() const {
    if (!element_->isBuilding())
      element_->ensureFresh();
    return element_->current();
  }

  // Replaces the state; listeners and dependants hear of it unless it equals the old one.
  void setState(T next) { element_->commit(std::move(next)); }

  // The handle of the current build's state.
  Ref ref() const { return element_->ref(); }

 private:
  template <typename>
  friend class detail::NotifierElement;
  detail::StateElement<T>* element_ = nullptr;
};

// Like Notifier, with an asynchronous build; its state is an AsyncValue.
//
// A build or method that awaits must not touch the notifier after a co_await unless the Ref
// it took beforehand is still mounted(): the scope may have gone in the meantime.
template <typename T>
class AsyncNotifier {
 public:
  using ValueType = T;
  using State = AsyncValue<T>;

  AsyncNotifier() = default;
  AsyncNotifier(const AsyncNotifier&) = delete;
  AsyncNotifier& operator=(const AsyncNotifier&) = delete;
  virtual ~AsyncNotifier() = default;

  virtual QCoro::Task<T> build(Ref ref) = 0;

  AsyncValue<T> state() const {
    if (!element_->isBuilding())
      element_->ensureFresh();
    return element_->current();
  }

  // Replaces the state. Data or an error also completes the future of a load under way; the
  // build still running, if any, sets its own outcome when it ends.
  void setState(AsyncValue<T> next) { element_->setAsync(std::move(next)); }

  // The outcome of the current load: ready at once when the state holds data or an error.
  Future<T> future() const { return element_->future(); }

  Ref ref() const { return element_->ref(); }

 private:
  template <typename>
  friend class detail::AsyncNotifierElement;
  detail::AsyncElement<T>* element_ = nullptr;
};

namespace detail {

template <typename N>
using NotifierFactory = std::function<std::unique_ptr<N>()>;

template <typename N>
NotifierFactory<N> defaultFactory() {
  if constexpr (std::is_default_constructible_v<N> && !std::is_abstract_v<N>) {
    return [] { return std::make_unique<N>(); };
  } else {
    return {};
  }
}

template <typename N>
class NotifierElement : public StateElement<typename N::State> {
 public:
  using T = typename N::State;

  NotifierElement(ContainerCore& core, const ProviderBase& provider, NotifierFactory<N> factory)
      : StateElement<T>(core, provider), factory_(std::move(factory)) {}
  ~NotifierElement() override { notifier_.reset(); }

  N& notifier() {
    this->ensureFresh();
    if (!notifier_)
      std::rethrow_exception(this->error_);
    return *notifier_;
  }

 protected:
  void performBuild() override {
    try {
      if (!notifier_) {
        auto made = factory_();
        if (!made)
          throw StateError(this->name() + QStringLiteral(" made no notifier"));
        static_cast<Notifier<T>&>(*made).element_ = this;
        notifier_ = std::move(made);
      }
      this->state_ = notifier_->build(this->ref());
      this->error_ = nullptr;
    } catch (...) {
      this->state_.reset();
      this->error_ = std::current_exception();
    }
  }

 private:
  NotifierFactory<N> factory_;
  std::unique_ptr<N> notifier_;
};

template <typename N>
class AsyncNotifierElement : public AsyncElement<typename N::ValueType> {
 public:
  using T = typename N::ValueType;

  AsyncNotifierElement(ContainerCore& core, const ProviderBase& provider,
                       NotifierFactory<N> factory)
      : AsyncElement<T>(core, provider), factory_(std::move(factory)) {}
  ~AsyncNotifierElement() override { notifier_.reset(); }

  N& notifier() {
    this->ensureFresh();
    if (!notifier_)
      this->current().value();  // rethrows why it could not be made
    return *notifier_;
  }

 protected:
  void performBuild() override {
    this->startLoading();
    try {
      if (!notifier_) {
        auto made = factory_();
        if (!made)
          throw StateError(this->name() + QStringLiteral(" made no notifier"));
        static_cast<AsyncNotifier<T>&>(*made).element_ = this;
        notifier_ = std::move(made);
      }
      this->launch(notifier_->build(this->ref()));
    } catch (...) {
      this->settleNow(std::current_exception());
    }
  }

 private:
  NotifierFactory<N> factory_;
  std::unique_ptr<N> notifier_;
};

}  // namespace detail

// The provider of a Notifier subclass N: reading it gives the state, `notifier(provider)`
// gives the notifier itself.
//
//   inline const NotifierProvider<ThemeModeSetting> themeModeProvider("themeModeProvider");
template <typename N>
class NotifierProvider : public ProviderBase {
 public:
  using NotifierType = N;
  using State = typename N::State;
  using ElementType = detail::NotifierElement<N>;
  using Factory = detail::NotifierFactory<N>;

  // Made with N's default constructor when it has one; otherwise it must be overridden.
  explicit NotifierProvider(QString name)
      : ProviderBase(std::move(name)), factory_(detail::defaultFactory<N>()) {}
  NotifierProvider(QString name, Factory factory)
      : ProviderBase(std::move(name)), factory_(std::move(factory)) {}

  Override overrideWith(Factory factory) const {
    return Override(*this, [this, factory](detail::ContainerCore& core) {
      return std::make_shared<ElementType>(core, *this, factory);
    });
  }

 protected:
  std::shared_ptr<detail::Element> createDefault(detail::ContainerCore& core) const override {
    if (!factory_)
      return nullptr;
    return std::make_shared<ElementType>(core, *this, factory_);
  }

 private:
  Factory factory_;
};

// The provider of an AsyncNotifier subclass N; its state is AsyncValue<N::ValueType>.
template <typename N>
class AsyncNotifierProvider : public ProviderBase {
 public:
  using NotifierType = N;
  using ValueType = typename N::ValueType;
  using State = AsyncValue<ValueType>;
  using ElementType = detail::AsyncNotifierElement<N>;
  using Factory = detail::NotifierFactory<N>;

  explicit AsyncNotifierProvider(QString name)
      : ProviderBase(std::move(name)), factory_(detail::defaultFactory<N>()) {}
  AsyncNotifierProvider(QString name, Factory factory)
      : ProviderBase(std::move(name)), factory_(std::move(factory)) {}

  Override overrideWith(Factory factory) const {
    return Override(*this, [this, factory](detail::ContainerCore& core) {
      return std::make_shared<ElementType>(core, *this, factory);
    });
  }

 protected:
  std::shared_ptr<detail::Element> createDefault(detail::ContainerCore& core) const override {
    if (!factory_)
      return nullptr;
    return std::make_shared<ElementType>(core, *this, factory_);
  }

 private:
  Factory factory_;
};

}  // namespace tavisor
