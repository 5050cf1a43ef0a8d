#include "core/speech/web_socket_channel.h"

#include <async/failure.h>
#include <async/timeout.h>

#include <QPointer>
#include <QWebSocket>

namespace tavisor {

WebSocketChannel::~WebSocketChannel() = default;

namespace {

QCoro::Task<void> awaitFuture(Future<void> future) {
  co_await future;
}

void dropSocket(QWebSocket* socket) {
  if (!socket)
    return;
  socket->disconnect();
  socket->abort();
  // The socket may be in the middle of emitting one of its signals.
  socket->deleteLater();
}

// Runs on after its channel may be gone, so it holds only what outlives the channel.
QCoro::Task<void> closeSocket(QPointer<QWebSocket> socket, Future<void> gone,
                              std::chrono::milliseconds limit) {
  if (gone.isReady())
    co_return;
  if (socket)
    socket->close();
  try {
    co_await withTimeout(awaitFuture(gone), limit);
  } catch (const TimeoutException&) {
    // The peer never answered the closing handshake.
    if (socket)
      socket->abort();
  }
}

}  // namespace

QtWebSocketChannel::QtWebSocketChannel(const QUrl& url, std::chrono::milliseconds closeLimit)
    : socket_(new QWebSocket(QString(), QWebSocketProtocol::VersionLatest), &dropSocket),
      closeLimit_(closeLimit) {
  QWebSocket* socket = socket_.get();
  QObject::connect(socket, &QWebSocket::connected, socket, [this] { opened_.complete(); });
  QObject::connect(socket, &QWebSocket::textMessageReceived, socket, [this](const QString& text) {
    messages_.add(WebSocketMessage{false, text, {}});
  });
  QObject::connect(socket, &QWebSocket::binaryMessageReceived, socket,
                   [this](const QByteArray& data) {
                     messages_.add(WebSocketMessage{true, {}, data});
                   });
  QObject::connect(socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), socket,
                   [this, socket](QAbstractSocket::SocketError) {
                     auto failure = std::make_exception_ptr(SocketException(socket->errorString()));
                     opened_.completeError(failure);
                     messages_.addError(failure);
                   });
  QObject::connect(socket, &QWebSocket::disconnected, socket, [this] {
    opened_.completeError(SocketException(QStringLiteral("connection closed")));
    gone_.complete();
    messages_.close();
  });
  socket->open(url);
}

QtWebSocketChannel::~QtWebSocketChannel() {
  gone_.complete();
}

QCoro::Task<void> QtWebSocketChannel::connected() {
  return awaitFuture(opened_.future());
}

void QtWebSocketChannel::sendText(const QString& text) {
  if (socket_->state() != QAbstractSocket::ConnectedState)
    return;
  socket_->sendTextMessage(text);
  // Out now, not when the loop next turns to the socket behind whatever else it has queued:
  // the service's answer to a commit is what a dictation waits for.
  socket_->flush();
}

QCoro::Task<void> QtWebSocketChannel::close() {
  if (socket_->state() == QAbstractSocket::UnconnectedState)
    gone_.complete();
  return closeSocket(QPointer<QWebSocket>(socket_.get()), gone_.future(), closeLimit_);
}

WebSocketConnect qtWebSocketConnect() {
  return [](const QUrl& url) -> std::unique_ptr<WebSocketChannel> {
    return std::make_unique<QtWebSocketChannel>(url);
  };
}

}  // namespace tavisor
