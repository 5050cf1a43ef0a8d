#pragma once

#include "desktop/desktop_types.h"

#include <QString>

#include <memory>

namespace tavisor::x11 {

// The freedesktop sound theme's file that stands for a system sound name ("Tink" for the
// start of a dictation, "Pop" for its end, "Glass" for attention); empty when the name has no
// counterpart or no WAV file of it is installed.
QString themeSoundFile(const QString& name);

// The sound of that name, played by the sound module; none when themeSoundFile finds nothing
// or the module cannot be loaded.
std::unique_ptr<SystemSound> themeSound(const QString& name);

}  // namespace tavisor::x11
