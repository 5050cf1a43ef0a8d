#include "core/autopilot/run_turn.h"

#include <async/failure.h>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

std::optional<QString> optionalText(const Json& answer, const char* key) {
  const auto it = answer.find(key);
  if (it == answer.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    throw FormatException(QStringLiteral("the turn's %1 is not text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace

QString wireName(RunAction action) {
  switch (action) {
    case RunAction::step:
      return QStringLiteral("step");
    case RunAction::look:
      return QStringLiteral("look");
    case RunAction::done:
      return QStringLiteral("done");
    case RunAction::stuck:
      break;
  }
  return QStringLiteral("stuck");
}

RunTurn RunTurn::fromJson(const Json& answer) {
  if (!answer.is_object())
    throw FormatException(QStringLiteral("the turn is not an object"));
  RunTurn turn;
  const Json action = answer.value("action", Json());
  if (action == "step")
    turn.action = RunAction::step;
  else if (action == "look")
    turn.action = RunAction::look;
  else if (action == "done")
    turn.action = RunAction::done;

  if (turn.action == RunAction::step) {
    if (const auto it = answer.find("step"); it != answer.end() && !it->is_null())
      turn.step = AutopilotStep::fromJson(*it);
    if (!turn.step)
      turn.action = RunAction::stuck;
  }

  const Json say = answer.value("say", Json());
  const QString said =
      say.is_string() ? QString::fromStdString(say.get<std::string>()).trimmed() : QString();
  turn.say = said.isEmpty() ? QStringLiteral("Working on it") : said;

  if (const auto it = answer.find("turns"); it != answer.end() && it->is_array())
    turn.turns = *it;
  turn.toolUseId = optionalText(answer, "tool_use_id");
  turn.app = optionalText(answer, "app");
  return turn;
}

}  // namespace tavisor
