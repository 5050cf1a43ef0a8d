#include "channels/messenger.h"

#include "channels/log.h"

#include <async/failure.h>
#include <async/later.h>

#include <QCoreApplication>

#include <cstdint>
#include <map>

namespace tavisor {

struct InProcessMessenger::Call {
  std::uint64_t id = 0;
  int from = 0;
  QString channel;
  BinaryReplyHandler onReply;
  bool done = false;
};

struct InProcessMessenger::Link {
  InProcessMessenger* ends[2] = {nullptr, nullptr};
  // Calls sent by each end that still wait for their answer.
  std::map<std::uint64_t, std::shared_ptr<Call>> pending[2];
  std::uint64_t nextCallId = 1;
};

namespace {

using Link = InProcessMessenger::Link;
using Call = InProcessMessenger::Call;

void post(std::function<void()> work) {
  auto* app = QCoreApplication::instance();
  if (!app) {
    qCWarning(channelsLog) << "no event loop; delivery dropped";
    return;
  }
  // What is still queued when the application goes runs on its last turn, so whoever waits
  // for an answer hears one (at worst "no handler") and ends.
  runLater(std::move(work));
}

// Runs on a turn of the event loop: hands the answer to the caller, once.
void finishCall(const std::shared_ptr<Link>& link, const std::shared_ptr<Call>& call,
                std::optional<QByteArray> reply) {
  if (call->done)
    return;
  call->done = true;
  link->pending[call->from].erase(call->id);
  BinaryReplyHandler onReply = std::exchange(call->onReply, {});
  if (!onReply)
    return;
  try {
    onReply(std::move(reply));
  } catch (...) {
    qCWarning(channelsLog).noquote()
        << "reply handler on" << call->channel << "failed:" << typeNameOf(std::current_exception());
  }
}

void postFinish(const std::shared_ptr<Link>& link, const std::shared_ptr<Call>& call,
                std::optional<QByteArray> reply) {
  post([link, call, reply = std::move(reply)] { finishCall(link, call, reply); });
}

// Shared by every copy of one BinaryReply: answers "no reply" when the last copy goes
// without having been called.
struct ReplyState {
  std::shared_ptr<Link> link;
  std::shared_ptr<Call> call;
  bool replied = false;

  ReplyState(std::shared_ptr<Link> l, std::shared_ptr<Call> c)
      : link(std::move(l)), call(std::move(c)) {}
  ReplyState(const ReplyState&) = delete;
  ReplyState& operator=(const ReplyState&) = delete;

  ~ReplyState() {
    // Nobody waits for the answer to a one-way message.
    if (replied || call->done || !call->onReply)
      return;
    qCWarning(channelsLog).noquote() << "handler on" << call->channel << "gave no reply";
    postFinish(link, call, QByteArray());
  }
};

BinaryReply makeReply(const std::shared_ptr<Link>& link, const std::shared_ptr<Call>& call) {
  auto state = std::make_shared<ReplyState>(link, call);
  return [state](const QByteArray& bytes) {
    if (state->replied) {
      qCWarning(channelsLog).noquote()
          << "handler on" << state->call->channel << "replied twice; the second reply is dropped";
      return;
    }
    state->replied = true;
    if (state->call->onReply)
      postFinish(state->link, state->call, bytes);
  };
}

// Runs on a turn of the event loop: hands the message to the receiving end's handler.
void deliver(const std::shared_ptr<Link>& link, const std::shared_ptr<Call>& call,
             const QByteArray& message) {
  InProcessMessenger* target = link->ends[1 - call->from];
  BinaryMessageHandler handler;
  if (target) {
    handler = target->handlerOf(call->channel);
  }
  if (!handler) {
    finishCall(link, call, std::nullopt);
    return;
  }
  BinaryReply reply = makeReply(link, call);
  try {
    handler(message, std::move(reply));
  } catch (...) {
    // The reply (if the handler kept no copy) answers "no reply" as it goes.
    qCWarning(channelsLog).noquote() << "message handler on" << call->channel
                                     << "failed:" << typeNameOf(std::current_exception());
  }
}

}  // namespace

BinaryMessenger::~BinaryMessenger() = default;

InProcessMessenger::InProcessMessenger(std::shared_ptr<Link> link, int side)
    : link_(std::move(link)), side_(side) {
  link_->ends[side_] = this;
}

std::pair<std::unique_ptr<InProcessMessenger>, std::unique_ptr<InProcessMessenger>>
InProcessMessenger::pair() {
  auto link = std::make_shared<Link>();
  std::unique_ptr<InProcessMessenger> a(new InProcessMessenger(link, 0));
  std::unique_ptr<InProcessMessenger> b(new InProcessMessenger(link, 1));
  return {std::move(a), std::move(b)};
}

InProcessMessenger::~InProcessMessenger() {
  link_->ends[side_] = nullptr;
  handlers_.clear();
  // Whatever either end still waits for can no longer be answered by this end, and this
  // end's own callers must not wait forever either.
  for (auto& pending : link_->pending) {
    for (const auto& [id, call] : pending)
      postFinish(link_, call, std::nullopt);
  }
}

bool InProcessMessenger::hasPeer() const {
  return link_->ends[1 - side_] != nullptr;
}

BinaryMessageHandler InProcessMessenger::handlerOf(const QString& channel) const {
  return handlers_.value(channel);
}

void InProcessMessenger::send(const QString& channel, const QByteArray& message,
                              BinaryReplyHandler onReply) {
  auto call = std::make_shared<Call>();
  call->id = link_->nextCallId++;
  call->from = side_;
  call->channel = channel;
  call->onReply = std::move(onReply);
  if (call->onReply)
    link_->pending[side_].emplace(call->id, call);
  auto link = link_;
  post([link, call, message] { deliver(link, call, message); });
}

void InProcessMessenger::setMessageHandler(const QString& channel, BinaryMessageHandler handler) {
  if (handler) {
    handlers_.insert(channel, std::move(handler));
  } else {
    handlers_.remove(channel);
  }
}

MessengerPair::MessengerPair() {
  auto [a, b] = InProcessMessenger::pair();
  first_ = std::move(a);
  second_ = std::move(b);
}

MessengerPair::~MessengerPair() = default;

}  // namespace tavisor
