/*
 * Turns method calls into byte messages and back. On the calling side, callMethod() encodes the
 * call, suspends until the reply bytes come and decodes them into a MethodResult; invokeMethod()
 * only adds the step from a failed result to an exception. On the handling side, install()
 * registers a callback that decodes each message and starts respond(), which runs the handler and
 * sends one encoded response. The coroutines keep their own copies of what they need after a
 * suspension, because the channel may be destroyed meanwhile.
 */
#include "channels/method_channel.h"

#include "channels/log.h"

#include <async/completer.h>
#include <async/failure.h>

#include <variant>

namespace tavisor {

// Holds the installed handler in one of its two forms; respond() tests which one to know whether
// it has to await.
struct MethodChannel::Handler {
  std::variant<AsyncHandler, SyncHandler> fn;
};

namespace {

const QString kMalformedReply = QStringLiteral("malformed_reply");
const QString kMalformedCall = QStringLiteral("malformed_call");
const QString kInternal = QStringLiteral("internal");

// Completes the awaiting call once; if the messenger drops the reply handler without
// calling it, the call ends as "no handler" instead of waiting forever.
class ReplyOnce {
 public:
  explicit ReplyOnce(Completer<std::optional<QByteArray>> completer)
      : completer_(std::move(completer)) {}
  // A copy would end the call with "no handler" as soon as it was destroyed, so the object is only
  // shared by pointer.
  ReplyOnce(const ReplyOnce&) = delete;
  ReplyOnce& operator=(const ReplyOnce&) = delete;
  // Runs after an ordinary reply too, so a second completion must leave the first answer in place.
  ~ReplyOnce() { completer_.complete(std::nullopt); }

  void complete(std::optional<QByteArray> reply) { completer_.complete(std::move(reply)); }

