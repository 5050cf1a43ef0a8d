#include "supabase/functions_client.h"

#include "supabase/client_core.h"
#include "supabase/errors.h"

namespace tavisor {

namespace {

QByteArray verbOf(HttpMethod method) {
  switch (method) {
    case HttpMethod::get:
      return QByteArrayLiteral("GET");
    case HttpMethod::post:
      return QByteArrayLiteral("POST");
    case HttpMethod::put:
      return QByteArrayLiteral("PUT");
    case HttpMethod::patch:
      return QByteArrayLiteral("PATCH");
    case HttpMethod::del:
      return QByteArrayLiteral("DELETE");
  }
  return {};
}

QCoro::Task<FunctionResponse> invokeFunction(detail::CorePtr core, QString name,
                                             FunctionInvokeOptions options) {
  const QString token = co_await detail::accessToken(core);
  detail::HttpHeaders headers = core->headers(token);
  std::optional<QByteArray> body;
  if (options.body) {
    headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    body = detail::toBody(*options.body);
  }
  headers.append(options.headers);
  const QUrl url = core->endpoint("/functions/v1/" + detail::encodeQueryValue(name));
  const detail::HttpResponse response =
      co_await detail::send(core, verbOf(options.method), url, headers, body,
                            options.timeout.value_or(core->options.requestTimeout),
                            options.maxAnswerBytes.value_or(core->options.maxAnswerBytes));
  if (!response.ok())
    throw FunctionException(name, response.status, response.body);

  FunctionResponse result;
  result.status = response.status;
  result.body = response.body;
  result.contentType = response.header("Content-Type");
  const QByteArray type = result.contentType.split(';').front().trimmed().toLower();
  if (type == "application/json" && !response.body.trimmed().isEmpty()) {
    result.data = detail::parseJson(response.body);
  } else if (type.startsWith("text/")) {
    result.data = QString::fromUtf8(response.body).toStdString();
  }
  co_return result;
}

}  // namespace

FunctionsClient::FunctionsClient(std::shared_ptr<detail::SupabaseCore> core)
    : core_(std::move(core)) {}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(QString name,
                                                      FunctionInvokeOptions options) const {
  return invokeFunction(core_, std::move(name), std::move(options));
}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(
    QString name, HttpMethod method, std::optional<nlohmann::ordered_json> body) const {
  FunctionInvokeOptions options;
  options.method = method;
  options.body = std::move(body);
  return invokeFunction(core_, std::move(name), std::move(options));
}

}  // namespace tavisor
