#include "core/autopilot/step_evidence.h"

namespace tavisor {

using Json = nlohmann::ordered_json;

Json StepEvidence::toJson() const {
  Json json = Json::object();
  json["ok"] = ok;
  if (detail)
    json["detail"] = detail->toStdString();
  if (frontmost)
    json["frontmost"] = frontmost->toStdString();
  if (numbers)
    json["numbers"] = *numbers;
  if (photo)
    json["photo"] = photo->toStdString();
  return json;
}

}  // namespace tavisor
