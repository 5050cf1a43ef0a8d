/*
 * Translates calls, replies and stream events to and from their CBOR arrays. Each decoder first
 * has decodeEnvelope check for an array that starts with text, then checks the exact length before
 * it reads the payload. Replies and stream events share one error form, written by errorEnvelope
 * and read by readError. Failures come back as nullopt with a reason in the optional fault, so
 * callers choose how to log or answer them.
 */
#include "channels/envelope.h"

#include "channels/failure.h"

#include <QCborArray>

namespace tavisor {

namespace {

// Encoders and decoders share these words, so changing one changes the message format for both
// ends of a channel.
const QString kSuccess = QStringLiteral("success");
const QString kError = QStringLiteral("error");
const QString kNotImplemented = QStringLiteral("notImplemented");
const QString kEvent = QStringLiteral("event");
const QString kEndOfStream = QStringLiteral("endOfStream");

// CBOR keeps undefined and null apart; folding them together gives a successful call one way to
// say "no value".
QCborValue nullIfUndefined(QCborValue value) {
  return value.isUndefined() ? QCborValue(nullptr) : value;
}

void setFault(QString* fault, const QString& text) {
  if (fault)
    *fault = text;
}

// Decodes an envelope array and its kind (its first element, which must be text).
std::optional<QCborArray> decodeEnvelope(const QByteArray& bytes, QString* fault) {
  // decodeValue has already filled in the fault on failure, so it is passed on unchanged.
  std::optional<QCborValue> value = decodeValue(bytes, fault);
  if (!value)
    return std::nullopt;
  if (!value->isArray()) {
    setFault(fault, QStringLiteral("envelope is not an array"));
    return std::nullopt;
  }
  QCborArray array = value->toArray();
  // In a call this element is the method name, so [5, null] is refused here too.
  if (array.isEmpty() || !array.at(0).isString()) {
    setFault(fault, QStringLiteral("envelope has no kind"));
    return std::nullopt;
  }
  return array;
}

// A missing message still takes its place as null, and missing details as undefined, which keeps
// the four elements that readError insists on.
QCborArray errorEnvelope(const ChannelError& error) {
  return QCborArray{kError, error.code,
                    error.message ? QCborValue(*error.message) : QCborValue(nullptr),
                    error.details};
}

// ["error", code, message or null, details]
std::optional<ChannelError> readError(const QCborArray& array, QString* fault) {
  // Details may be of any kind, so only the code and message are checked. A null message becomes
  // nullopt, while an empty text stays an empty message.
  if (array.size() != 4 || !array.at(1).isString() ||
      !(array.at(2).isString() || array.at(2).isNull())) {
    setFault(fault, QStringLiteral("malformed error envelope"));
    return std::nullopt;
  }
  ChannelError error;
  error.code = array.at(1).toString();
  if (array.at(2).isString())
    error.message = array.at(2).toString();
  error.details = array.at(3);
  return error;
}

// Longer arrays are refused as well as shorter ones: ["success", 1, 2] fails against a size of 2.
bool hasSize(const QCborArray& array, qsizetype size, QString* fault) {
  if (array.size() == size)
    return true;
  setFault(fault, QStringLiteral("envelope of the wrong length"));
  return false;
}

}  // namespace

// A key that holds null counts as present here, although the typed getters give none for it.
bool MethodCall::has(const QString& key) const {
  return arguments.isMap() && arguments.toMap().contains(key);
}

MethodResponse MethodResponse::success(QCborValue value) {
  MethodResponse response;
  response.kind_ = Kind::success;
  response.value_ = nullIfUndefined(std::move(value));
  return response;
}

// Undefined details stay undefined, unlike the value of a success, so the receiver can tell "none"
// from an explicit null.
MethodResponse MethodResponse::error(QString code, std::optional<QString> message,
                                     QCborValue details) {
  MethodResponse response;
  response.kind_ = Kind::error;
  response.error_ = ChannelError{std::move(code), std::move(message), std::move(details)};
  return response;
}

MethodResponse MethodResponse::notImplemented() {
  MethodResponse response;
  response.kind_ = Kind::notImplemented;
  return response;
}

// A default-made MethodResult has the kind missingPlugin and so ends at the last return; callers
// use that for calls that got no reply.
std::exception_ptr MethodResult::exception(const QString& channel, const QString& method) const {
  switch (kind) {
    case Kind::value:
      return nullptr;
    case Kind::error:
      return std::make_exception_ptr(PlatformException(error.code, error.message, error.details));
    case Kind::notImplemented:
      return std::make_exception_ptr(NotImplementedException(
          QStringLiteral("%1 is not implemented on channel %2").arg(method, channel)));
    case Kind::missingPlugin:
      break;
  }
  return std::make_exception_ptr(MissingPluginException(
      QStringLiteral("No handler for %1 on channel %2").arg(method, channel)));
}

// Undefined arguments are still written as the second element, so a call without arguments passes
// the length check in decodeMethodCall.
QByteArray encodeMethodCall(const MethodCall& call) {
  return encodeValue(QCborArray{call.method, call.arguments});
}

std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes, QString* fault) {
  std::optional<QCborArray> array = decodeEnvelope(bytes, fault);
  // The length is checked only once there is an array, which leaves the fault from decodeEnvelope
  // in place.
  if (!array || !hasSize(*array, 2, fault))
    return std::nullopt;
  return MethodCall{array->at(0).toString(), array->at(1)};
}

