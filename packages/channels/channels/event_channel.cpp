/*
 * Carries a stream of events over a binary messenger, with both the listening and the answering
 * side in one class. On the listening side, the stream controller's hooks send "listen" and
 * "cancel", and arriving messages are decoded and added to the controller. On the answering side,
 * those calls run the handlers, and onListen gets a sink whose events are encoded and sent back on
 * the same channel. Copies of a sink share one state with the host, so clearing its active flag
 * silences them together. Client callbacks hold weak references, so a late reply or message finds
 * nothing to act on once the channel is gone.
 */
#include "channels/event_channel.h"

#include "channels/log.h"

#include <async/failure.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <cstdint>

namespace tavisor {

namespace {

const QString kListen = QStringLiteral("listen");
const QString kCancel = QStringLiteral("cancel");

}  // namespace

struct EventSink::State {
  // Becomes null when the messenger is destroyed, so a sink that a handler kept can outlive it.
  QPointer<BinaryMessenger> messenger;
  QString channel;
  // Goes from true to false once and is not set again; a new listening gets a new State, so old
  // sinks cannot send into it.
  bool active = true;
};

namespace {

void sendEvent(const std::shared_ptr<EventSink::State>& state, const StreamEvent& event) {
  if (!state || !state->active || !state->messenger)
    return;
  state->messenger->send(state->channel, encodeStreamEvent(event));
}

}  // namespace

void EventSink::success(const QCborValue& event) const {
  StreamEvent message;
  message.kind = StreamEvent::Kind::event;
  message.value = event;
  sendEvent(state_, message);
}

void EventSink::error(const QString& code, const std::optional<QString>& message,
                      const QCborValue& details) const {
  StreamEvent event;
  event.kind = StreamEvent::Kind::error;
  event.error = ChannelError{code, message, details};
  sendEvent(state_, event);
}

void EventSink::endOfStream() const {
  StreamEvent event;
  event.kind = StreamEvent::Kind::endOfStream;
  // The message must go out before the flag is cleared, since sendEvent drops anything from an
  // inactive sink. A second call therefore sends nothing.
  sendEvent(state_, event);
  if (state_)
    state_->active = false;
}

bool EventSink::isActive() const {
  return state_ && state_->active && state_->messenger;
}

// The listening side of the channel.
struct EventChannel::Client {
  QPointer<BinaryMessenger> messenger;
  QString name;
  // Read when a listening starts and again when it is cancelled, not when the stream is handed
  // out.
  QCborValue arguments;
  std::unique_ptr<StreamController<QCborValue>> controller;
  bool listening = false;
  // Tells the replies of an earlier listening apart from those of the current one.
  std::uint64_t generation = 0;
};

// The answering side of the channel.
struct EventChannel::Host {
  QPointer<BinaryMessenger> messenger;
  QString name;
  ListenHandler onListen;
  CancelHandler onCancel;
  std::shared_ptr<EventSink::State> sink;
  // Kept so that onCancel can be given the old arguments when a second "listen" replaces a running
  // one.
  QCborValue listenArguments;
};

namespace {

using Client = EventChannel::Client;
using Host = EventChannel::Host;

void startListening(const std::shared_ptr<Client>& client);
void stopListening(const std::shared_ptr<Client>& client);

// The client owns the controller and the controller owns these hooks, so a shared pointer in them
// would form a cycle and neither would be freed.
std::unique_ptr<StreamController<QCborValue>> makeController(const std::weak_ptr<Client>& weak) {
  auto controller = std::make_unique<StreamController<QCborValue>>();
  controller->setOnListen([weak] {
    if (auto client = weak.lock())
      startListening(client);
  });
  controller->setOnCancel([weak] {
    if (auto client = weak.lock())
      stopListening(client);
  });
  return controller;
}

// Adds a failure of the current listening to the stream, unless it has ended since.
void failListening(const std::shared_ptr<Client>& client, std::uint64_t generation,
                   std::exception_ptr error) {
  if (!client->listening || client->generation != generation)
    return;
  client->controller->addError(std::move(error));
}

// The flag is cleared first so that a cancel hook set off by closing finds nothing to stop and
// sends no "cancel" for a stream the other side has already ended.
void endStream(const std::shared_ptr<Client>& client) {
  client->listening = false;
  if (client->messenger)
    client->messenger->setMessageHandler(client->name, {});
  // Later calls of receiveBroadcastStream() get a fresh stream; this one is over.
  auto ended = std::exchange(client->controller, makeController(client));
  // Closing comes last, when the client already has its new controller: a listener that reacts by
  // listening again must not have its new handler removed by the steps above.
  ended->close();
}

void onEventMessage(const std::shared_ptr<Client>& client, const QByteArray& bytes) {
  if (!client->listening)
    return;
  QString fault;
  std::optional<StreamEvent> event = decodeStreamEvent(bytes, &fault);
  if (!event) {
    // One malformed message is logged and skipped; the listening goes on.
    qCWarning(channelsLog).noquote()
        << "dropped malformed event on" << client->name << ":" << fault;
    return;
  }
  switch (event->kind) {
    case StreamEvent::Kind::event:
      client->controller->add(event->value);
      break;
    case StreamEvent::Kind::error:
      // An error event does not end the stream, so more events may follow it.
      client->controller->addError(std::make_exception_ptr(
          PlatformException(event->error.code, event->error.message, event->error.details)));
      break;
    case StreamEvent::Kind::endOfStream:
      endStream(client);
      break;
  }
}

void startListening(const std::shared_ptr<Client>& client) {
  client->listening = true;
  // Say listening 1 is cancelled and listening 2 starts: a failed reply to the first still carries
  // 1, and failListening drops it because the client is now at 2.
  const std::uint64_t generation = ++client->generation;
  std::weak_ptr<Client> weak = client;
  const QString name = client->name;
  if (!client->messenger) {
    // Reported on a later turn, like every other answer, not inside listen().
    if (auto* app = QCoreApplication::instance()) {
      // A default MethodResult stands for a missing plugin, so a lost messenger looks to the
      // listener like a channel nobody handles.
      QMetaObject::invokeMethod(
          app,
          [weak, generation, name] {
            if (auto c = weak.lock()) {
              failListening(c, generation, MethodResult{}.exception(name, kListen));
            }
          },
          Qt::QueuedConnection);
    }
    return;
  }
  // The handler is set before "listen" is sent, because the other side may send events before it
  // replies.
  client->messenger->setMessageHandler(name, [weak](const QByteArray& bytes, BinaryReply) {
    if (auto c = weak.lock())
      onEventMessage(c, bytes);
  });
  client->messenger->send(
      name, encodeMethodCall(MethodCall{kListen, client->arguments}),
      [weak, generation, name](std::optional<QByteArray> reply) {
        auto c = weak.lock();
        if (!c)
          return;
        MethodResult result;
        QString fault;
        // Without a reply the result keeps its default kind, and the listener gets a
        // MissingPluginException.
        if (reply) {
          if (std::optional<MethodResult> decoded = decodeReply(*reply, &fault)) {
            result = *decoded;
          } else {
            qCWarning(channelsLog).noquote()
                << "malformed reply to listen on" << name << ":" << fault;
            result.kind = MethodResult::Kind::error;
            result.error.code = QStringLiteral("malformed_reply");
            result.error.message = QStringLiteral("The reply could not be decoded");
          }
        }
        if (!result.isValue())
          failListening(c, generation, result.exception(name, kListen));
      });
}

void stopListening(const std::shared_ptr<Client>& client) {
  // Covers a stream that has already ended and a channel destroyed while nobody listens.
  if (!client->listening)
    return;
  client->listening = false;
  if (!client->messenger)
    return;
  // The handler goes first, so events sent while the other side handles the cancel are no longer
  // received. No reply to the cancel is awaited.
  client->messenger->setMessageHandler(client->name, {});
  client->messenger->send(client->name, encodeMethodCall(MethodCall{kCancel, client->arguments}));
}

MethodResponse answerFailure(std::exception_ptr error, const QString& channel,
                             const QString& method) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    // A PlatformException is the handler's way to choose the error the listener sees, so it
    // crosses unchanged. For other exceptions just the type name is sent and logged, not their
    // message.
    return MethodResponse::error(e.code(), e.message(), e.details());
  } catch (...) {
  }
  const QString type = typeNameOf(error);
  qCWarning(channelsLog).noquote()
      << "stream handler's" << method << "on" << channel << "failed:" << type;
  return MethodResponse::error(QStringLiteral("internal"),
                               QStringLiteral("The stream handler failed: ") + type);
}

