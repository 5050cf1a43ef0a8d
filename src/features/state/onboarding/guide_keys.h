#pragma once

#include "core/dictation/shortcuts.h"
#include "platform/app/app_platform.h"

#include <QStringList>

namespace tavisor {

// The key captions of the shortcuts in force, as the dashboard shows them, with the fn key
// named as this desktop names it ("Fn" on a Mac, "Right Ctrl" where that key stands in).
struct GuideKeys {
  QStringList dictate;
  QStringList translate;
  QStringList autopilot;
  // Whether fn is the Mac's own key, which the texts call "🌐 (Fn)".
  bool globe = true;

  // The keys as a text names them: "🌐 (Fn)", "Right Ctrl", "Alt+Cmd"; with `joiner` between
  // them.
  QString spoken(const QStringList& keys, const QString& joiner = QStringLiteral("+")) const;
  // "the 🌐 (Fn) key", "the Right Ctrl key", or the chord itself: what a tap is of.
  QString tapTarget(const QStringList& keys) const;
};

GuideKeys guideKeys(const DictationShortcuts& shortcuts, TargetPlatform platform,
                    const DesktopFacts& facts);

// What the "setup-test" binding listens for to hear one of these shortcuts.
QList<TapModifier> tapModifiersOf(const ShortcutBinding& binding);

}  // namespace tavisor
