#pragma once

#include "core/preferences_provider.h"
#include "platform/app/app_platform.h"
#include "platform/device/device_report.h"

#include <state/future_provider.h>
#include <state/provider.h>

#include <QDateTime>
#include <QList>
#include <QString>

#include <functional>
#include <memory>

namespace tavisor {

// The client of the host's system services. Start-up overrides it with the one
// DesktopAppPlatform; reading it without fails with "appPlatformProvider must be overridden".
inline const Provider<std::shared_ptr<AppPlatform>> appPlatformProvider(
    QStringLiteral("appPlatformProvider"));

// The current local date-time. The one source of "now" for everything that shows or
// stamps a time; a test overrides it to fix the time for the whole scope.
using Clock = std::function<QDateTime()>;
inline const Provider<Clock> clockProvider(QStringLiteral("clockProvider"), [](Ref) -> Clock {
  return [] { return QDateTime::currentDateTime(); };
});

// "v" followed by the application's version, e.g. "v1.4.2".
QString appVersionText(const QString& version);

QCoro::Task<QString> loadAppVersion(Ref ref);
QCoro::Task<QList<MicrophoneEntry>> loadMicrophones(Ref ref);
QCoro::Task<std::optional<DeviceReport>> loadDeviceReportOf(Ref ref);
QCoro::Task<DesktopFacts> loadDesktopFacts(Ref ref);

// The application's version text, computed on its first read and kept.
inline const FutureProvider<QString> appVersionProvider(QStringLiteral("appVersionProvider"),
                                                        loadAppVersion);

// The input devices in the order the platform lists them (empty when listing fails), read
// once: a device plugged in later shows up after a restart.
inline const FutureProvider<QList<MicrophoneEntry>> microphonesProvider(
    QStringLiteral("microphonesProvider"), loadMicrophones);

// What the backend learns about this computer with every cleanup request, made from the
// store and the platform on the first read and kept.
inline const FutureProvider<std::optional<DeviceReport>> deviceReportProvider(
    QStringLiteral("deviceReportProvider"), loadDeviceReportOf);

// What the desktop says of itself (the fn key's caption, the system's name), read once.
// Every key cap and text that names fn or the system reads it from here.
inline const FutureProvider<DesktopFacts> desktopFactsProvider(
    QStringLiteral("desktopFactsProvider"), loadDesktopFacts);

// Also app-wide, defined beside their services: backendProvider
// (core/backend/backend_provider.h), updateServiceProvider (platform/updates/update_service.h),
// preferencesProvider (core/preferences_provider.h).

}  // namespace tavisor
