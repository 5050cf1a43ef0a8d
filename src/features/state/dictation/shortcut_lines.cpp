#include "features/state/dictation/shortcut_lines.h"

#include "platform/app/app_platform.h"

#include <state/async_value.h>

#include <utility>

namespace tavisor {

namespace {

// A modifier's cap as this desktop's keyboard names it. Where one side of a modifier stands
// in for fn, that modifier's chords hear only the other side ("Left Ctrl" beside a "Right
// Ctrl" that plays fn). Elsewhere off macOS a lone "Ctrl" is the right one, the only Control
// key the shortcut listens to there.
QString desktopKeyName(const QString& key, const QString& fnCaption) {
  QString name = key == QLatin1String("Cmd") ? QStringLiteral("Super") : key;
  for (const auto& [side, other] : {std::pair{QLatin1String("Right "), QLatin1String("Left ")},
                                    std::pair{QLatin1String("Left "), QLatin1String("Right ")}}) {
    if (fnCaption == side + name)
      return other + name;
  }
  if (name == QLatin1String("Ctrl") && fnCaption == kFnCaption)
    return QStringLiteral("Right Ctrl");
  return name;
}

QStringList captionsOf(const ShortcutBinding& binding, TargetPlatform platform,
                       const QString& fnCaption) {
  QStringList keys = binding.captions(fnCaption);
  if (platform != TargetPlatform::macOS) {
    for (QString& key : keys)
      key = desktopKeyName(key, fnCaption);
    // fn and right Control can be the same key here: one cap for it.
    keys.removeDuplicates();
  }
  return keys;
}

}  // namespace

QString fnCaption(const DesktopFacts& facts) {
  const QString label = facts.fnKeyLabel.trimmed();
  // A keyboard with a real fn key (every Mac's) shows the usual cap.
  if (facts.isMac || label.isEmpty() ||
      label.compare(QLatin1String("fn"), Qt::CaseInsensitive) == 0)
    return kFnCaption;
  return label;
}

DesktopFacts desktopOrMac(const AsyncValue<DesktopFacts>& facts) {
  return facts.hasValue() ? facts.value() : DesktopFacts::mac();
}

QList<ShortcutLine> shortcutLines(const DictationShortcuts& shortcuts, TargetPlatform platform,
                                  const QString& fnCaption, bool hasNumbers) {
  const QString autopilotNote = platform == TargetPlatform::macOS && hasNumbers
                                    ? QStringLiteral("Open apps, do sums, make Numbers tables.")
                                    : QStringLiteral("Open apps, do sums, search the web.");
  return {
      {QStringLiteral("Dictate"), captionsOf(shortcuts.dictate, platform, fnCaption), std::nullopt},
      {QStringLiteral("Translate"), captionsOf(shortcuts.translate, platform, fnCaption),
       std::nullopt},
      {QStringLiteral("Autopilot"), captionsOf(shortcuts.autopilot, platform, fnCaption),
       autopilotNote},
  };
}

}  // namespace tavisor
