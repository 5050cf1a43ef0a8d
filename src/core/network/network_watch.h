#pragma once

#include <state/state.h>

#include <QObject>

#include <memory>

namespace tavisor {

// Tells when this machine's network changes: a connection comes up, goes away or changes.
// Work that failed for want of a network tries again then.
class NetworkWatch : public QObject {
  Q_OBJECT

 public:
  using QObject::QObject;

 public slots:
  // What a watcher of the system calls when the network has changed.
  void tell() { emit changed(); }

 signals:
  void changed();
};

// Makes `watch` tell of the system's network changes from now on, as NetworkManager reports
// them on the system bus; where no system bus is there it never tells. Reads nothing
// synchronously from NetworkManager and loads no network-information plug-in.
void followSystemNetwork(NetworkWatch& watch);

// The network watch; one that never tells unless start-up installs the system's.
inline const Provider<std::shared_ptr<NetworkWatch>> networkWatchProvider(
    QStringLiteral("networkWatchProvider"), [](Ref) { return std::make_shared<NetworkWatch>(); });

}  // namespace tavisor
