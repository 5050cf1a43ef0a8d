#pragma once

#include "async/subscription.h"

#include <QObject>

#include <exception>
#include <functional>
#include <memory>
#include <vector>

namespace tavisor {

template <typename T>
class StreamController;

namespace detail {

template <typename T>
struct StreamListener {
  std::function<void(const T&)> onData;
  std::function<void(std::exception_ptr)> onError;
  std::function<void()> onDone;
  bool active = true;
};

template <typename T>
struct StreamCore {
  std::vector<std::shared_ptr<StreamListener<T>>> listeners;
  std::function<void()> onListen;
  std::function<void()> onCancel;
  bool closed = false;

  std::size_t activeCount() const {
    std::size_t n = 0;
    for (const auto& l : listeners)
      n += l->active ? 1 : 0;
    return n;
  }

  void remove(const std::shared_ptr<StreamListener<T>>& listener) {
    if (!listener->active)
      return;
    listener->active = false;
    std::erase(listeners, listener);
    if (listeners.empty() && !closed && onCancel) {
      auto hook = onCancel;  // the hook may replace itself
      hook();
    }
  }

  // Delivers to the listeners present when the delivery starts; one that was cancelled
  // by an earlier listener of the same delivery hears nothing.
  template <typename Fn>
  void deliver(Fn&& fn) {
    const auto snapshot = listeners;
    for (const auto& l : snapshot) {
      if (l->active)
        fn(*l);
    }
  }
};

}  // namespace detail

// A broadcast stream: any number of listeners, each hears the events added after it
// subscribed. Events are delivered synchronously, in the order they were added.
template <typename T>
class Stream {
 public:
  using DataHandler = std::function<void(const T&)>;
  using ErrorHandler = std::function<void(std::exception_ptr)>;
  using DoneHandler = std::function<void()>;

  Stream() = default;

  // Listens until the returned handle is cancelled or destroyed, or the stream ends.
  [[nodiscard]] Subscription listen(DataHandler onData, ErrorHandler onError = {},
                                    DoneHandler onDone = {}) const {
    auto core = core_.lock();
    if (!core || core->closed) {
      if (onDone)
        onDone();
      return {};
    }
    auto listener = std::make_shared<detail::StreamListener<T>>();
    listener->onData = std::move(onData);
    listener->onError = std::move(onError);
    listener->onDone = std::move(onDone);
    core->listeners.push_back(listener);
    if (core->listeners.size() == 1 && core->onListen) {
      auto hook = core->onListen;
      hook();
    }
    std::weak_ptr<detail::StreamCore<T>> weak = core;
    return Subscription([weak, listener] {
      if (auto c = weak.lock()) {
        c->remove(listener);
      } else {
        listener->active = false;
      }
    });
  }

  // Listens for as long as `owner` lives.
  void listen(QObject* owner, DataHandler onData, ErrorHandler onError = {},
              DoneHandler onDone = {}) const {
    listen(std::move(onData), std::move(onError), std::move(onDone)).bindTo(owner);
  }

  bool isValid() const { return !core_.expired(); }

 private:
  friend class StreamController<T>;
  explicit Stream(std::weak_ptr<detail::StreamCore<T>> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::StreamCore<T>> core_;
};

// The producing side of a broadcast stream. `onListen` runs when the first listener
// subscribes and `onCancel` when the last one leaves, so a source can start and stop
// with its audience. Destroying the controller drops its listeners without a done event.
template <typename T>
class StreamController {
 public:
  StreamController() : core_(std::make_shared<detail::StreamCore<T>>()) {}
  StreamController(const StreamController&) = delete;
  StreamController& operator=(const StreamController&) = delete;
  ~StreamController() {
    for (auto& l : core_->listeners)
      l->active = false;
  }

  Stream<T> stream() const { return Stream<T>(core_); }

  void setOnListen(std::function<void()> hook) { core_->onListen = std::move(hook); }
  void setOnCancel(std::function<void()> hook) { core_->onCancel = std::move(hook); }

  bool hasListener() const { return !core_->listeners.empty(); }
  bool isClosed() const { return core_->closed; }

  void add(const T& value) {
    if (core_->closed)
      return;
    auto core = core_;  // a listener may destroy the controller
    core->deliver([&](detail::StreamListener<T>& l) {
      if (l.onData)
        l.onData(value);
    });
  }

  void addError(std::exception_ptr error) {
    if (core_->closed)
      return;
    auto core = core_;
    core->deliver([&](detail::StreamListener<T>& l) {
      if (l.onError)
        l.onError(error);
    });
  }

  // Ends the stream: every listener hears done once, and later listeners hear done at once.
  void close() {
    if (core_->closed)
      return;
    auto core = core_;
    core->closed = true;
    auto listeners = std::exchange(core->listeners, {});
    for (auto& l : listeners) {
      if (!l->active)
        continue;
      l->active = false;
      if (l->onDone)
        l->onDone();
    }
  }

 private:
  std::shared_ptr<detail::StreamCore<T>> core_;
};

}  // namespace tavisor
