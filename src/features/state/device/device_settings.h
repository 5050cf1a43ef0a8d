#pragma once

#include "core/preferences_provider.h"
#include "features/state/device/app_providers.h"
#include "platform/app/app_platform.h"

#include <state/notifier.h>
#include <state/provider.h>
#include <state/provider_scope.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

// Settings kept on this device only. Each reads its preferences key once, when first read;
// from then on its state is the truth and every set writes through: the state changes first
// (listeners hear of it at once), then the store is written.

namespace tavisor {

// Whether the program keeps its Dock icon while the main window is hidden.
class ShowInDockSetting : public Notifier<bool> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.showInDock");

  bool build(Ref ref) override;

  // The host is told first: when it fails, neither the state nor the store changes and the
  // failure reaches the caller.
  QCoro::Task<void> set(bool show);
};

inline const NotifierProvider<ShowInDockSetting> showInDockProvider(
    QStringLiteral("showInDockProvider"));

// Cues at the start and end of a dictation; on when never chosen.
class InteractionSoundsSetting : public Notifier<bool> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.interactionSounds");

  bool build(Ref ref) override;

  // Turning sounds on plays the start cue, after the value is stored, as a sample.
  QCoro::Task<void> set(bool on);
};

inline const NotifierProvider<InteractionSoundsSetting> interactionSoundsProvider(
    QStringLiteral("interactionSoundsProvider"));

enum class ThemeMode { system, light, dark };
QString themeModeName(ThemeMode mode);  // "system", "light", "dark"
// Any text other than the three names is none.
std::optional<ThemeMode> themeModeFromName(const QString& name);

// The appearance of the main window.
class ThemeModeSetting : public Notifier<ThemeMode> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.appearance");

  ThemeMode build(Ref ref) override;

  // Changes the state at once; the store is written in the background.
  void set(ThemeMode mode);
};

inline const NotifierProvider<ThemeModeSetting> themeModeProvider(
    QStringLiteral("themeModeProvider"));

// Whether the Autopilot shortcut does anything; on when never chosen.
class AutopilotSetting : public Notifier<bool> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.autopilot");

  bool build(Ref ref) override;
  QCoro::Task<void> set(bool on);
};

inline const NotifierProvider<AutopilotSetting> autopilotEnabledProvider(
    QStringLiteral("autopilotEnabledProvider"));

// Whether Autopilot may take on tasks of several turns. Until chosen, an older key that
// held the same choice is honoured; that key is only ever read.
class AutopilotComplexSetting : public Notifier<bool> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.autopilotComplex");
  static inline const QString legacyPreferenceKey = QStringLiteral("settings.autopilotSteps");

  bool build(Ref ref) override;
  QCoro::Task<void> set(bool on);
};

inline const NotifierProvider<AutopilotComplexSetting> autopilotComplexProvider(
    QStringLiteral("autopilotComplexProvider"));

// The id of the chosen input device; none is the system's default device.
class MicrophoneSetting : public Notifier<std::optional<QString>> {
 public:
  static inline const QString preferenceKey = QStringLiteral("settings.microphone");

  std::optional<QString> build(Ref ref) override;

  // None (or an empty id, which names no device) chooses the system default and removes
  // the key rather than storing an empty text.
  QCoro::Task<void> set(std::optional<QString> id);
};

inline const NotifierProvider<MicrophoneSetting> microphoneProvider(
    QStringLiteral("microphoneProvider"));

// Whether the program starts at login. Only the host knows: the state is what it reports.
class LaunchAtLoginSetting : public AsyncNotifier<bool> {
 public:
  QCoro::Task<bool> build(Ref ref) override;

  // Switches, then asks the host again and settles on what it reports, which may differ
  // from `on`. No loading state is shown meanwhile. A failure reaches the caller and leaves
  // the state as it was.
  QCoro::Task<void> set(bool on);
};

inline const AsyncNotifierProvider<LaunchAtLoginSetting> launchAtLoginProvider(
    QStringLiteral("launchAtLoginProvider"));

// Plays `cue` only when interaction sounds are on. The platform is not touched otherwise.
QCoro::Task<void> playCueIfEnabled(ProviderScope& scope, SoundCue cue);
QCoro::Task<void> playCueIfEnabled(Ref ref, SoundCue cue);

}  // namespace tavisor
