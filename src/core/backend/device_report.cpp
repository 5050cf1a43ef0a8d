#include "core/backend/device_report.h"

namespace tavisor {

namespace {

std::string utf8(const QString& text) {
  return text.toStdString();
}

}  // namespace

DeviceReport::DeviceReport(QString id, std::optional<QString> osVersion,
                           std::optional<QString> model, QString appVersion)
    : id_(std::move(id)),
      osVersion_(std::move(osVersion)),
      model_(std::move(model)),
      appVersion_(std::move(appVersion)) {}

nlohmann::ordered_json DeviceReport::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["id"] = utf8(id_);
  json["platform"] = utf8(platformName);
  if (osVersion_)
    json["os_version"] = utf8(*osVersion_);
  if (model_)
    json["model"] = utf8(*model_);
  json["app_version"] = utf8(appVersion_);
  return json;
}

}  // namespace tavisor
