#pragma once

#include <state/provider_scope.h>

namespace tavisor {

namespace detail {

template <typename T>
QCoro::Task<T> readyTask(T value) {
  co_return value;
}

template <typename T>
class FutureElement : public AsyncElement<T> {
 public:
  using Build = std::function<QCoro::Task<T>(Ref)>;

  FutureElement(ContainerCore& core, const ProviderBase& provider, Build build)
      : AsyncElement<T>(core, provider), build_(std::move(build)) {}

 protected:
  void performBuild() override {
    this->startLoading();
    try {
      this->launch(build_(this->ref()));
    } catch (...) {
      this->settleNow(std::current_exception());
    }
  }

 private:
  Build build_;
};

template <typename T>
class StreamElement : public AsyncElement<T> {
 public:
  using Build = std::function<Stream<T>(Ref)>;

  StreamElement(ContainerCore& core, const ProviderBase& provider, Build build)
      : AsyncElement<T>(core, provider), build_(std::move(build)) {}

 protected:
  void performBuild() override {
    this->startLoading();
    Stream<T> stream;
    try {
      stream = build_(this->ref());
    } catch (...) {
      this->settleNow(std::current_exception());
      return;
    }
    std::weak_ptr<StreamElement> weak =
        std::static_pointer_cast<StreamElement>(this->shared_from_this());
    const auto generation = this->generation();
    auto subscription = std::make_shared<Subscription>(stream.listen(
        [weak, generation](const T& value) {
          if (auto self = weak.lock())
            self->settle(generation, AsyncValue<T>::data(value));
        },
        [weak, generation](std::exception_ptr failure) {
          if (auto self = weak.lock())
            self->settle(generation, AsyncValue<T>::error(failure));
        },
        [weak, generation] {
          if (auto self = weak.lock())
            self->ended(generation);
        }));
    this->ref().onDispose([subscription] { subscription->cancel(); });
  }

 private:
  // A stream that ends before its first event fails the load rather than leaving it (and
  // whoever awaits its future) loading for ever.
  void ended(std::uint64_t generation) {
    if (generation != this->generation() || !this->state_ || !this->state_->isLoading())
      return;
    this->settle(
        generation,
        AsyncValue<T>::error(StateError(this->name() + QStringLiteral(" ended without a value"))));
  }

  Build build_;
};

}  // namespace detail

// The value of an asynchronous build, as an AsyncValue. Watching providers in the build (also
// after an await) makes it load again when they change, keeping the previous data visible.
//
//   inline const FutureProvider<QString> appVersionProvider("appVersionProvider",
//       [](Ref) -> QCoro::Task<QString> { co_return QStringLiteral("v1.0"); });
template <typename T>
class FutureProvider : public ProviderBase {
 public:
  using ValueType = T;
  using State = AsyncValue<T>;
  using ElementType = detail::FutureElement<T>;
  using Build = std::function<QCoro::Task<T>(Ref)>;

  explicit FutureProvider(QString name) : ProviderBase(std::move(name)) {}
  FutureProvider(QString name, Build build)
      : ProviderBase(std::move(name)), build_(std::move(build)) {}

  Override overrideWith(Build build) const {
    return Override(*this, [this, build](detail::ContainerCore& core) {
      return std::make_shared<ElementType>(core, *this, build);
    });
  }

  // Data at once.
  Override overrideWithValue(T value) const {
    return overrideWith([value](Ref) { return detail::readyTask<T>(value); });
  }

 protected:
  std::shared_ptr<detail::Element> createDefault(detail::ContainerCore& core) const override {
    if (!build_)
      return nullptr;
    return std::make_shared<ElementType>(core, *this, build_);
  }

 private:
  Build build_;
};

// The latest event of a stream, as an AsyncValue: loading until the first event, then data
// per value and an error (keeping the last data) per failure. The subscription ends when the
// state is thrown away; the build keeps whatever owns the stream alive with ref.onDispose.
//
// To start with a value of its own, a build emits it from its controller's onListen hook:
// the provider subscribes as soon as the build returns.
template <typename T>
class StreamProvider : public ProviderBase {
 public:
  using ValueType = T;
  using State = AsyncValue<T>;
  using ElementType = detail::StreamElement<T>;
  using Build = std::function<Stream<T>(Ref)>;

  explicit StreamProvider(QString name) : ProviderBase(std::move(name)) {}
  StreamProvider(QString name, Build build)
      : ProviderBase(std::move(name)), build_(std::move(build)) {}

  Override overrideWith(Build build) const {
    return Override(*this, [this, build](detail::ContainerCore& core) {
      return std::make_shared<ElementType>(core, *this, build);
    });
  }

  // A stream of this one value.
  Override overrideWithValue(T value) const {
    return overrideWith([value](Ref ref) {
      auto controller = std::make_shared<StreamController<T>>();
      std::weak_ptr<StreamController<T>> weak = controller;
      controller->setOnListen([weak, value] {
        if (auto alive = weak.lock())
          alive->add(value);
      });
      ref.onDispose([controller] {});
      return controller->stream();
    });
  }

 protected:
  std::shared_ptr<detail::Element> createDefault(detail::ContainerCore& core) const override {
    if (!build_)
      return nullptr;
    return std::make_shared<ElementType>(core, *this, build_);
  }

 private:
  Build build_;
};

}  // namespace tavisor
