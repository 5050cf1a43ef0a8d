#pragma once

#include <QString>
#include <QUrl>

#include <optional>

namespace tavisor {

// Where crash reports go: `<scheme>://<public key>@<host>[:<port>][/<prefix>]/<project id>`.
// The public key is 32 hexadecimal digits, the project id a number. Reports travel over
// HTTPS; plain HTTP is accepted for a loopback host only (local sinks in tests and tools).
class Dsn {
 public:
  // nullopt when the text is not such a DSN (an empty text included).
  static std::optional<Dsn> parse(const QString& text);

  const QString& scheme() const { return scheme_; }
  const QString& publicKey() const { return publicKey_; }
  const QString& host() const { return host_; }
  int port() const { return port_; }  // -1 when the scheme's default
  const QString& projectId() const { return projectId_; }

  // `<scheme>://<host>[:<port>][/<prefix>]/api/<project id>/envelope/`
  QUrl envelopeUrl() const;
  // The value of the X-Sentry-Auth header that carries the public key.
  QByteArray authHeader(const QString& clientName) const;
  // The DSN rebuilt from its parts, as named in an envelope's header.
  QString toString() const;

  bool operator==(const Dsn&) const = default;

 private:
  Dsn() = default;

  QString scheme_;
  QString publicKey_;
  QString host_;
  int port_ = -1;
  QString pathPrefix_;  // "" or "/a/b"
  QString projectId_;
};

}  // namespace tavisor
