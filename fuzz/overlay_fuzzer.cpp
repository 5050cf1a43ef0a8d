// The overlay messages: the view state the overlay engine draws and the actions that come
// back, each as one channel value.

#include "fuzz_support.h"

#include "core/dictation/overlay_view_state.h"

#include <async/failure.h>
#include <channels/codec.h>

using namespace tavisor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto value = decodeValue(fuzz::bytesOf(data, size));
  if (!value)
    return 0;

  if (const auto state = OverlayViewState::tryFromMap(*value)) {
    // A state sent on is read back as the same state (compared by encoding: levels may
    // be NaN).
    const QCborMap map = state->toMap();
    const auto again = OverlayViewState::tryFromMap(map);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(encodeValue(again->toMap()) == encodeValue(map));
    FUZZ_CHECK(qHash(*state) == qHash(*state));
  }

  try {
    const OverlayAction action = OverlayAction::fromMap(*value);
    FUZZ_CHECK(OverlayAction::fromMap(action.toMap()) == action);
  } catch (const FormatException&) {
  }

  try {
    const ShortcutRow row = ShortcutRow::fromMap(*value);
    FUZZ_CHECK(ShortcutRow::fromMap(row.toMap()) == row);
  } catch (const FormatException&) {
  }
  return 0;
}
