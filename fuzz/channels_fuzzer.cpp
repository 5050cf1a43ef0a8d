// The channel codec and its envelopes: what arrives from the other end of a channel.

#include "fuzz_support.h"

#include <channels/envelope.h>

using namespace tavisor;
using fuzz::bytesOf;

namespace {

// What decodes, encodes back to bytes that decode to the same value. Compared by their
// encoding, which also holds for NaN.
void checkValue(const QCborValue& value) {
  // This first encoding, not the fuzzer's input, is the reference, so input that spells a value in
  // an unusual way passes as long as encoding it again gives the same bytes.
  const QByteArray bytes = encodeValue(value);
  const auto again = decodeValue(bytes);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(encodeValue(*again) == bytes);
}

// Code and message compare directly, but details can hold any value, NaN included, so they go
// through the encoder.
void checkError(const ChannelError& sent, const ChannelError& received) {
  FUZZ_CHECK(received.code == sent.code);
  FUZZ_CHECK(received.message == sent.message);
  FUZZ_CHECK(encodeValue(received.details) == encodeValue(sent.details));
}

// The typed getters run on values of whatever type the input gave, and their results are dropped:
// the demand is only that they return. Only `has` has a known answer, since the key comes from the
// map itself.
void readArguments(const MethodCall& call) {
  const auto map = call.argumentMap();
  if (!map)
    return;
  for (auto it = map->cbegin(); it != map->cend(); ++it) {
    // Map keys can be of any type, while the getters look up by string.
    if (!it.key().isString())
      continue;
    const QString key = it.key().toString();
    FUZZ_CHECK(call.has(key));
    (void)call.text(key);
    (void)call.integer(key);
    (void)call.boolean(key);
    (void)call.real(key);
    (void)call.number(key);
    (void)call.bytes(key);
    (void)call.map(key);
    (void)call.array(key);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray bytes = bytesOf(data, size);

  QString fault;
  if (const auto value = decodeValue(bytes, &fault)) {
    checkValue(*value);
  } else {
    FUZZ_CHECK(!fault.isEmpty());
  }

  // Cleared before each decoder, so a message left by the previous one cannot satisfy the check
  // that a failure explains itself.
  fault.clear();
  if (const auto call = decodeMethodCall(bytes, &fault)) {
    readArguments(*call);
    const auto again = decodeMethodCall(encodeMethodCall(*call));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->method == call->method);
    FUZZ_CHECK(encodeValue(again->arguments) == encodeValue(call->arguments));
  } else {
    FUZZ_CHECK(!fault.isEmpty());
  }

  fault.clear();
  if (const auto reply = decodeReply(bytes, &fault)) {
    // Whatever the bytes, even none, a decoded reply must not count as a missing plugin, so one of
    // the two branches below is expected to replace the placeholder response.
    FUZZ_CHECK(!reply->isMissingPlugin());
    MethodResponse response = MethodResponse::notImplemented();
    if (reply->isValue())
      response = MethodResponse::success(reply->value);
    else if (reply->isError())
      response =
          MethodResponse::error(reply->error.code, reply->error.message, reply->error.details);
    const auto again = decodeReply(encodeResponse(response));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->kind == reply->kind);
    FUZZ_CHECK(encodeValue(again->value) == encodeValue(reply->value));
    if (reply->isError())
      checkError(reply->error, again->error);
    // A value reply must give no exception (false == !true), an error reply must give one (true ==
    // !false).
    FUZZ_CHECK(bool(reply->exception(QStringLiteral("c"), QStringLiteral("m"))) ==
               !reply->isValue());
  } else {
    FUZZ_CHECK(!fault.isEmpty());
  }

  fault.clear();
  if (const auto event = decodeStreamEvent(bytes, &fault)) {
    const auto again = decodeStreamEvent(encodeStreamEvent(*event));
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->kind == event->kind);
    FUZZ_CHECK(encodeValue(again->value) == encodeValue(event->value));
    if (event->kind == StreamEvent::Kind::error)
      checkError(event->error, again->error);
  } else {
    FUZZ_CHECK(!fault.isEmpty());
  }
  return 0;
}
