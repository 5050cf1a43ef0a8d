/*
 * Turns the shortcuts in force into the captions and phrases the guide's texts use, and a binding
 * into the modifiers a test listens for. guideKeys takes the captions by position from
 * shortcutLines and sets globe, which spoken later reads to decide how fn is written; tapTarget
 * builds on spoken.
 */
#include "features/state/onboarding/guide_keys.h"

#include "features/state/dictation/shortcut_lines.h"
#include "features/state/onboarding/onboarding_state.h"
#include "platform/hotkey/hotkey_backend.h"

namespace tavisor {

namespace {

const QString kFn = QStringLiteral("Fn");

}  // namespace

QString GuideKeys::spoken(const QStringList& keys, const QString& joiner) const {
  QStringList words = keys;
  if (globe) {
    for (QString& key : words) {
      // Only a caption equal to "Fn" is swapped, in the copy, so the stored captions stay as they
      // were.
      if (key == kFn)
        key = QStringLiteral("\U0001F310 (Fn)");
    }
  }
  return words.join(joiner);
}

QString GuideKeys::tapTarget(const QStringList& keys) const {
  if (keys.size() == 1)
    return QStringLiteral("the ") + spoken(keys) + QStringLiteral(" key");
  return spoken(keys);
}

GuideKeys guideKeys(const DictationShortcuts& shortcuts, TargetPlatform platform,
                    const DesktopFacts& facts) {
  const QList<ShortcutLine> lines = shortcutLines(shortcuts, platform, fnCaption(facts));
  const bool standIn = fnKeyStandsIn(facts);
  // A position past the last line gives an empty list: with two lines, autopilot stays empty.
  const auto captions = [&](qsizetype i) {
    return i < lines.size() ? lines[i].keys : QStringList();
  };
  GuideKeys keys;
  keys.dictate = captions(0);
  keys.translate = captions(1);
  keys.autopilot = captions(2);
  keys.globe = facts.isMac && !standIn;
  return keys;
}

QList<TapModifier> tapModifiersOf(const ShortcutBinding& binding) {
  QList<TapModifier> modifiers;
  for (ShortcutModifier modifier : binding.modifiers())
    modifiers << tapModifierOf(modifier);
  return modifiers;
}

}  // namespace tavisor
