/*
 * Turns raw key, mouse and modifier input into begin and end events with a small state machine
 * around one optional pending chord. flagsChanged creates, grows and settles that chord, keyDown
 * and mouseDown mark it consumed, and holdElapsed marks it held, which decides what its release
 * yields. Each input method only returns a ChordStep; the caller carries it out before feeding the
 * next input.
 */
#include "tavisor_hotkey_native/chord_recognizer.h"

#include "tavisor_hotkey_native/key_names.h"

namespace tavisor {

void ChordRecognizer::bind(HotkeyBinding binding) {
  unbind(binding.id);
  bindings_.append(std::move(binding));
}

bool ChordRecognizer::unbind(const QString& id) {
  return bindings_.removeIf([&](const HotkeyBinding& b) { return b.id == id; }) > 0;
}

void ChordRecognizer::unbindAll() {
  bindings_.clear();
  pending_.reset();
}

bool ChordRecognizer::hasBinding(const QString& id) const {
  return std::any_of(bindings_.begin(), bindings_.end(),
                     [&](const HotkeyBinding& b) { return b.id == id; });
}

ChordStep ChordRecognizer::keyDown(std::uint16_t keyCode, std::uint64_t flags) {
  const std::uint64_t chord = flags & kChordModifierMask;
  if (pending_)
    pending_->consumedByKey = true;
  ChordStep step;
  for (const HotkeyBinding& binding : bindings_) {
    if (binding.keyCode == keyCode && binding.flags == chord)
      step.events.append(ChordEvent::begin(binding.id));
  }
  step.swallow = !step.events.isEmpty();
  // A press that matches nothing also clears the key's mark, so a mark left by an earlier press
  // cannot swallow this press's release.
  if (step.swallow)
    swallowedKeys_.insert(keyCode);
  else
    swallowedKeys_.remove(keyCode);
  return step;
}

ChordStep ChordRecognizer::keyUp(std::uint16_t keyCode) {
  ChordStep step;
  step.swallow = swallowedKeys_.remove(keyCode);
  return step;
}

ChordStep ChordRecognizer::mouseDown() {
  // A click while a chord is held (Control-Shift-click) is no tap of the chord.
  if (pending_)
    pending_->consumedByKey = true;
  return {};
}

ChordStep ChordRecognizer::flagsChanged(std::uint64_t flags) {
  const std::uint64_t chord = flags & kChordModifierMask;
  ChordStep step;
  step.cancelHold = true;
  if (chord != 0) {
    // Only growth replaces the pending chord. From fn (0x800000) to fn+shift (0x820000) passes
    // this test; back to fn, or from fn straight to shift, does not contain the old set and keeps
    // it. Once a hold has fired the chord is frozen.
    if (pending_ && (pending_->holdFired || (chord & pending_->flags) != pending_->flags ||
                     chord == pending_->flags))
      return step;
    // Growing does not undo an earlier key press or click.
    const bool consumed = pending_ && pending_->consumedByKey;
    pending_ = Pending{chord, std::nullopt, consumed};
    HoldRequest hold{chord, {}};
    for (const HotkeyBinding& binding : bindings_) {
      if (!binding.keyCode && binding.isHold && binding.flags == chord)
        hold.ids.append(binding.id);
    }
    if (!hold.ids.isEmpty())
      step.startHold = hold;
    return step;
  }
  if (pending_ && !pending_->consumedByKey) {
    if (pending_->holdFired) {
      for (const QString& id : *pending_->holdFired)
        step.events.append(ChordEvent::end(id));
    } else {
      for (const HotkeyBinding& binding : bindings_) {
        if (!binding.keyCode && !binding.isHold && binding.flags == pending_->flags)
          step.events.append(ChordEvent::begin(binding.id));
      }
    }
  }
  pending_.reset();
  return step;
}

ChordStep ChordRecognizer::holdElapsed(const HoldRequest& hold) {
  ChordStep step;
  if (!pending_ || pending_->flags != hold.flags || pending_->consumedByKey || pending_->holdFired)
    return step;
  // A binding removed while the timer ran does not begin any more.
  QStringList fired;
  for (const QString& id : hold.ids) {
    if (hasBinding(id))
      fired.append(id);
  }
  // Set even when the list is empty: the chord has outlasted a tap, so its release must not fire
  // tap bindings.
  pending_->holdFired = fired;
  for (const QString& id : fired)
    step.events.append(ChordEvent::begin(id));
  return step;
}

}  // namespace tavisor
