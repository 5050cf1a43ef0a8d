#pragma once

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

namespace tavisor {

// Answers a message once. Calling it again does nothing; dropping every copy without
// calling it answers with an empty reply ("no reply"), so a caller never waits forever.
using BinaryReply = std::function<void(const QByteArray& reply)>;

// Handles the messages of one channel.
using BinaryMessageHandler = std::function<void(const QByteArray& message, BinaryReply reply)>;

// Hears the answer to a message: nullopt when nobody handles the channel on the other side
// (or that side has gone away), else the bytes of the reply, empty for "no reply".
using BinaryReplyHandler = std::function<void(std::optional<QByteArray> reply)>;

// One side's end of the byte pipe between the application and the host.
class BinaryMessenger : public QObject {
 public:
  using QObject::QObject;
  ~BinaryMessenger() override;

  // Sends `message` to the other side's handler of `channel`. The handler runs and the
  // reply arrives on later turns of the event loop, never inside this call; `onReply` is
  // called exactly once (when given).
  virtual void send(const QString& channel, const QByteArray& message,
                    BinaryReplyHandler onReply = {}) = 0;

  // Installs the handler of `channel` on this side, replacing any; an empty one removes it.
  virtual void setMessageHandler(const QString& channel, BinaryMessageHandler handler) = 0;
};

// Two connected ends inside one process. Every delivery, messages and replies alike, is
// posted to the event loop, so the receiver decodes its own copy on a later turn. When one
// end is destroyed, the calls still waiting on either end, and every later call to it,
// end as "no handler".
class InProcessMessenger : public BinaryMessenger {
 public:
  static std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>> pair();

  ~InProcessMessenger() override;

  void send(const QString& channel, const QByteArray& message,
            BinaryReplyHandler onReply = {}) override;
  void setMessageHandler(const QString& channel, BinaryMessageHandler handler) override;

  bool hasHandler(const QString& channel) const { return handlers_.contains(channel); }
  BinaryMessageHandler handlerOf(const QString& channel) const;
  bool hasPeer() const;

  struct Link;
  struct Call;

 private:
  InProcessMessenger(std::shared_ptr<Link> link, int side);

  std::shared_ptr<Link> link_;
  int side_;
  QHash<QString, BinaryMessageHandler> handlers_;
};

// Owns both ends of an in-process link, as the host owns the messengers of its engines.
class MessengerPair {
 public:
  MessengerPair();
  ~MessengerPair();

  InProcessMessenger* first() const { return first_.get(); }
  InProcessMessenger* second() const { return second_.get(); }

  // Destroys one end, as when an engine goes away.
  void destroyFirst() { first_.reset(); }
  void destroySecond() { second_.reset(); }

 private:
  std::unique_ptr<InProcessMessenger> first_;
  std::unique_ptr<InProcessMessenger> second_;
};

}  // namespace tavisor
