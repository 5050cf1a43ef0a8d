#pragma once

#include "core/backend/device_report.h"

#include <qcoro/qcorotask.h>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

class AppPlatform;
class Preferences;

// The preferences key of the device id.
inline const QString deviceIdKey = QStringLiteral("device.id");

// The stored id when it has at least 8 characters; otherwise a new one of 8 random bytes
// from the system's secure source (base64url, no padding: 11 characters), stored first.
QCoro::Task<QString> loadDeviceId(Preferences& preferences);

// The first run of digits with its dot-separated digit groups ("14.2.1" of
// "Version 14.2.1 (Build 23C71)"), or none without a digit.
std::optional<QString> shortOsVersion(const QString& text);

// The operating system's version text of this computer.
QString operatingSystemVersion();

// Id, OS version, model (asked of the host), application version, in that order.
QCoro::Task<DeviceReport> loadDeviceReport(Preferences& preferences, AppPlatform& platform);
QCoro::Task<DeviceReport> loadDeviceReport(Preferences& preferences, AppPlatform& platform,
                                           QString osVersionText, QString appVersion);

}  // namespace tavisor