// Ends the running listening, if any, calling onCancel with `arguments`.
std::optional<MethodResponse> cancelRunning(const std::shared_ptr<Host>& host,
                                            const QCborValue& arguments) {
  // nullopt means nothing was running, which a "cancel" answers with an error and a new "listen"
  // ignores.
  if (!host->sink || !host->sink->active)
    return std::nullopt;
  // The sink is silenced before onCancel runs, so events the handler still sends from there are
  // dropped.
  host->sink->active = false;
  host->sink.reset();
  // A copy is run because the handler may call setStreamHandler, which overwrites the stored one
  // while it is executing.
  EventChannel::CancelHandler onCancel = host->onCancel;
  if (!onCancel)
    return MethodResponse::success();
  try {
    onCancel(arguments);
  } catch (...) {
    return answerFailure(std::current_exception(), host->name, kCancel);
  }
  return MethodResponse::success();
}

MethodResponse answerCall(const std::shared_ptr<Host>& host, const MethodCall& call) {
  if (call.method == kListen) {
    // Two listens in a row with arguments a and b run onCancel(a) and then onListen(b). A failure
    // in that onCancel is not reported to the new listener.
    cancelRunning(host, host->listenArguments);
    auto state = std::make_shared<EventSink::State>();
    state->messenger = host->messenger;
    state->channel = host->name;
    // Stored before onListen runs, so that the handler can send events or end the stream at once;
    // these go out ahead of the reply.
    host->sink = state;
    host->listenArguments = call.arguments;
    EventChannel::ListenHandler onListen = host->onListen;
    try {
      if (onListen)
        onListen(call.arguments, EventSink(state));
    } catch (...) {
      state->active = false;
      // The handler may have set off another listening before it threw; the comparison leaves that
      // newer sink in place.
      if (host->sink == state)
        host->sink.reset();
      return answerFailure(std::current_exception(), host->name, kListen);
    }
    return MethodResponse::success();
  }
  if (call.method == kCancel) {
    // After endOfStream() the sink is inactive, so a later "cancel" gets the no_active_stream
    // error.
    if (std::optional<MethodResponse> response = cancelRunning(host, call.arguments)) {
      return *response;
    }
    return MethodResponse::error(QStringLiteral("no_active_stream"),
                                 QStringLiteral("No active stream to cancel"));
  }
  return MethodResponse::notImplemented();
}

}  // namespace

