#pragma once

#include "core/dictation/shortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavisor {

// One line of the shortcuts card: what the shortcut does, its keys, and a note under them.
struct ShortcutLine {
  QString label;
  QStringList keys;
  std::optional<QString> note;

  bool operator==(const ShortcutLine&) const = default;
};

// Dictate, Translate and Autopilot with the key captions of their bindings. Off macOS a
// "Ctrl" cap reads "Right Ctrl": the shortcut listens to the right Control key only there.
QList<ShortcutLine> shortcutLines(const DictationShortcuts& shortcuts, TargetPlatform platform);

}  // namespace tavisor
