#pragma once

// The contract between the host and its sound module, libtavisor_theme_sound.so, which
// holds all of QtMultimedia: QtMultimedia and the sound server's client libraries are
// loaded when a sound is first played, not at launch. Both sides are built from this header
// and desktop_types.h alone.

#include "desktop/desktop_types.h"

#include <QString>

namespace tavisor::x11::theme_sound {

inline constexpr int kVersion = 1;

struct Module {
  int version;
  // A sound of the WAV file at that path, ready to play; the caller owns it.
  SystemSound* (*create)(const QString& file);
};

// The module's one exported function.
inline constexpr char kEntryPoint[] = "tavisorThemeSound";
using Entry = const Module* (*)();
inline constexpr char kFileName[] = "libtavisor_theme_sound.so";

}  // namespace tavisor::x11::theme_sound
