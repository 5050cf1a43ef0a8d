// The realtime speech service's text frames.

#include "fuzz_support.h"

#include "core/speech/elevenlabs_realtime_provider.h"

using namespace tavisor;
using Kind = ElevenLabsRealtimeProvider::Message::Kind;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A text frame arrives as UTF-8 that the socket has already turned into text.
  const QString frame = QString::fromUtf8(fuzz::bytesOf(data, size));
  const auto message = ElevenLabsRealtimeProvider::readMessage(frame);
  switch (message.kind) {
    case Kind::unreadable:
      FUZZ_CHECK(message.type.isEmpty() && !message.text && !message.language);
      break;
    case Kind::failure:
      // Whatever kind the type stands for, the message is a failure.
      (void)ElevenLabsRealtimeProvider::failureKindOf(message.type);
      break;
    case Kind::committedTranscript:
      FUZZ_CHECK(message.wellFormed || !message.language);
      break;
    default:
      FUZZ_CHECK(!message.language);
      break;
  }
  return 0;
}
