/*
 * Turns the backend's answer into exactly one of three outcomes: a plan, an application or a
 * reason. fromJson tries the two actions first and falls through to the reason when the action is
 * absent, unknown or lacks a usable payload. The factories keep the outcomes exclusive by clearing
 * the default reason, and understood and message then interpret the reason that is left.
 */
#include "core/autopilot/autopilot_decision.h"

#include <async/failure.h>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

constexpr size_t kMaxPlanSteps = 5;

const QString kUnsure = QStringLiteral("unsure");

}  // namespace

AutopilotDecision::AutopilotDecision() : reason_(kUnsure) {}

AutopilotDecision AutopilotDecision::ofPlan(QList<AutopilotStep> steps) {
  AutopilotDecision decision;
  // The default constructor has already set "unsure". Without this reset a plan would also carry a
  // reason, and understood() would be true for it.
  decision.reason_.reset();
  decision.plan_ = std::move(steps);
  return decision;
}

AutopilotDecision AutopilotDecision::ofApp(QString app) {
  AutopilotDecision decision;
  decision.reason_.reset();
  decision.app_ = std::move(app);
  return decision;
}

AutopilotDecision AutopilotDecision::ofReason(QString reason) {
  AutopilotDecision decision;
  decision.reason_ = std::move(reason);
  return decision;
}

bool AutopilotDecision::understood() const {
  static const QStringList known = {QStringLiteral("unsupported"), QStringLiteral("sensitive"),
                                    QStringLiteral("not_a_command"), kUnsure};
  // False for a plan or an application, which have no reason, and for "no_matching_app", although
  // message() has a text for it.
  return reason_ && known.contains(*reason_);
}

QString AutopilotDecision::message() const {
  // No reason reads as an empty string, which matches none of the cases and ends at the same text
  // as "unsure".
  const QString reason = reason_.value_or(QString());
  if (reason == QLatin1String("not_a_command"))
    return QStringLiteral("Try \"open Calculator\" or \"make a Numbers table\".");
  if (reason == QLatin1String("no_matching_app"))
    return QStringLiteral("Could not find that app on this Mac.");
  if (reason == QLatin1String("sensitive"))
    return QStringLiteral(
        "Autopilot does not do banking, payments or sign-ins. Please do that yourself.");
  if (reason == QLatin1String("unsupported"))
    return QStringLiteral(
        "Autopilot can open apps and web pages, search, calculate and work in Numbers.");
  return QStringLiteral("Didn\u2019t quite catch that. Say it again?");
}

AutopilotDecision AutopilotDecision::fromJson(const Json& answer) {
  if (!answer.is_object())
    throw FormatException(QStringLiteral("the decision is not an object"));
  // Points into `answer` without copying. A missing key gives nullptr, whereas a JSON null gives a
  // pointer to a null value, so the reason check below tests both.
  const auto value = [&](const char* key) -> const Json* {
    const auto it = answer.find(key);
    return it == answer.end() ? nullptr : &*it;
  };
  const Json* action = value("action");
  const bool isAction = action && action->is_string();
  if (isAction && *action == "open_app") {
    // An "open_app" without a text "app" is no error: {"action": "open_app", "app": 5} goes on to
    // the reason and, having none, becomes "unsure".
    if (const Json* app = value("app"); app && app->is_string())
      return ofApp(QString::fromStdString(app->get<std::string>()));
  }
  if (isAction && *action == "plan") {
    if (const Json* steps = value("steps"); steps && steps->is_array()) {
      // A plan of six steps is refused whole, not cut to five.
      if (steps->empty() || steps->size() > kMaxPlanSteps)
        return ofReason(kUnsure);
      QList<AutopilotStep> plan;
      for (const Json& entry : *steps) {
        auto step = AutopilotStep::fromJson(entry);
        // One unreadable step discards the steps already collected, so a plan is never returned in
        // part.
        if (!step)
          return ofReason(kUnsure);
        plan << std::move(*step);
      }
      return ofPlan(std::move(plan));
    }
  }
  const Json* reason = value("reason");
  if (!reason || reason->is_null())
    return ofReason(kUnsure);
  // Checked only after the actions, so a mistyped reason beside a valid plan goes unnoticed.
  if (!reason->is_string())
    throw FormatException(QStringLiteral("the decision's reason is not text"));
  return ofReason(QString::fromStdString(reason->get<std::string>()));
}

}  // namespace tavisor
