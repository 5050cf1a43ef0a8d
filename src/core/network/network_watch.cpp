#include "core/network/network_watch.h"

#include "core/logging.h"

#include <QDBusConnection>

namespace tavisor {

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kPath = QStringLiteral("/org/freedesktop/NetworkManager");

}  // namespace

void followSystemNetwork(NetworkWatch& watch) {
  QDBusConnection bus = QDBusConnection::systemBus();
  if (!bus.isConnected()) {
    logInfo(QStringLiteral("network"), QStringLiteral("no word of network changes here"));
    return;
  }
  // Connectivity coming and going; a move from one network to another (wired to wireless)
  // may keep it connected throughout, and shows as a new primary connection. Both arrive as
  // signals only: a NetworkManager that is not running simply never sends them.
  bus.connect(kService, kPath, kService, QStringLiteral("StateChanged"), &watch, SLOT(tell()));
  bus.connect(kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
              QStringLiteral("PropertiesChanged"), &watch, SLOT(tell()));
}

}  // namespace tavisor
