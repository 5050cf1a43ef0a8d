#pragma once

#include "tavisor_hotkey_native/chord_recognizer.h"

#include <channels/event_channel.h>
#include <channels/method_channel.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tavisor {

class BinaryMessenger;
class Desktop;
class EventTap;
struct InputEvent;
enum class TapDisposition;

// The host's half of the hotkey plug-in. It answers "register", "unregister" and
// "unregisterAll" on "io.pemro.tavisor/hotkey", runs a keyboard tap while at least one
// binding exists, and reports recognised chords as {"id", "phase"} events on
// "io.pemro.tavisor/hotkey/events" while the application listens. Bound key presses are
// swallowed; modifier changes and clicks always reach the system. A key binding another
// program holds already is refused ("shortcut_unavailable").
class TavisorHotkeyPlugin : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultHoldThreshold{350};
  static constexpr std::chrono::milliseconds kMinimumHoldThreshold{50};
  static constexpr std::chrono::milliseconds kMaximumHoldThreshold{5000};

  TavisorHotkeyPlugin(BinaryMessenger* messenger, Desktop& desktop, QObject* parent = nullptr);
  ~TavisorHotkeyPlugin() override;

  bool isTapRunning() const { return tap_ != nullptr; }
  std::chrono::milliseconds holdThreshold() const { return holdThreshold_; }
  const ChordRecognizer& recognizer() const { return recognizer_; }

 private:
  MethodResponse handle(const MethodCall& call);
  MethodResponse registerBinding(const MethodCall& call);
  TapDisposition onEvent(const InputEvent& event);
  TapDisposition apply(const ChordStep& step);
  void post(const QList<ChordEvent>& events);
  bool startTap();
  // Tells the tap which key presses the bindings swallow; false when it could not take them.
  bool claimBoundKeys();
  void stopTapIfUnused();

  Desktop& desktop_;
  MethodChannel methods_;
  EventChannel events_;
  EventSink sink_;
  ChordRecognizer recognizer_;
  std::unique_ptr<EventTap> tap_;
  QTimer holdTimer_;
  HoldRequest runningHold_;
  std::chrono::milliseconds holdThreshold_ = kDefaultHoldThreshold;
};

}  // namespace tavisor
