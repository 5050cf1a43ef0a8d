/*
 * Supplies the loaders behind the app-wide providers: the version text comes from the built-in
 * configuration, the rest from the platform service. The platform loaders watch what they need
 * before their first await and hold the platform by shared pointer, which keeps it alive until the
 * answer arrives.
 */
#include "features/state/device/app_providers.h"

#include "core/app_config.h"

namespace tavisor {

QString appVersionText(const QString& version) {
  return QStringLiteral("v") + version;
}

QCoro::Task<QString> loadAppVersion(Ref) {
  co_return appVersionText(AppConfig::builtIn().version());
}

QCoro::Task<QList<MicrophoneEntry>> loadMicrophones(Ref ref) {
  // Held by value: the scope may end while the platform lists the devices.
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await platform->microphones();
}

QCoro::Task<DesktopFacts> loadDesktopFacts(Ref ref) {
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await platform->desktopFacts();
}

QCoro::Task<std::optional<DeviceReport>> loadDeviceReportOf(Ref ref) {
  Preferences* preferences = ref.watch(preferencesProvider);
  const std::shared_ptr<AppPlatform> platform = ref.watch(appPlatformProvider);
  co_return co_await loadDeviceReport(*preferences, *platform);
}

}  // namespace tavisor
