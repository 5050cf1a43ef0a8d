#include "peer_http.h"

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <sys/socket.h>

namespace tavisor {

namespace {

constexpr qsizetype kMaxHead = 64 * 1024;
// The hosted gateway's limit on the request line; past it, its own page and no JSON.
constexpr qsizetype kMaxRequestLine = 8 * 1024;
constexpr qsizetype kMaxBody = 16 * 1024 * 1024;

QByteArray reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 303:
      return "See Other";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 409:
      return "Conflict";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 429:
      return "Too Many Requests";
    case 500:
      return "Internal Server Error";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Status";
  }
}

QString decodeComponent(QByteArray bytes) {
  bytes.replace('+', ' ');
  return QUrl::fromPercentEncoding(bytes);
}

// Closes with a reset rather than an orderly end, as a dropped connection looks.
void resetSocket(QTcpSocket* socket) {
  const qintptr fd = socket->socketDescriptor();
  if (fd >= 0) {
    linger option{1, 0};
    ::setsockopt(static_cast<int>(fd), SOL_SOCKET, SO_LINGER, &option, sizeof option);
  }
  socket->abort();
}

}  // namespace

QByteArray PeerRequest::header(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
      return value;
  }
  return {};
}

bool PeerRequest::hasHeader(QByteArrayView name) const {
  for (const auto& [key, value] : headers) {
    if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0)
      return true;
  }
  return false;
}

QString PeerRequest::decodedPath() const {
  return QUrl::fromPercentEncoding(path);
}

QList<QPair<QString, QString>> PeerRequest::queryItems() const {
  QList<QPair<QString, QString>> items;
  if (query.isEmpty())
    return items;
  for (const QByteArray& part : query.split('&')) {
    if (part.isEmpty())
      continue;
    const qsizetype eq = part.indexOf('=');
    if (eq < 0) {
      items.append({decodeComponent(part), QString()});
    } else {
      items.append({decodeComponent(part.left(eq)), decodeComponent(part.mid(eq + 1))});
    }
  }
  return items;
}

std::optional<QString> PeerRequest::queryValue(const QString& key) const {
  for (const auto& [name, value] : queryItems()) {
    if (name == key)
      return value;
  }
  return std::nullopt;
}

nlohmann::ordered_json PeerRequest::json() const {
  return nlohmann::ordered_json::parse(body.constBegin(), body.constEnd(), nullptr, false);
}

PeerReply PeerReply::json(int status, const nlohmann::ordered_json& body) {
  PeerReply reply;
  reply.status = status;
  reply.body = QByteArray::fromStdString(body.dump());
  return reply;
}

PeerReply PeerReply::empty(int status) {
  PeerReply reply;
  reply.status = status;
  reply.contentType.clear();
  return reply;
}

struct PeerHttpServer::Connection {
  QByteArray buffer;
  bool busy = false;
};

PeerHttpServer::PeerHttpServer(Handler handler, QObject* parent)
    : QObject(parent), handler_(std::move(handler)), server_(new QTcpServer(this)) {
  connect(server_, &QTcpServer::newConnection, this, &PeerHttpServer::accept);
}

PeerHttpServer::~PeerHttpServer() {
  const auto sockets = connections_.keys();
  connections_.clear();
  for (QTcpSocket* socket : sockets) {
    socket->disconnect(this);
    socket->abort();
    delete socket;
  }
}

bool PeerHttpServer::listen(quint16 port) {
  return server_->listen(QHostAddress::LocalHost, port);
}

quint16 PeerHttpServer::port() const {
  return server_->serverPort();
}

int PeerHttpServer::openConnections() const {
  return static_cast<int>(connections_.size());
}

void PeerHttpServer::accept() {
  while (QTcpSocket* socket = server_->nextPendingConnection()) {
    socket->setParent(this);
    connections_.insert(socket, std::make_shared<Connection>());
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
    connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
      connections_.remove(socket);
      socket->deleteLater();
    });
  }
}

void PeerHttpServer::readFrom(QTcpSocket* socket) {
  const auto it = connections_.find(socket);
  if (it == connections_.end())
    return;
  it.value()->buffer += socket->readAll();
  serveNext(socket);
}

