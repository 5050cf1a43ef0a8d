#include <crash/envelope_sink.h>

#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QTcpServer>

namespace tavisor::testing {

EnvelopeSink::EnvelopeSink() {
  server_.route(QStringLiteral("/api/<arg>/envelope/"), QHttpServerRequest::Method::Post,
                [this](const QString& project, const QHttpServerRequest& request) {
                  ReceivedEnvelope got;
                  got.project = project;
                  got.auth = request.value("X-Sentry-Auth");
                  got.contentType = request.value("Content-Type");
                  got.body = request.body();
                  got.envelope = Envelope::parse(got.body);
                  if (got.envelope && !got.envelope->items.isEmpty()) {
                    const QByteArray& payload = got.envelope->items.first().payload;
                    auto json = nlohmann::ordered_json::parse(payload.begin(), payload.end(),
                                                              nullptr, false);
                    if (!json.is_discarded())
                      got.event = std::move(json);
                  }
                  received_.append(std::move(got));
                  QHttpServerResponse response{QHttpServerResponder::StatusCode(status_)};
                  for (const auto& [name, value] : headers_)
                    response.addHeader(name, value);
                  return response;
                });
  port_ = server_.listen(QHostAddress::LocalHost, 0);
}

QString EnvelopeSink::dsn(const QString& project) const {
  return QStringLiteral("http://%1@127.0.0.1:%2/%3").arg(kKey).arg(port_).arg(project);
}

QList<nlohmann::ordered_json> EnvelopeSink::events() const {
  QList<nlohmann::ordered_json> out;
  for (const auto& got : received_)
    out.append(got.event);
  return out;
}

QStringList EnvelopeSink::exceptionValues() const {
  QStringList out;
  for (const auto& got : received_) {
    const auto& event = got.event;
    if (event.is_object() && event.contains("exception"))
      out << QString::fromStdString(event["exception"]["values"][0].value("value", ""));
    else
      out << QString();
  }
  return out;
}

quint16 closedPort() {
  QTcpServer server;
  server.listen(QHostAddress::LocalHost, 0);
  const quint16 port = server.serverPort();
  server.close();
  return port;
}

}  // namespace tavisor::testing
