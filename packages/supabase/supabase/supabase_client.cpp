/*
 * Checks the backend address and key, builds the core that auth, functions, table queries and
 * remote procedures share, and takes it down with the client. The core is held by shared pointer,
 * so a call that was handed it can finish after the client object is gone. Construction arms the
 * refresh timer once the core exists; destruction marks the core disposed, stops that timer and
 * closes the open channels.
 */
#include "supabase/supabase_client.h"

#include "supabase/client_core.h"

#include <async/failure.h>

namespace tavisor {

namespace detail {
void armRefreshTimer(const CorePtr& core);
}

namespace {

detail::CorePtr makeCore(QUrl url, QString key, SupabaseOptions options) {
  const QString scheme = url.scheme();
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http"))) {
    throw ArgumentError(QStringLiteral("the backend URL is not an http(s) URL"));
  }
  // Trimmed for the test only: a key of blanks is refused, while any other key is kept as given.
  if (key.trimmed().isEmpty())
    throw ArgumentError(QStringLiteral("no publishable key"));
  auto core =
      std::make_shared<detail::SupabaseCore>(std::move(url), std::move(key), std::move(options));
  detail::armRefreshTimer(core);
  return core;
}

QCoro::Task<nlohmann::ordered_json> callProcedure(detail::CorePtr core, QString function,
                                                  nlohmann::ordered_json params) {
  // Awaited first, because the headers are built from the token it yields.
  const QString token = co_await detail::accessToken(core);
  detail::HttpHeaders headers = core->headers(token);
  headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
  headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
  const QUrl url = core->endpoint("/rest/v1/rpc/" + detail::encodeQueryValue(function));
  const detail::HttpResponse response = co_await detail::send(
      core, "POST", url, headers, detail::toBody(params), core->options.requestTimeout);
  if (!response.ok())
    throw detail::postgrestErrorOf(response);
  // A blank body is not valid JSON, so it is answered with null instead of being parsed.
  if (response.body.trimmed().isEmpty())
    co_return nlohmann::ordered_json();
  co_return detail::parseJson(response.body);
}

}  // namespace

SupabaseClient::SupabaseClient(QUrl url, QString publishableKey, SupabaseOptions options,
                               QObject* parent)
    : QObject(parent),
      core_(makeCore(std::move(url), std::move(publishableKey), std::move(options))),
      auth_(core_),
      functions_(core_) {}

SupabaseClient::~SupabaseClient() {
  core_->disposed = true;
  core_->refreshTimer->stop();
  // The list is emptied before the walk, so a change to it while a channel closes cannot upset the
  // loop.
  const auto channels = std::exchange(core_->channels, {});
  for (const auto& channel : channels)
    channel->controller.close();
}

QUrl SupabaseClient::url() const {
  return core_->url;
}

PostgrestBuilder SupabaseClient::from(const QString& table) const {
  return PostgrestBuilder(core_, table);
}

QCoro::Task<nlohmann::ordered_json> SupabaseClient::rpc(const QString& function,
                                                        nlohmann::ordered_json params) const {
  return callProcedure(core_, function, std::move(params));
}

}  // namespace tavisor
