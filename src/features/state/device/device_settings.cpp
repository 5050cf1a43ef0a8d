/*
 * Reads and writes the device's own settings and plays cues when sounds are on. Each build turns
 * what the store or the host holds into a state, with a fallback where nothing usable is stored.
 * The setters take what their write needs from the ref before the first wait, then set the state
 * and write the store; the Dock switch goes to the host first, and the login switch has no store
 * at all. A setter that still needs the scope after a wait asks mounted() before it goes on.
 */
#include "features/state/device/device_settings.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>

#include <array>
#include <utility>

namespace tavisor {

namespace {

// One table serves both directions, so a name written by themeModeName is read back by
// themeModeFromName. The names are also the stored text: change one, and values already stored
// under it fall back to system.
constexpr std::array<std::pair<ThemeMode, const char*>, 3> kThemeModeNames{{
    {ThemeMode::system, "system"},
    {ThemeMode::light, "light"},
    {ThemeMode::dark, "dark"},
}};

// A bool setting whose change only touches the store: state first, then the store.
// Everything is taken before the write: the scope may be gone when it ends.
QCoro::Task<void> writeBool(Ref handle, const QString& key, bool value,
                            std::function<void(bool)> setState) {
  Preferences* preferences = handle.read(preferencesProvider);
  setState(value);
  co_await preferences->setBool(key, value);
}

}  // namespace

QString themeModeName(ThemeMode mode) {
  for (const auto& [each, name] : kThemeModeNames) {
    if (each == mode)
      return QString::fromLatin1(name);
  }
  return QStringLiteral("system");
}

// The match is exact, case included: "dark" gives dark, while "Dark" or an empty text gives none.
std::optional<ThemeMode> themeModeFromName(const QString& name) {
  for (const auto& [each, text] : kThemeModeNames) {
    if (name == QLatin1String(text))
      return each;
  }
  return std::nullopt;
}

bool ShowInDockSetting::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(preferenceKey).value_or(false);
}

QCoro::Task<void> ShowInDockSetting::set(bool show) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<AppPlatform> platform = handle.read(appPlatformProvider);
  // The host first: if it refuses, the switch must keep showing what is really the case.
  co_await platform->setShowInDock(show);
  // The scope may have gone while the host was answering; the state must not be set then, and the
  // store is left alone too.
  if (!handle.mounted())
    co_return;
  setState(show);
  co_await preferences->setBool(preferenceKey, show);
}

bool InteractionSoundsSetting::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(preferenceKey).value_or(true);
}

QCoro::Task<void> InteractionSoundsSetting::set(bool on) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  setState(on);
  co_await preferences->setBool(preferenceKey, on);
  if (!on || !handle.mounted())
    co_return;
  const std::shared_ptr<AppPlatform> platform = handle.read(appPlatformProvider);
  co_await platform->playCue(SoundCue::start);
}

ThemeMode ThemeModeSetting::build(Ref ref) {
  // A missing key and a stored text outside the table both end as system.
  const auto stored = ref.watch(preferencesProvider)->getString(preferenceKey);
  return stored ? themeModeFromName(*stored).value_or(ThemeMode::system) : ThemeMode::system;
}

void ThemeModeSetting::set(ThemeMode mode) {
  Preferences* preferences = ref().read(preferencesProvider);
  setState(mode);
  unawaited(preferences->setString(preferenceKey, themeModeName(mode)), QStringLiteral("settings"));
}

bool AutopilotSetting::build(Ref ref) {
  return ref.watch(preferencesProvider)->getBool(preferenceKey).value_or(true);
}

QCoro::Task<void> AutopilotSetting::set(bool on) {
  // A QCoro task starts at once, so writeBool has called this lambda, and with it `this`, before
  // it first waits.
  return writeBool(ref(), preferenceKey, on, [this](bool value) { setState(value); });
}

bool AutopilotComplexSetting::build(Ref ref) {
  Preferences* preferences = ref.watch(preferencesProvider);
  // The test is whether a choice exists, not its value: a stored false here wins over a true under
  // the legacy key.
  if (const auto chosen = preferences->getBool(preferenceKey))
    return *chosen;
  return preferences->getBool(legacyPreferenceKey).value_or(false);
}

QCoro::Task<void> AutopilotComplexSetting::set(bool on) {
  return writeBool(ref(), preferenceKey, on, [this](bool value) { setState(value); });
}

std::optional<QString> MicrophoneSetting::build(Ref ref) {
  auto stored = ref.watch(preferencesProvider)->getString(preferenceKey);
  if (stored && stored->isEmpty())
    return std::nullopt;
  return stored;
}

QCoro::Task<void> MicrophoneSetting::set(std::optional<QString> id) {
  // An empty id becomes none here, so the state does not hold one and the key is removed below.
  if (id && id->isEmpty())
    id.reset();
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  setState(id);
  if (id)
    co_await preferences->setString(preferenceKey, *id);
  else
    co_await preferences->remove(preferenceKey);
}

QCoro::Task<bool> LaunchAtLoginSetting::build(Ref ref) {
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await platform->launchAtLoginEnabled();
}

QCoro::Task<void> LaunchAtLoginSetting::set(bool on) {
  const Ref handle = ref();
  const std::shared_ptr<AppPlatform> platform = handle.read(appPlatformProvider);
  co_await platform->setLaunchAtLogin(on);
  const bool reported = co_await platform->launchAtLoginEnabled();
  if (!handle.mounted())
    co_return;
  setState(AsyncValue<bool>::data(reported));
}

QCoro::Task<void> playCueIfEnabled(Ref ref, SoundCue cue) {
  if (!ref.read(interactionSoundsProvider))
    co_return;
  const std::shared_ptr<AppPlatform> platform = ref.read(appPlatformProvider);
  co_await platform->playCue(cue);
}

QCoro::Task<void> playCueIfEnabled(ProviderScope& scope, SoundCue cue) {
  // Both reads happen before the first suspension, so the scope need not outlive the cue.
  if (!scope.read(interactionSoundsProvider))
    co_return;
  const std::shared_ptr<AppPlatform> platform = scope.read(appPlatformProvider);
  co_await platform->playCue(cue);
}

}  // namespace tavisor
