#pragma once

#include <preferences/preferences.h>
#include <state/provider.h>

namespace tavisor {

// The device's key-value store; start-up overrides it with the store it opened.
inline const Provider<Preferences*> preferencesProvider(QStringLiteral("preferencesProvider"));

}  // namespace tavisor