QByteArray encodeResponse(const MethodResponse& response) {
  switch (response.kind()) {
    case MethodResponse::Kind::success:
      return encodeValue(QCborArray{kSuccess, response.value()});
    case MethodResponse::Kind::error:
      return encodeValue(errorEnvelope(response.failure()));
    case MethodResponse::Kind::notImplemented:
      break;
  }
  return encodeValue(QCborArray{kNotImplemented});
}

std::optional<MethodResult> decodeReply(const QByteArray& bytes, QString* fault) {
  MethodResult result;
  // This has to come before decodeEnvelope, which would refuse empty bytes as a fault. The kind is
  // set explicitly because a new result starts as missingPlugin.
  if (bytes.isEmpty()) {
    result.kind = MethodResult::Kind::value;
    result.value = QCborValue(nullptr);
    return result;
  }
  std::optional<QCborArray> array = decodeEnvelope(bytes, fault);
  if (!array)
    return std::nullopt;
  const QString kind = array->at(0).toString();
  if (kind == kSuccess) {
    if (!hasSize(*array, 2, fault))
      return std::nullopt;
    result.kind = MethodResult::Kind::value;
    // The other end may have written undefined itself, so the value is normalised on reading as
    // well as on sending.
    result.value = nullIfUndefined(array->at(1));
    return result;
  }
  if (kind == kError) {
    std::optional<ChannelError> error = readError(*array, fault);
    if (!error)
      return std::nullopt;
    result.kind = MethodResult::Kind::error;
    result.error = std::move(*error);
    return result;
  }
  if (kind == kNotImplemented) {
    if (!hasSize(*array, 1, fault))
      return std::nullopt;
    result.kind = MethodResult::Kind::notImplemented;
    return result;
  }
  // Well-formed envelopes of the other family end here too, such as ["event", 1] arriving as a
  // reply.
  setFault(fault, QStringLiteral("unknown reply kind"));
  return std::nullopt;
}

QByteArray encodeStreamEvent(const StreamEvent& event) {
  switch (event.kind) {
    case StreamEvent::Kind::event:
      return encodeValue(QCborArray{kEvent, event.value});
    case StreamEvent::Kind::error:
      return encodeValue(errorEnvelope(event.error));
    case StreamEvent::Kind::endOfStream:
      break;
  }
  return encodeValue(QCborArray{kEndOfStream});
}

// Empty bytes have no special meaning here and are a fault, unlike in decodeReply.
std::optional<StreamEvent> decodeStreamEvent(const QByteArray& bytes, QString* fault) {
  std::optional<QCborArray> array = decodeEnvelope(bytes, fault);
  if (!array)
    return std::nullopt;
  const QString kind = array->at(0).toString();
  StreamEvent event;
  if (kind == kEvent) {
    if (!hasSize(*array, 2, fault))
      return std::nullopt;
    event.kind = StreamEvent::Kind::event;
    // The value is kept as it came, so an undefined event stays undefined and is not turned into
    // null.
    event.value = array->at(1);
    return event;
  }
  if (kind == kError) {
    std::optional<ChannelError> error = readError(*array, fault);
    if (!error)
      return std::nullopt;
    event.kind = StreamEvent::Kind::error;
    event.error = std::move(*error);
    return event;
  }
  if (kind == kEndOfStream) {
    if (!hasSize(*array, 1, fault))
      return std::nullopt;
    event.kind = StreamEvent::Kind::endOfStream;
    return event;
  }
  setFault(fault, QStringLiteral("unknown event kind"));
  return std::nullopt;
}

}  // namespace tavisor
