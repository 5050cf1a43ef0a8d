#pragma once

#include "core/dictation/shortcuts.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavisor {

struct DesktopFacts;
template <typename T>
class AsyncValue;

// One line of the shortcuts card: what the shortcut does, its keys, and a note under them.
struct ShortcutLine {
  QString label;
  QStringList keys;
  std::optional<QString> note;

  bool operator==(const ShortcutLine&) const = default;
};

// How the desktop names fn on key caps and in texts: "Fn" on a Mac, else the label of the
// physical key that stands in for it ("Right Ctrl").
QString fnCaption(const DesktopFacts& facts);

// The desktop's facts once it has told them; a Mac's until then, or where it cannot.
DesktopFacts desktopOrMac(const AsyncValue<DesktopFacts>& facts);

// Dictate, Translate and Autopilot with the key captions of their bindings, fn named by
// `fnCaption`. Off macOS the caps name this keyboard's keys: Super for Cmd, and the side of
// a modifier left over where the other side stands in for fn (Right Ctrl and Left Ctrl, one
// cap per key). The Autopilot note names Numbers tables only where Numbers can be
// (a macOS platform on a desktop that has it).
QList<ShortcutLine> shortcutLines(const DictationShortcuts& shortcuts, TargetPlatform platform,
                                  const QString& fnCaption = kFnCaption, bool hasNumbers = true);

}  // namespace tavisor
