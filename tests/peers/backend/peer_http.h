#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace tavisor {

// One request as it reached the peer: method, path and query as sent (still
// percent-encoded), the headers in the order they came, and the body's bytes.
struct PeerRequest {
  QByteArray method;
  QByteArray path;
  QByteArray query;
  QList<QPair<QByteArray, QByteArray>> headers;
  QByteArray body;

  QByteArray header(QByteArrayView name) const;
  bool hasHeader(QByteArrayView name) const;
  // The path with its escapes decoded.
  QString decodedPath() const;
  // The query's items decoded as the backend decodes them: "+" is a blank, so a client
  // must send "%2B" for a plus sign.
  QList<QPair<QString, QString>> queryItems() const;
  std::optional<QString> queryValue(const QString& key) const;
  // The body as JSON; a discarded value when it is not JSON.
  nlohmann::ordered_json json() const;
};

struct PeerReply {
  int status = 200;
  QByteArray body;
  QByteArray contentType = QByteArrayLiteral("application/json; charset=utf-8");
  QList<QPair<QByteArray, QByteArray>> headers;
  std::chrono::milliseconds delay{0};
  // When positive, the body is this many bytes made up while they are sent (never held
  // whole), announced by Content-Length unless `unannounced`, which closes the connection
  // at the end instead.
  qint64 streamedBytes = 0;
  bool unannounced = false;

  static PeerReply json(int status, const nlohmann::ordered_json& body);
  static PeerReply empty(int status);
};

// What the server does with a request: answer it (after the reply's delay), close the
// connection at once with a reset, or hold it open and never answer.
struct PeerOutcome {
  enum class Kind { reply, reset, hold };
  Kind kind = Kind::reply;
  PeerReply reply;
};

// A small HTTP/1.1 server on 127.0.0.1 (keep-alive, Content-Length bodies), enough for
// the clients under test and in full control of timing and connection faults.
class PeerHttpServer : public QObject {
  Q_OBJECT

 public:
  using Handler = std::function<PeerOutcome(const PeerRequest&)>;

  explicit PeerHttpServer(Handler handler, QObject* parent = nullptr);
  ~PeerHttpServer() override;

  // Listens on 127.0.0.1; port 0 picks a free one. False when the port is taken.
  bool listen(quint16 port = 0);
  quint16 port() const;

  // Connections currently open; held requests keep theirs.
  int openConnections() const;

 private:
  struct Connection;

  void accept();
  void readFrom(QTcpSocket* socket);
  void serveNext(QTcpSocket* socket);
  void write(QTcpSocket* socket, const PeerReply& reply, bool close, bool headOnly = false);

  Handler handler_;
  QTcpServer* server_;
  QHash<QTcpSocket*, std::shared_ptr<Connection>> connections_;
};

}  // namespace tavisor
