#pragma once

#include <state/provider_scope.h>

namespace tavisor {

namespace detail {

template <typename T>
class ValueElement : public StateElement<T> {
 public:
  using Build = std::function<T(Ref)>;

  ValueElement(ContainerCore& core, const ProviderBase& provider, Build build)
      : StateElement<T>(core, provider), build_(std::move(build)) {}

 protected:
  void performBuild() override {
    try {
      this->state_ = build_(this->ref());
      this->error_ = nullptr;
    } catch (...) {
      this->state_.reset();
      this->error_ = std::current_exception();
    }
  }

 private:
  Build build_;
};

}  // namespace detail

// A value computed from a build (or given by an override). A build that watches other
// providers is computed again when they change; a build that throws keeps the failure and
// every read rethrows it. T is copied out on every read: services go in as pointers.
//
//   inline const Provider<Preferences*> preferencesProvider("preferencesProvider");
//   inline const Provider<int> doubledProvider("doubledProvider",
//       [](Ref ref) { return 2 * ref.watch(countProvider); });
template <typename T>
class Provider : public ProviderBase {
 public:
  using State = T;
  using ElementType = detail::ValueElement<T>;
  using Build = std::function<T(Ref)>;

  // No default: reading it without an override fails with "<name> must be overridden".
  explicit Provider(QString name) : ProviderBase(std::move(name)) {}
  Provider(QString name, Build build) : ProviderBase(std::move(name)), build_(std::move(build)) {}

  Override overrideWithValue(T value) const {
    return overrideWith([value](Ref) { return value; });
  }

  Override overrideWith(Build build) const {
    return Override(*this, [this, build](detail::ContainerCore& core) {
      return std::make_shared<ElementType>(core, *this, build);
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
