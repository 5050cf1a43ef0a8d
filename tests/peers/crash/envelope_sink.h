#pragma once

#include <crash_reporting/envelope.h>

#include <QHttpServer>
#include <QList>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor::testing {

// What the local ingest endpoint received in one request.
struct ReceivedEnvelope {
  QString project;
  QByteArray auth;
  QByteArray contentType;
  QByteArray body;
  std::optional<Envelope> envelope;
  nlohmann::ordered_json event;  // the first item's payload, null when it is not JSON
};

// The error tracker's envelope endpoint on 127.0.0.1, port 0.
class EnvelopeSink {
 public:
  static inline const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");

  EnvelopeSink();

  quint16 port() const { return port_; }
  QString dsn(const QString& project = QStringLiteral("42")) const;
  // The status every later request is answered with.
  void setStatus(int status) { status_ = status; }
  // The headers every later answer carries besides the status.
  void setHeaders(QList<QPair<QByteArray, QByteArray>> headers) { headers_ = std::move(headers); }

  const QList<ReceivedEnvelope>& received() const { return received_; }
  // The events received, in order.
  QList<nlohmann::ordered_json> events() const;
  // The exception values of the events received, in order.
  QStringList exceptionValues() const;

 private:
  QHttpServer server_;
  quint16 port_ = 0;
  int status_ = 200;
  QList<QPair<QByteArray, QByteArray>> headers_;
  QList<ReceivedEnvelope> received_;
};

// A loopback port with nobody listening on it.
quint16 closedPort();

}  // namespace tavisor::testing
