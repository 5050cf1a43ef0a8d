#pragma once

#include "core/backend/tavisor_backend.h"

#include <state/state.h>

#include <memory>

namespace tavisor {

// The hosted backend, or none when start-up could not reach one: callers then act as
// offline or signed out. Start-up overrides it.
inline const Provider<std::shared_ptr<TavisorBackend>> backendProvider(
    QStringLiteral("backendProvider"), [](Ref) { return std::shared_ptr<TavisorBackend>(); });

}  // namespace tavisor
