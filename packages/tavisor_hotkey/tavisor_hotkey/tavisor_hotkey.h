#pragma once

#include "tavisor_hotkey/tap_binding.h"

#include <async/stream.h>
#include <async/subscription.h>
#include <channels/event_channel.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <memory>

namespace tavisor {

// The application's side of the host's hotkey plug-in: binds chords under ids and hears
// the host's chord events.
class TavisorHotkey {
 public:
  static inline const QString methodChannelName = QStringLiteral("io.pemro.tavisor/hotkey");
  static inline const QString eventChannelName = QStringLiteral("io.pemro.tavisor/hotkey/events");

  // A null messenger behaves as a host without the plug-in.
  explicit TavisorHotkey(BinaryMessenger* messenger);
  ~TavisorHotkey();
  TavisorHotkey(const TavisorHotkey&) = delete;
  TavisorHotkey& operator=(const TavisorHotkey&) = delete;

  // The process's one client, made on first use over the messenger given to
  // setDefaultMessenger (none given: every call acts as if the plug-in were missing).
  static TavisorHotkey& instance();
  // Start-up hands over the main engine's messenger before anything uses instance().
  static void setDefaultMessenger(BinaryMessenger* messenger);

  // ok; "accessibility_denied" gives accessibilityDenied, any other error code
  // unknownError, a missing plug-in or a not-implemented reply unsupportedPlatform;
  // anything else is thrown.
  QCoro::Task<HotkeyRegistration> registerBinding(TapBinding binding);
  // A missing plug-in or a not-implemented reply is ignored; error replies and anything else
  // are thrown.
  QCoro::Task<void> unregister(QString id);
  // One broadcast stream for the client's life. The host sends while someone listens; when
  // it ends its stream, the next listener or binding asks it again. A malformed event
  // arrives as a FormatException on the error path and the stream goes on; error events of
  // the host arrive as PlatformException.
  Stream<TapEvent> events();

 private:
  void listenToHost();
  void relinkIfNeeded();

  MethodChannel methods_;
  EventChannel eventChannel_;
  StreamController<TapEvent> events_;
  Subscription source_;
  bool linked_ = false;
};

}  // namespace tavisor
