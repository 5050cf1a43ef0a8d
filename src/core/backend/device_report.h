#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// What the backend learns about this computer with every cleanup request.
class DeviceReport {
 public:
  static inline const QString platformName = QStringLiteral("macos");

  DeviceReport(QString id, std::optional<QString> osVersion, std::optional<QString> model,
               QString appVersion);

  const QString& id() const { return id_; }
  const QString& platform() const { return platformName; }
  const std::optional<QString>& osVersion() const { return osVersion_; }
  const std::optional<QString>& model() const { return model_; }
  const QString& appVersion() const { return appVersion_; }

  // "id", "platform", "os_version" (when known), "model" (when known), "app_version".
  nlohmann::ordered_json toJson() const;

  friend bool operator==(const DeviceReport&, const DeviceReport&) = default;

 private:
  QString id_;
  std::optional<QString> osVersion_;
  std::optional<QString> model_;
  QString appVersion_;
};

}  // namespace tavisor
