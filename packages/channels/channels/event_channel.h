#pragma once

#include "channels/envelope.h"
#include "channels/failure.h"
#include "channels/messenger.h"

#include <async/stream.h>

#include <QCborValue>
#include <QPointer>
#include <QString>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// The host's handle on one listening of an event stream. Copies share one state: once the
// client cancels, the stream is ended or the channel goes, every call does nothing.
class EventSink {
 public:
  EventSink() = default;

  void success(const QCborValue& event) const;
  void error(const QString& code, const std::optional<QString>& message = std::nullopt,
             const QCborValue& details = {}) const;
  void endOfStream() const;

  bool isActive() const;

  // Made by the channel; State is private to it.
  struct State;
  explicit EventSink(std::shared_ptr<State> state) : state_(std::move(state)) {}

 private:
  std::shared_ptr<State> state_;
};

// A stream of values from one side to the other, started by the listening side.
//
// Client side: receiveBroadcastStream() gives a broadcast stream that asks the other side
// to "listen" when its first listener subscribes and to "cancel" when the last one leaves;
// error events arrive as PlatformException on the stream's error path, and end-of-stream
// closes it (a later call gives a fresh stream). A failed "listen" (error reply, not
// implemented, no handler) is reported the same way, as an error on the stream.
//
// Host side: setStreamHandler() answers "listen" by calling onListen with the arguments
// and a fresh sink, and "cancel" by calling onCancel; a second "listen" first cancels the
// running one. onListen may throw PlatformException to refuse.
class EventChannel {
 public:
  using ListenHandler = std::function<void(const QCborValue& arguments, EventSink sink)>;
  using CancelHandler = std::function<void(const QCborValue& arguments)>;

  EventChannel(BinaryMessenger* messenger, QString name);
  ~EventChannel();
  EventChannel(const EventChannel&) = delete;
  EventChannel& operator=(const EventChannel&) = delete;

  const QString& name() const { return name_; }

  // One stream per channel: the arguments are those of the latest call and are sent with
  // the next "listen".
  Stream<QCborValue> receiveBroadcastStream(QCborValue arguments = {});

  void setStreamHandler(ListenHandler onListen, CancelHandler onCancel = {});
  void setStreamHandler(std::nullptr_t);

  struct Client;
  struct Host;

 private:
  QPointer<BinaryMessenger> messenger_;
  QString name_;
  std::shared_ptr<Client> client_;
  std::shared_ptr<Host> host_;
};

}  // namespace tavisor
