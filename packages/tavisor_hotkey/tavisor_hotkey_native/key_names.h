#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tavisor {

// The event-flag bits of the five modifiers a chord is made of: fn, Control, Shift, Option
// and Command. Every comparison of flags uses only these, so Caps Lock, the numeric-pad
// flag and the device-dependent bits never matter, and left and right keys are one.
inline constexpr std::uint64_t kChordModifierMask = 0x9e0000;

// The bit of a modifier name ("fn", "control", "shift", "alt", "meta"); 0 for any other
// name ("rightControl" among them).
std::uint64_t modifierFlag(const QString& name);
std::uint64_t modifierFlags(const QStringList& names);

// The virtual key code of a key name: "A" to "Z", "0" to "9", "Space", "Return", "Tab" and
// "Escape", looked up first in upper case, then as given ("a" finds A, "escape" nothing).
std::optional<std::uint16_t> virtualKeyCode(const QString& name);

}  // namespace tavisor
