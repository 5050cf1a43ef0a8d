#pragma once

#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <qcoro/qcorotask.h>
#include <QString>

namespace tavisor {

// Whether the system starts the application at login. The host keeps the login item;
// this asks it over its own channel.
class LaunchAtLogin {
 public:
  static inline const QString channelName = QStringLiteral("io.pemro.tavisor/launch_at_login");
  static inline const QString statusMethod = QStringLiteral("isEnabled");
  static inline const QString switchMethod = QStringLiteral("setEnabled");
  static inline const QString switchKey = QStringLiteral("enabled");

  explicit LaunchAtLogin(BinaryMessenger* messenger);

  // The host's bool; an empty or non-bool reply is a FormatException. Host errors are
  // thrown as they come.
  QCoro::Task<bool> isEnabled() const;
  // Asks for the status first and switches only when it differs. Host errors (such as
  // "login_item_failed", "login_item_needs_approval") are thrown as they come.
  QCoro::Task<void> setEnabled(bool on) const;

 private:
  MethodChannel channel_;
};

}  // namespace tavisor