void PeerHttpServer::serveNext(QTcpSocket* socket) {
  const auto found = connections_.find(socket);
  if (found == connections_.end())
    return;
  const std::shared_ptr<Connection> connection = found.value();
  if (connection->busy)
    return;
  QByteArray& buffer = connection->buffer;

  const qsizetype lineEnd = buffer.indexOf("\r\n");
  if (lineEnd > kMaxRequestLine || (lineEnd < 0 && buffer.size() > kMaxRequestLine)) {
    PeerReply tooLong;
    tooLong.status = 414;
    tooLong.contentType = QByteArrayLiteral("text/html");
    tooLong.body = QByteArrayLiteral(
        "<html>\r\n<head><title>414 Request-URI Too Large</title></head>\r\n<body>\r\n"
        "<center><h1>414 Request-URI Too Large</h1></center>\r\n</body>\r\n</html>\r\n");
    write(socket, tooLong, true);
    return;
  }
  const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
  if (headEnd < 0) {
    if (buffer.size() > kMaxHead)
      write(socket, PeerReply::empty(413), true);
    return;
  }
  const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
  const QList<QByteArray> start = lines.front().trimmed().split(' ');
  if (start.size() != 3 || !start[2].startsWith("HTTP/1.")) {
    write(socket, PeerReply::empty(400), true);
    return;
  }
  PeerRequest request;
  request.method = start[0];
  const QByteArray target = start[1];
  const qsizetype question = target.indexOf('?');
  request.path = question < 0 ? target : target.left(question);
  request.query = question < 0 ? QByteArray() : target.mid(question + 1);
  qsizetype length = 0;
  bool lengthGiven = false;
  for (qsizetype i = 1; i < lines.size(); ++i) {
    const QByteArray line = lines[i].trimmed();
    const qsizetype colon = line.indexOf(':');
    if (colon <= 0)
      continue;
    const QByteArray name = line.left(colon).trimmed();
    const QByteArray value = line.mid(colon + 1).trimmed();
    request.headers.append({name, value});
    if (name.compare("Content-Length", Qt::CaseInsensitive) == 0) {
      length = value.toLongLong();
      lengthGiven = true;
    }
    if (name.compare("Transfer-Encoding", Qt::CaseInsensitive) == 0) {
      write(socket, PeerReply::empty(411), true);
      return;
    }
  }
  // The hosted gateway wants the length of every body, an empty one too.
  if (!lengthGiven &&
      (request.method == "POST" || request.method == "PUT" || request.method == "PATCH")) {
    write(socket, PeerReply::empty(411), true);
    return;
  }
  if (length < 0 || length > kMaxBody) {
    write(socket, PeerReply::empty(413), true);
    return;
  }
  if (buffer.size() < headEnd + 4 + length)
    return;
  request.body = buffer.mid(headEnd + 4, length);
  buffer.remove(0, headEnd + 4 + length);
  const bool close = request.header("Connection").compare("close", Qt::CaseInsensitive) == 0;
  const bool headOnly = request.method == "HEAD";

  connection->busy = true;
  const PeerOutcome outcome = handler_(request);
  switch (outcome.kind) {
    case PeerOutcome::Kind::hold:
      return;  // stays busy: nothing more is read or answered on this connection
    case PeerOutcome::Kind::reset:
      connections_.remove(socket);
      resetSocket(socket);
      socket->deleteLater();
      return;
    case PeerOutcome::Kind::reply:
      break;
  }
  QPointer<QTcpSocket> guard(socket);
  auto finish = [this, guard, connection, reply = outcome.reply, close, headOnly] {
    if (!guard || !connections_.contains(guard.data()))
      return;
    write(guard.data(), reply, close, headOnly);
    connection->busy = false;
    if (!close)
      serveNext(guard.data());
  };
  if (outcome.reply.delay.count() > 0) {
    QTimer::singleShot(outcome.reply.delay, this, finish);
  } else {
    finish();
  }
}

namespace {

// Sends `bytes` made-up bytes in small pieces, each when the one before has left.
void stream(QTcpSocket* socket, qint64 bytes, bool closeAtEnd) {
  auto left = std::make_shared<qint64>(bytes);
  auto more = [socket, left, closeAtEnd] {
    static const QByteArray piece(64 * 1024, ' ');
    while (*left > 0 && socket->bytesToWrite() < 4 * piece.size()) {
      const qint64 n = std::min<qint64>(*left, piece.size());
      socket->write(piece.constData(), n);
      *left -= n;
    }
    if (*left == 0 && closeAtEnd) {
      *left = -1;
      socket->disconnectFromHost();
    }
  };
  QObject::connect(socket, &QTcpSocket::bytesWritten, socket, more);
  more();
}

}  // namespace

void PeerHttpServer::write(QTcpSocket* socket, const PeerReply& reply, bool close, bool headOnly) {
  QByteArray head =
      "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reasonOf(reply.status) + "\r\n";
  if (!reply.contentType.isEmpty())
    head += "Content-Type: " + reply.contentType + "\r\n";
  if (reply.streamedBytes > 0) {
    if (!reply.unannounced)
      head += "Content-Length: " + QByteArray::number(reply.streamedBytes) + "\r\n";
    head +=
        reply.unannounced || close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
    socket->write(head);
    stream(socket, reply.streamedBytes, reply.unannounced || close);
    return;
  }
  head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\n";
  for (const auto& [name, value] : reply.headers)
    head += name + ": " + value + "\r\n";
  head += close ? "Connection: close\r\n\r\n" : "Connection: keep-alive\r\n\r\n";
  // A HEAD answer names the length of what a GET would get and carries none of it.
  socket->write(headOnly ? head : head + reply.body);
  if (close)
    socket->disconnectFromHost();
}

}  // namespace tavisor
