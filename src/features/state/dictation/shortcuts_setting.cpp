/*
 * Keeps the modifiers that lead the shortcuts as a JSON array of names in the preferences.
 * Building decodes that array and derives the shortcuts for the platform, or takes the platform's
 * defaults when nothing usable is stored. Setting a lead publishes the shortcuts first, then
 * writes the names the next build will decode.
 */
#include "features/state/dictation/shortcuts_setting.h"

#include <async/failure.h>
#include <nlohmann/json.hpp>

namespace tavisor {

std::optional<ShortcutModifiers> decodeShortcutLead(const QString& stored) {
  nlohmann::json json;
  try {
    json = nlohmann::json::parse(stored.toStdString());
  } catch (const nlohmann::json::parse_error&) {
    return std::nullopt;
  }
  if (!json.is_array() || json.empty())
    return std::nullopt;
  ShortcutModifiers lead;
  for (const auto& element : json) {
    // Only parse errors are caught above, and get() throws a type error on a non-string, so [5]
    // has to be turned away here.
    if (!element.is_string())
      return std::nullopt;
    const auto modifier =
        shortcutModifierFromName(QString::fromStdString(element.get<std::string>()));
    // One unknown name rejects the whole list; a lead made of the remaining names would bind
    // different keys.
    if (!modifier)
      return std::nullopt;
    lead.add(*modifier);
  }
  return lead;
}

QString encodeShortcutLead(const ShortcutModifiers& lead) {
  auto names = nlohmann::json::array();
  for (const auto& name : lead.names())
    names.push_back(name.toStdString());
  return QString::fromStdString(names.dump());
}

DictationShortcuts ShortcutSetting::build(Ref ref) {
  Preferences* preferences = ref.watch(preferencesProvider);
  const TargetPlatform platform = ref.watch(shortcutPlatformProvider);
  const auto stored = preferences->getString(preferenceKey);
  const auto lead = stored ? decodeShortcutLead(*stored) : std::nullopt;
  return lead ? DictationShortcuts::fromLead(*lead, platform)
              : DictationShortcuts::defaults(platform);
}

QCoro::Task<void> ShortcutSetting::setLead(ShortcutModifiers lead) {
  // Everything this needs is taken before the write: the scope may be gone when it ends.
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  // An empty lead would bind nothing now and read back as the defaults after a restart.
  if (lead.isEmpty())
    throw ArgumentError(QStringLiteral("a shortcut lead needs at least one modifier"));
  // Takes effect before the write is awaited, and nothing here takes it back if the write fails.
  setState(DictationShortcuts::fromLead(lead, handle.read(shortcutPlatformProvider)));
  co_await preferences->setString(preferenceKey, encodeShortcutLead(lead));
}

}  // namespace tavisor
