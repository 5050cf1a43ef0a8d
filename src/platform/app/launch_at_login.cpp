#include "platform/app/launch_at_login.h"

#include <async/failure.h>

#include <QCborMap>

namespace tavisor {

LaunchAtLogin::LaunchAtLogin(BinaryMessenger* messenger) : channel_(messenger, channelName) {}

QCoro::Task<bool> LaunchAtLogin::isEnabled() const {
  const QCborValue reply = co_await channel_.invokeMethod(statusMethod);
  if (!reply.isBool())
    throw FormatException(QStringLiteral("launch-at-login status missing"));
  co_return reply.toBool();
}

QCoro::Task<void> LaunchAtLogin::setEnabled(bool on) const {
  const bool current = co_await isEnabled();
  if (current == on)
    co_return;
  QCborMap arguments;
  arguments.insert(switchKey, on);
  co_await channel_.invokeMethod(switchMethod, arguments);
}

}  // namespace tavisor
