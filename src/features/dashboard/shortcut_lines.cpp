#include "features/dashboard/shortcut_lines.h"

namespace tavisor {

namespace {

QStringList captionsOf(const ShortcutBinding& binding, TargetPlatform platform) {
  QStringList keys = binding.display().split(QLatin1Char('+'), Qt::SkipEmptyParts);
  if (platform != TargetPlatform::macOS) {
    for (QString& key : keys) {
      if (key == QLatin1String("Ctrl"))
        key = QStringLiteral("Right Ctrl");
    }
  }
  return keys;
}

}  // namespace

QList<ShortcutLine> shortcutLines(const DictationShortcuts& shortcuts, TargetPlatform platform) {
  const QString autopilotNote = platform == TargetPlatform::macOS
                                    ? QStringLiteral("Open apps, do sums, make Numbers tables.")
                                    : QStringLiteral("Open apps, do sums, search the web.");
  return {
      {QStringLiteral("Dictate"), captionsOf(shortcuts.dictate, platform), std::nullopt},
      {QStringLiteral("Translate"), captionsOf(shortcuts.translate, platform), std::nullopt},
      {QStringLiteral("Autopilot"), captionsOf(shortcuts.autopilot, platform), autopilotNote},
  };
}

}  // namespace tavisor
