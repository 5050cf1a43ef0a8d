// The Autopilot calls of SupabaseBackend: the "autopilot" edge function in its three uses.

#include "core/backend/supabase_backend.h"

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

const QString kFunction = QStringLiteral("autopilot");

// The callers bound these calls (12 s a decision, 90 s a turn); the request's own limit is
// only there so that a connection that never closes cannot hold a call for ever.
constexpr std::chrono::milliseconds kBackstop = std::chrono::minutes(10);

enum class Mode { decision, run };

QString autopilotMessage(int status, Mode mode) {
  switch (status) {
    case 401:
      return QStringLiteral("Sign in to use Autopilot.");
    case 504:
      return mode == Mode::decision
                 ? QStringLiteral("Autopilot took too long. Try again.")
                 : QStringLiteral("Autopilot took too long to think. Try again.");
    default:
      return QStringLiteral("Autopilot is unavailable right now.");
  }
}

Json texts(const QStringList& list) {
  Json out = Json::array();
  for (const QString& text : list)
    out.push_back(text.toStdString());
  return out;
}

// "command" to "selection" of both modes, less "diagnostics", which sits between "numbers"
// and "selection" and is added by the caller.
void addRequest(Json& body, const AutopilotRequest& request) {
  body["command"] = request.command.toStdString();
  body["candidates"] = texts(request.candidates);
  body["capabilities"] = texts(request.capabilities);
  if (request.frontmostId)
    body["frontmost"] = request.frontmostId->toStdString();
  if (request.frontmostName)
    body["frontmost_name"] = request.frontmostName->toStdString();
  if (request.numbers)
    body["numbers"] = *request.numbers;
}

FunctionInvokeOptions post(Json body) {
  FunctionInvokeOptions options;
  options.method = HttpMethod::post;
  options.body = std::move(body);
  options.timeout = kBackstop;
  // A plan or a turn, with the run's turn list: well under this.
  options.maxAnswerBytes = 4 * 1024 * 1024;
  return options;
}

}  // namespace

QString AutopilotException::toString() const {
  return QStringLiteral("AutopilotException(") + message() + QLatin1Char(')');
}

QCoro::Task<AutopilotDecision> SupabaseBackend::autopilot(AutopilotRequest request,
                                                          AutopilotDiagnostics diagnostics,
                                                          bool complexTasks, bool looksComplex) {
  Json body = Json::object();
  addRequest(body, request);
  body["diagnostics"] = diagnostics.toJson();
  if (request.selection)
    body["selection"] = request.selection->toStdString();
  body["steps_beta"] = complexTasks;
  body["multi_step"] = looksComplex;
  auto call = client().functions().invoke(kFunction, post(std::move(body)));
  FunctionResponse response;
  try {
    response = co_await std::move(call);
  } catch (const FunctionException& error) {
    throw AutopilotException(autopilotMessage(error.status(), Mode::decision));
  }
  co_return AutopilotDecision::fromJson(response.data);
}

QCoro::Task<RunTurn> SupabaseBackend::autopilotRun(AutopilotRequest request,
                                                   std::optional<AutopilotDiagnostics> diagnostics,
                                                   AutopilotRunState run) {
  Json body = Json::object();
  addRequest(body, request);
  if (request.selection)
    body["selection"] = request.selection->toStdString();
  if (diagnostics)
    body["diagnostics"] = diagnostics->toJson();
  body["steps_beta"] = true;
  body["multi_step"] = true;
  Json state = Json::object();
  state["turns"] = run.turns.is_array() ? run.turns : Json::array();
  if (run.toolUseId)
    state["tool_use_id"] = run.toolUseId->toStdString();
  if (run.evidence)
    state["result"] = run.evidence->toJson();
  body["run"] = std::move(state);
  auto call = client().functions().invoke(kFunction, post(std::move(body)));
  FunctionResponse response;
  try {
    response = co_await std::move(call);
  } catch (const FunctionException& error) {
    throw AutopilotException(autopilotMessage(error.status(), Mode::run));
  }
  co_return RunTurn::fromJson(response.data);
}

QCoro::Task<void> SupabaseBackend::reportAutopilot(QString stage, std::optional<QString> detail,
                                                   AutopilotDiagnostics diagnostics) {
  Json report = Json::object();
  report["stage"] = stage.toStdString();
  if (detail)
    report["detail"] = detail->toStdString();
  report["diagnostics"] = diagnostics.toJson();
  Json body = Json::object();
  body["report"] = std::move(report);
  auto call = client().functions().invoke(kFunction, post(std::move(body)));
  co_await std::move(call);
}

}  // namespace tavisor
