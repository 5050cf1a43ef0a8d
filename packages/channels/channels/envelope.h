#pragma once

#include "channels/codec.h"

#include <QByteArray>
#include <QCborValue>
#include <QString>

#include <exception>
#include <optional>

// Envelopes of the method and event channels. Every message is one CBOR array whose
// first element names its kind:
//   call      [method, arguments]
//   reply     ["success", value] | ["error", code, message or null, details]
//             | ["notImplemented"]
//   event     ["event", value] | ["error", code, message or null, details] | ["endOfStream"]
// A decoder accepts exactly these shapes and rejects anything else whole.

namespace tavisor {

// An error as it crosses a channel.
struct ChannelError {
  QString code;
  std::optional<QString> message;
  QCborValue details;  // undefined when none

  bool operator==(const ChannelError&) const = default;
};

// A call as the handler sees it. The getters read one argument of an argument map and
// answer only for a value of exactly that kind; a missing key, a null and any other kind
// give none.
struct MethodCall {
  QString method;
  QCborValue arguments;  // undefined when the caller sent none

  std::optional<QCborMap> argumentMap() const { return asMap(arguments); }
  bool has(const QString& key) const;
  QCborValue argument(const QString& key) const { return valueAt(arguments, key); }
  std::optional<QString> text(const QString& key) const { return asText(argument(key)); }
  std::optional<qint64> integer(const QString& key) const { return asInteger(argument(key)); }
  std::optional<bool> boolean(const QString& key) const { return asBool(argument(key)); }
  std::optional<double> real(const QString& key) const { return asReal(argument(key)); }
  std::optional<double> number(const QString& key) const { return asNumber(argument(key)); }
  std::optional<QByteArray> bytes(const QString& key) const { return asBytes(argument(key)); }
  std::optional<QCborMap> map(const QString& key) const { return asMap(argument(key)); }
  std::optional<QCborArray> array(const QString& key) const { return asArray(argument(key)); }
};

// What a handler answers.
class MethodResponse {
 public:
  enum class Kind { success, error, notImplemented };

  // An empty reply is null; an undefined value is sent as null too.
  static MethodResponse success(QCborValue value = QCborValue(nullptr));
  static MethodResponse error(QString code, std::optional<QString> message = std::nullopt,
                              QCborValue details = {});
  static MethodResponse notImplemented();

  Kind kind() const { return kind_; }
  const QCborValue& value() const { return value_; }
  const ChannelError& failure() const { return error_; }

 private:
  MethodResponse() = default;
  Kind kind_ = Kind::success;
  QCborValue value_;
  ChannelError error_;
};

// What a caller gets, without exceptions: the four outcomes of a call.
struct MethodResult {
  enum class Kind { value, error, notImplemented, missingPlugin };

  Kind kind = Kind::missingPlugin;
  QCborValue value;    // for `value`; null for an empty reply
  ChannelError error;  // for `error`

  bool isValue() const { return kind == Kind::value; }
  bool isError() const { return kind == Kind::error; }
  bool isNotImplemented() const { return kind == Kind::notImplemented; }
  bool isMissingPlugin() const { return kind == Kind::missingPlugin; }

  // The exception that `invokeMethod` throws for this outcome; null for a value.
  std::exception_ptr exception(const QString& channel, const QString& method) const;
};

// A message of an event stream.
struct StreamEvent {
  enum class Kind { event, error, endOfStream };

  Kind kind = Kind::event;
  QCborValue value;
  ChannelError error;
};

QByteArray encodeMethodCall(const MethodCall& call);
std::optional<MethodCall> decodeMethodCall(const QByteArray& bytes, QString* fault = nullptr);

QByteArray encodeResponse(const MethodResponse& response);
// Reads a reply envelope. nullopt means nobody handled the call; an empty reply (a
// handler that answered nothing) is a null value; anything malformed gives nullopt from
// this function with the fault set.
std::optional<MethodResult> decodeReply(const QByteArray& bytes, QString* fault = nullptr);

QByteArray encodeStreamEvent(const StreamEvent& event);
std::optional<StreamEvent> decodeStreamEvent(const QByteArray& bytes, QString* fault = nullptr);

}  // namespace tavisor
