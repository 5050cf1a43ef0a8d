#pragma once

#include "core/dictation/shortcuts.h"
#include "core/preferences_provider.h"
#include "features/state/device/app_providers.h"

#include <state/async_value.h>
#include <state/notifier.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace tavisor {

// The platform the screens name: a Mac's rows, keys and words only on a Mac. Until the
// desktop has told its facts (or where it cannot), a Mac's.
inline const Provider<TargetPlatform> hostPlatformProvider(QStringLiteral("hostPlatformProvider"),
                                                           [](Ref ref) {
                                                             const AsyncValue<DesktopFacts> facts =
                                                                 ref.watch(desktopFactsProvider);
                                                             return !facts.hasValue() ||
                                                                            facts.value().isMac
                                                                        ? TargetPlatform::macOS
                                                                        : TargetPlatform::other;
                                                           });

// The platform whose conventions the bindings follow. Every host reports its keyboard as a
// Mac's (the key that stands in for fn as fn), so this is macOS whatever the desktop.
inline const Provider<TargetPlatform> shortcutPlatformProvider(
    QStringLiteral("shortcutPlatformProvider"), [](Ref) { return TargetPlatform::macOS; });

// The stored lead: a JSON list of modifier names. Not JSON, not a list, an empty list or
// any element that is no modifier name reads as none.
std::optional<ShortcutModifiers> decodeShortcutLead(const QString& stored);
// ["meta","alt"]: the names in the order the lead holds them.
QString encodeShortcutLead(const ShortcutModifiers& lead);

// The user's chosen lead and the shortcuts derived from it. The store is read once, when
// the setting is first read; a value that cannot be read gives the defaults and stays in
// the store as it is until the next setLead.
class ShortcutSetting : public Notifier<DictationShortcuts> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.shortcutLead");

  DictationShortcuts build(Ref ref) override;

  // Listeners see the new shortcuts at once; the store is written after that. An empty lead
  // is refused with an ArgumentError and changes nothing.
  QCoro::Task<void> setLead(ShortcutModifiers lead);
};

inline const NotifierProvider<ShortcutSetting> shortcutsProvider(
    QStringLiteral("shortcutsProvider"));

}  // namespace tavisor
