#pragma once

#include "core/autopilot/autopilot_step.h"

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// What one turn of a turn-by-turn run asks for.
enum class RunAction { step, look, done, stuck };

// "step", "look", "done", "stuck".
QString wireName(RunAction action);

// One turn of a turn-by-turn run.
struct RunTurn {
  RunAction action = RunAction::stuck;
  QString say;                        // the pill's line for this turn; never blank
  std::optional<AutopilotStep> step;  // present exactly when the action is step
  nlohmann::ordered_json turns = nlohmann::ordered_json::array();  // sent back as it came
  std::optional<QString> toolUseId;                                // sent back as it came
  std::optional<QString> app;  // whose window a look photographs

  // The answer of the "autopilot" function for one turn. A step turn without a valid step
  // is stuck; a blank "say" is "Working on it". FormatException when the answer is not an
  // object, or "tool_use_id" or "app" is there but neither text nor null.
  static RunTurn fromJson(const nlohmann::ordered_json& answer);

  bool operator==(const RunTurn&) const = default;
};

}  // namespace tavisor
