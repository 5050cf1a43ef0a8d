#pragma once

// A stand-in for the host's half of the hotkey plug-in: it answers the method channel from
// a script and pushes chord events through the event channel while the application listens.

#include <channels/event_channel.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <QCborMap>
#include <QHash>
#include <QList>
#include <QString>

#include <deque>

namespace tavisor::testing {

class FakeHotkeyHost {
 public:
  explicit FakeHotkeyHost(BinaryMessenger* hostSide)
      : methods_(hostSide, QStringLiteral("io.pemro.tavisor/hotkey")),
        events_(hostSide, QStringLiteral("io.pemro.tavisor/hotkey/events")) {
    methods_.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      calls << call;
      auto& queue = script_[call.method];
      if (queue.empty())
        return MethodResponse::success();
      MethodResponse next = queue.front();
      queue.pop_front();
      return next;
    });
    events_.setStreamHandler(
        [this](const QCborValue&, EventSink sink) {
          ++listens;
          sink_ = sink;
        },
        [this](const QCborValue&) {
          ++cancels;
          sink_ = EventSink();
        });
  }

  // The next call of `method` gets `response`; without one a call gets a null success.
  void answerNext(const QString& method, MethodResponse response) {
    script_[method].push_back(std::move(response));
  }

  bool listening() const { return sink_.isActive(); }
  void send(const QCborValue& event) { sink_.success(event); }
  void sendError(const QString& code) { sink_.error(code); }
  // Ends the stream, as a host does when its event tap goes away.
  void end() {
    sink_.endOfStream();
    sink_ = EventSink();
  }

  static QCborMap event(const QString& id, const QString& phase = {}) {
    QCborMap map;
    map.insert(QStringLiteral("id"), id);
    if (!phase.isEmpty())
      map.insert(QStringLiteral("phase"), phase);
    return map;
  }

  QList<MethodCall> calls;
  int listens = 0;
  int cancels = 0;

 private:
  MethodChannel methods_;
  EventChannel events_;
  EventSink sink_;
  QHash<QString, std::deque<MethodResponse>> script_;
};

}  // namespace tavisor::testing
