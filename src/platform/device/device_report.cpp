#include "platform/device/device_report.h"

#include "core/app_config.h"
#include "core/logging.h"
#include "platform/app/app_platform.h"

#include <preferences/preferences.h>

#include <QByteArray>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QSysInfo>

#include <array>

namespace tavisor {

namespace {

QString newDeviceId() {
  std::array<quint32, 2> words{};
  QRandomGenerator::system()->fillRange(words.data(), words.size());
  QByteArray bytes(8, Qt::Uninitialized);
  for (int i = 0; i < 8; ++i)
    bytes[i] = static_cast<char>((words[static_cast<std::size_t>(i / 4)] >> (8 * (i % 4))) & 0xff);
  return QString::fromLatin1(
      bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

}  // namespace

QCoro::Task<QString> loadDeviceId(Preferences& preferences) {
  if (const auto stored = preferences.getString(deviceIdKey); stored && stored->size() >= 8)
    co_return *stored;
  const QString id = newDeviceId();
  if (!co_await preferences.setString(deviceIdKey, id))
    logWarn(QStringLiteral("platform"), QStringLiteral("device id not saved"));
  co_return id;
}

std::optional<QString> shortOsVersion(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("\\d+(\\.\\d+)*"));
  const QRegularExpressionMatch match = pattern.match(text);
  if (!match.hasMatch())
    return std::nullopt;
  return match.captured(0);
}

QString operatingSystemVersion() {
  return QSysInfo::productVersion();
}

QCoro::Task<DeviceReport> loadDeviceReport(Preferences& preferences, AppPlatform& platform) {
  return loadDeviceReport(preferences, platform, operatingSystemVersion(),
                          AppConfig::builtIn().version());
}

QCoro::Task<DeviceReport> loadDeviceReport(Preferences& preferences, AppPlatform& platform,
                                           QString osVersionText, QString appVersion) {
  const QString id = co_await loadDeviceId(preferences);
  const std::optional<QString> osVersion = shortOsVersion(osVersionText);
  const std::optional<QString> model = co_await platform.deviceModel();
  co_return DeviceReport(id, osVersion, model, appVersion);
}

}  // namespace tavisor
