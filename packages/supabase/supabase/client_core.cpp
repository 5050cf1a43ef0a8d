#include "supabase/client_core.h"

#include "supabase/errors.h"

#include <async/failure.h>
#include <files/bounded_read.h>

#include <qcoro/qcoronetworkreply.h>
#include <QCoreApplication>
#include <QMetaEnum>
#include <QNetworkReply>
#include <QNetworkRequest>

Q_LOGGING_CATEGORY(lcSupabase, "tavisor.supabase")

namespace tavisor::detail {

QByteArray HttpResponse::header(const QByteArray& name) const {
  for (const auto& [key, value] : headers) {
    if (key.compare(name, Qt::CaseInsensitive) == 0)
      return value;
  }
  return {};
}

SupabaseCore::SupabaseCore(QUrl url_, QString key_, SupabaseOptions options_)
    : url(std::move(url_)), key(std::move(key_)), options(std::move(options_)) {
  base =
      url.adjusted(QUrl::RemoveQuery | QUrl::RemoveFragment | QUrl::StripTrailingSlash).toEncoded();
  anchor = new QObject();
  network = new QNetworkAccessManager(anchor);
  refreshTimer = new QTimer(anchor);
  refreshTimer->setSingleShot(true);
  storage = options.storage ? options.storage : &memoryStorage;
}

SupabaseCore::~SupabaseCore() {
  // The last holder may be a request resuming inside its reply's signal: the network
  // manager must not be deleted under it.
  refreshTimer->stop();
  if (QCoreApplication::instance()) {
    anchor->deleteLater();
  } else {
    delete anchor;
  }
}

QDateTime SupabaseCore::now() const {
  return options.clock ? options.clock().toUTC() : QDateTime::currentDateTimeUtc();
}

QUrl SupabaseCore::endpoint(const QByteArray& path, const QByteArray& encodedQuery) const {
  QByteArray text = base + path;
  if (!encodedQuery.isEmpty())
    text += '?' + encodedQuery;
  return QUrl::fromEncoded(text, QUrl::StrictMode);
}

HttpHeaders SupabaseCore::headers(const QString& accessToken) const {
  HttpHeaders list;
  list.append({QByteArrayLiteral("apikey"), key.toUtf8()});
  if (!accessToken.isEmpty()) {
    list.append({QByteArrayLiteral("Authorization"), "Bearer " + accessToken.toUtf8()});
  }
  list.append({QByteArrayLiteral("X-Client-Info"), QByteArrayLiteral("tavisor-supabase/0.1")});
  return list;
}

namespace {

struct ReplyDeleter {
  void operator()(QNetworkReply* reply) const {
    if (reply)
      reply->deleteLater();
  }
};

QString errorName(QNetworkReply::NetworkError error) {
  const QMetaEnum meta = QMetaEnum::fromType<QNetworkReply::NetworkError>();
  const char* name = meta.valueToKey(error);
  return name ? QString::fromLatin1(name) : QString::number(error);
}

}  // namespace

QCoro::Task<HttpResponse> send(CorePtr core, QByteArray method, QUrl url, HttpHeaders headers,
                               std::optional<QByteArray> body, std::chrono::milliseconds timeout,
                               std::optional<qint64> maxAnswerBytes) {
  const qint64 answerLimit = maxAnswerBytes.value_or(core->options.maxAnswerBytes);
  QNetworkRequest request(url);
  const int limit = static_cast<int>(std::max<qint64>(1, timeout.count()));
  request.setTransferTimeout(limit);
  for (const auto& [name, value] : headers)
    request.setRawHeader(name, value);

  // A POST without a body still says so: gateways refuse one without a length (411).
  const bool sendsBody = method == "POST" || method == "PUT" || method == "PATCH";
  if (!body && sendsBody) {
    body = QByteArray();
    request.setHeader(QNetworkRequest::ContentLengthHeader, 0);
  }
  std::unique_ptr<QNetworkReply, ReplyDeleter> reply(
      body ? core->network->sendCustomRequest(request, method, *body)
           : core->network->sendCustomRequest(request, method));

  // The transfer timeout only measures silence; this one bounds the whole exchange.
  bool timedOut = false;
  QTimer deadline;
  deadline.setSingleShot(true);
  QNetworkReply* raw = reply.get();
  QObject::connect(&deadline, &QTimer::timeout, raw, [raw, &timedOut] {
    timedOut = true;
    raw->abort();
  });
  deadline.start(limit);

  // The answer is taken as it arrives, from a small read buffer, and the transfer is cut
  // off once it passes the limit: memory stays bounded whatever the service sends.
  raw->setReadBufferSize(64 * 1024);
  QByteArray received;
  bool tooLarge = false;
  auto refuse = [raw, &tooLarge, &received] {
    tooLarge = true;
    received.clear();
    raw->abort();
  };
  QObject::connect(raw, &QNetworkReply::metaDataChanged, &deadline, [raw, answerLimit, refuse] {
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > answerLimit)
      refuse();
  });
  QObject::connect(raw, &QIODevice::readyRead, &deadline,
                   [raw, answerLimit, refuse, &tooLarge, &received] {
                     if (tooLarge)
                       return;
                     received += readAtMost(*raw, answerLimit + 1 - received.size());
                     if (received.size() > answerLimit)
                       refuse();
                   });

  co_await raw;
  deadline.stop();
  if (!tooLarge) {
    received += readAtMost(*raw, answerLimit + 1 - received.size());
    if (received.size() > answerLimit || raw->bytesAvailable() > 0)
      tooLarge = true;
  }
  if (tooLarge)
    throw AnswerTooLargeException(
        QStringLiteral("the answer is larger than %1 bytes").arg(answerLimit));

  const QNetworkReply::NetworkError error = raw->error();
  const QVariant status = raw->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  const bool transportFailure = error != QNetworkReply::NoError && static_cast<int>(error) < 200;
  if (timedOut || error == QNetworkReply::OperationCanceledError ||
      error == QNetworkReply::TimeoutError) {
    throw TimeoutException(QStringLiteral("request timed out"));
  }
  if (transportFailure || !status.isValid()) {
    throw SocketException(QStringLiteral("no answer (%1)").arg(errorName(error)));
  }
  HttpResponse response;
  response.status = status.toInt();
  response.body = std::move(received);
  response.headers = raw->rawHeaderPairs();
  co_return response;
}

PostgrestException postgrestErrorOf(const HttpResponse& response) {
  const auto json = nlohmann::ordered_json::parse(response.body.constBegin(),
                                                  response.body.constEnd(), nullptr, false);
  auto text = [&json](const char* key) {
    if (!json.is_object())
      return QString();
    const auto it = json.find(key);
    if (it == json.end() || !it->is_string())
      return QString();
    return QString::fromStdString(it->get<std::string>());
  };
  QString message = text("message");
  if (message.isEmpty())
    message = QStringLiteral("request failed with status %1").arg(response.status);
  return PostgrestException(response.status, text("code"), message, text("details"), text("hint"));
}

QByteArray encodeQueryValue(const QString& value) {
  return QUrl::toPercentEncoding(value);
}

QByteArray encodeQueryValue(const QString& value, const QByteArray& keep) {
  return QUrl::toPercentEncoding(value, keep);
}

QByteArray toBody(const nlohmann::ordered_json& json) {
  const std::string text =
      json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  return QByteArray::fromStdString(text);
}

nlohmann::ordered_json parseJson(const QByteArray& body) {
  auto json = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
  if (json.is_discarded())
    throw FormatException(QStringLiteral("the answer is not JSON"));
  return json;
}

}  // namespace tavisor::detail