 private:
  Completer<std::optional<QByteArray>> completer_;
};

// Gives every outcome the shape of a MethodResult, so undecodable bytes reach the caller as an
// error result and not as an exception.
MethodResult readReply(const std::optional<QByteArray>& reply, const QString& channel,
                       const QString& method) {
  if (!reply)
    return MethodResult{};  // missing plug-in
  QString fault;
  if (std::optional<MethodResult> result = decodeReply(*reply, &fault))
    return *result;
  qCWarning(channelsLog).noquote()
      << "malformed reply to" << method << "on" << channel << ":" << fault;
  MethodResult result;
  result.kind = MethodResult::Kind::error;
  result.error.code = kMalformedReply;
  result.error.message = QStringLiteral("The reply could not be decoded");
  return result;
}

// Rethrows the stored exception to sort it by type. Types without a catch of their own fall
// through to the "internal" answer.
MethodResponse failureResponse(std::exception_ptr error, const QString& channel,
                               const QString& method) {
  try {
    std::rethrow_exception(error);
  } catch (const PlatformException& e) {
    return MethodResponse::error(e.code(), e.message(), e.details());
  } catch (const NotImplementedException&) {
    return MethodResponse::notImplemented();
  } catch (...) {
  }
  // Only the type name is logged and sent; the text of an unexpected exception stays on this side.
  const QString type = typeNameOf(error);
  qCWarning(channelsLog).noquote()
      << "handler of" << method << "on" << channel << "failed:" << type;
  return MethodResponse::error(kInternal, QStringLiteral("The handler failed: ") + type);
}

// Runs one call through the handler and answers it. Owns copies of everything it uses,
// so the channel may go away while a handler is still busy.
QCoro::Task<void> respond(std::shared_ptr<MethodChannel::Handler> handler, MethodCall call,
                          BinaryReply reply, QString channel) {
  // Copied before the call is moved into the handler, as the failure paths still need the name.
  const QString method = call.method;
  MethodResponse response = MethodResponse::notImplemented();
  std::exception_ptr error;
  try {
    if (auto* sync = std::get_if<MethodChannel::SyncHandler>(&handler->fn)) {
      response = (*sync)(std::move(call));
    } else {
      auto& async = std::get<MethodChannel::AsyncHandler>(handler->fn);
      response = co_await async(std::move(call));
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (error)
    response = failureResponse(error, channel, method);
  QByteArray bytes;
  // Encoding what the handler returned can throw as well. The failure is then encoded in its
  // place, so the caller still hears an answer.
  try {
    bytes = encodeResponse(response);
  } catch (...) {
    bytes = encodeResponse(failureResponse(std::current_exception(), channel, method));
  }
  reply(bytes);
}

}  // namespace

MethodChannel::MethodChannel(BinaryMessenger* messenger, QString name)
    : messenger_(messenger), name_(std::move(name)) {}

// A channel that installed no handler leaves the messenger alone, so one used just for calling
// does not remove a handler set by another channel of the same name.
MethodChannel::~MethodChannel() {
  if (installed_ && messenger_)
    messenger_->setMessageHandler(name_, {});
}

QCoro::Task<QCborValue> MethodChannel::invokeMethod(QString method, QCborValue arguments) const {
  const QString channel = name_;
  MethodResult result = co_await callMethod(method, std::move(arguments));
  if (std::exception_ptr error = result.exception(channel, method)) {
    std::rethrow_exception(error);
  }
  co_return result.value;
}

QCoro::Task<MethodResult> MethodChannel::callMethod(QString method, QCborValue arguments) const {
  // Copies, taken before the first suspension: the channel may be gone when the reply comes.
  const QString channel = name_;
  QPointer<BinaryMessenger> messenger = messenger_;
  // Without a messenger the result is the same default one that readReply() gives when nobody
  // handles the channel.
  if (!messenger)
    co_return MethodResult{};
  Completer<std::optional<QByteArray>> completer;
  {
    // The block ends this local reference before the await, leaving only the callback's. Kept any
    // longer, it would hold ReplyOnce alive in the suspended coroutine, and a dropped callback
    // could no longer end the call.
    auto once = std::make_shared<ReplyOnce>(completer);
    messenger->send(channel, encodeMethodCall(MethodCall{method, std::move(arguments)}),
                    [once](std::optional<QByteArray> reply) { once->complete(std::move(reply)); });
  }
  const std::optional<QByteArray> reply = co_await completer.future();
  co_return readReply(reply, channel, method);
}

void MethodChannel::invokeMethodNoReply(const QString& method, QCborValue arguments) const {
  if (!messenger_)
    return;
  messenger_->send(name_, encodeMethodCall(MethodCall{method, std::move(arguments)}));
}

void MethodChannel::setMethodCallHandler(AsyncHandler handler) {
  if (!handler) {
    setMethodCallHandler(nullptr);
    return;
  }
  install(std::make_shared<Handler>(Handler{std::move(handler)}));
}

void MethodChannel::setMethodCallHandler(SyncHandler handler) {
  if (!handler) {
    setMethodCallHandler(nullptr);
    return;
  }
  install(std::make_shared<Handler>(Handler{std::move(handler)}));
}

// Clears the messenger's handler for this name even if this channel never installed one, unlike
// the destructor.
void MethodChannel::setMethodCallHandler(std::nullptr_t) {
  if (messenger_)
    messenger_->setMessageHandler(name_, {});
  installed_ = false;
}

void MethodChannel::install(std::shared_ptr<Handler> handler) {
  if (!messenger_)
    return;
  const QString channel = name_;
  // Captures the handler and the name but not the channel, so a message being handled does not
  // depend on the channel's lifetime.
  messenger_->setMessageHandler(
      channel, [handler, channel](const QByteArray& message, BinaryReply reply) {
        QString fault;
        std::optional<MethodCall> call = decodeMethodCall(message, &fault);
        if (!call) {
          qCWarning(channelsLog).noquote() << "malformed call on" << channel << ":" << fault;
          reply(encodeResponse(MethodResponse::error(
              kMalformedCall, QStringLiteral("The call could not be decoded"))));
          return;
        }
        // The task is not awaited: respond() took its arguments by value and goes on after this
        // callback has returned.
        respond(handler, std::move(*call), std::move(reply), channel);
      });
  installed_ = true;
}

}  // namespace tavisor
