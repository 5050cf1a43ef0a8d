#pragma once

#include <state/provider.h>

#include <QString>

#include <functional>

namespace tavisor {

// Sets the dictation status line of the tray menu; does nothing until start-up installs the
// tray controller's setter.
using TrayStatusSetter = std::function<void(const QString& status)>;

inline const Provider<TrayStatusSetter> trayStatusProvider(QStringLiteral("trayStatusProvider"),
                                                           [](Ref) {
                                                             return TrayStatusSetter(
                                                                 [](const QString&) {});
                                                           });

}  // namespace tavisor
