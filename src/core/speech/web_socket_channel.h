#pragma once

#include <async/completer.h>
#include <async/stream.h>

#include <qcoro/qcorotask.h>
#include <QByteArray>
#include <QString>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>

class QWebSocket;

namespace tavisor {

// One message of a WebSocket: a text frame or a binary frame.
struct WebSocketMessage {
  bool isBinary = false;
  QString text;
  QByteArray binary;
};

// A client WebSocket connection as the speech session needs it. Incoming messages arrive
// on `messages()`; a transport failure is an error event (SocketException) and the end of
// the connection is its done event.
class WebSocketChannel {
 public:
  virtual ~WebSocketChannel();

  // Completes when the opening handshake is done; fails with SocketException when the
  // connection ends first.
  virtual QCoro::Task<void> connected() = 0;
  virtual Stream<WebSocketMessage> messages() = 0;
  virtual void sendText(const QString& text) = 0;
  // Closes the connection and waits until it is gone.
  virtual QCoro::Task<void> close() = 0;
};

// Opens a channel to a URL (no subprotocol, no extra headers).
using WebSocketConnect = std::function<std::unique_ptr<WebSocketChannel>(const QUrl& url)>;

// A channel over QWebSocket. The closing handshake is waited for at most `closeLimit`;
// past it the connection is aborted.
class QtWebSocketChannel final : public WebSocketChannel {
 public:
  explicit QtWebSocketChannel(const QUrl& url,
                              std::chrono::milliseconds closeLimit = std::chrono::seconds(2));
  ~QtWebSocketChannel() override;

  QCoro::Task<void> connected() override;
  Stream<WebSocketMessage> messages() override { return messages_.stream(); }
  void sendText(const QString& text) override;
  QCoro::Task<void> close() override;

 private:
  std::unique_ptr<QWebSocket, void (*)(QWebSocket*)> socket_;
  StreamController<WebSocketMessage> messages_;
  Completer<> opened_;
  Completer<> gone_;
  std::chrono::milliseconds closeLimit_;
};

// The platform's connect: a QtWebSocketChannel.
WebSocketConnect qtWebSocketConnect();

}  // namespace tavisor
