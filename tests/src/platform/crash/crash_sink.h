/*
 * Receives crash envelopes over local HTTP and keeps the first item of each as JSON, for tests to
 * compare. Requests are handled by the event loop, so a test has to let it run before new events
 * appear.
 */
#pragma once

#include <crash_reporting/envelope.h>

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <nlohmann/json.hpp>

namespace tavisor::testing {

// The error tracker's envelope endpoint on 127.0.0.1, port 0: keeps the event of every
// envelope it receives.
class CrashSink {
 public:
  static inline const QString kKey = QStringLiteral("fedcba9876543210fedcba9876543210");

  CrashSink() {
    server_.route(QStringLiteral("/api/<arg>/envelope/"), QHttpServerRequest::Method::Post,
                  [this](const QString&, const QHttpServerRequest& request) {
                    // Stays null when the envelope cannot be parsed or has no items. It is still
                    // appended, so the count matches the requests received.
                    nlohmann::ordered_json event;
                    if (const auto envelope = Envelope::parse(request.body());
                        envelope && !envelope->items.isEmpty()) {
                      const QByteArray& payload = envelope->items.first().payload;
                      // With exceptions turned off, a broken payload gives a discarded value
                      // instead of throwing inside the handler.
                      event = nlohmann::ordered_json::parse(payload.begin(), payload.end(), nullptr,
                                                            false);
                    }
                    events_.append(std::move(event));
                    return QHttpServerResponse(QHttpServerResponder::StatusCode::Ok);
                  });
    // Port 0 lets the system choose a free port, which dsn() then needs.
    port_ = server_.listen(QHostAddress::LocalHost, 0);
  }

  QString dsn() const { return QStringLiteral("http://%1@127.0.0.1:%2/7").arg(kKey).arg(port_); }
  const QList<nlohmann::ordered_json>& events() const { return events_; }

 private:
  QHttpServer server_;
  quint16 port_ = 0;
  QList<nlohmann::ordered_json> events_;
};

}  // namespace tavisor::testing
