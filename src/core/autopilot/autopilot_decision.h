#pragma once

#include "core/autopilot/autopilot_step.h"

#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// The backend's single-shot answer to a command: a plan of one to five steps, an application
// to open, or a reason for doing nothing.
class AutopilotDecision {
 public:
  // The reason "unsure".
  AutopilotDecision();

  static AutopilotDecision ofPlan(QList<AutopilotStep> steps);
  static AutopilotDecision ofApp(QString app);
  static AutopilotDecision ofReason(QString reason);

  const std::optional<QList<AutopilotStep>>& plan() const { return plan_; }
  const std::optional<QString>& app() const { return app_; }
  const std::optional<QString>& reason() const { return reason_; }

  // Whether the reason is one the user is simply told about ("unsupported", "sensitive",
  // "not_a_command", "unsure"), rather than a failure.
  bool understood() const;
  // What the user is told about the reason.
  QString message() const;

  // The answer of the "autopilot" function. Never fails on a bad step: a plan with a bad
  // step, with none or with more than five reads as the reason "unsure", and so does an
  // answer without any reason. FormatException when the answer is not an object or its
  // "reason" is neither text nor null.
  static AutopilotDecision fromJson(const nlohmann::ordered_json& answer);

  bool operator==(const AutopilotDecision&) const = default;

 private:
  std::optional<QList<AutopilotStep>> plan_;
  std::optional<QString> app_;
  std::optional<QString> reason_;
};

}  // namespace tavisor