EventChannel::EventChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

EventChannel::~EventChannel() {
  // A running listening is cancelled on the other side. The host below is only silenced, and its
  // onCancel is not called.
  if (client_) {
    stopListening(client_);
  }
  if (host_) {
    if (host_->sink)
      host_->sink->active = false;
    if (messenger_)
      messenger_->setMessageHandler(name_, {});
  }
}

Stream<QCborValue> EventChannel::receiveBroadcastStream(QCborValue arguments) {
  if (!client_) {
    client_ = std::make_shared<Client>();
    client_->messenger = messenger_;
    client_->name = name_;
    // Needs client_ to be set already, as the hooks take a weak reference to it.
    client_->controller = makeController(client_);
  }
  // New arguments do not restart a running listening; they are used the next time one starts, and
  // by its cancel.
  client_->arguments = std::move(arguments);
  return client_->controller->stream();
}

void EventChannel::setStreamHandler(ListenHandler onListen, CancelHandler onCancel) {
  if (!onListen) {
    setStreamHandler(nullptr);
    return;
  }
  // An existing host is reused, so replacing the handlers keeps a running listening alive and its
  // later cancel goes to the new onCancel.
  if (!host_) {
    host_ = std::make_shared<Host>();
    host_->messenger = messenger_;
    host_->name = name_;
  }
  host_->onListen = std::move(onListen);
  host_->onCancel = std::move(onCancel);
  if (!messenger_)
    return;
  std::shared_ptr<Host> host = host_;
  const QString name = name_;
  messenger_->setMessageHandler(name, [host, name](const QByteArray& bytes, BinaryReply reply) {
    QString fault;
    std::optional<MethodCall> call = decodeMethodCall(bytes, &fault);
    if (!call) {
      qCWarning(channelsLog).noquote() << "malformed call on" << name << ":" << fault;
      // A malformed call is answered as well as logged; without a reply the caller would not learn
      // what went wrong.
      reply(encodeResponse(MethodResponse::error(QStringLiteral("malformed_call"),
                                                 QStringLiteral("The call could not be decoded"))));
      return;
    }
    reply(encodeResponse(answerCall(host, *call)));
  });
}

void EventChannel::setStreamHandler(std::nullptr_t) {
  if (!host_)
    return;
  if (host_->sink)
    host_->sink->active = false;
  // The messenger's handler holds its own share of the host, so releasing this one is not enough:
  // the handler must be removed too, or calls would still be answered.
  host_.reset();
  if (messenger_)
    messenger_->setMessageHandler(name_, {});
}

}  // namespace tavisor
