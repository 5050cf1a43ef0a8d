#pragma once

#include <router/router.h>

#include <memory>

namespace tavisor {

class ProviderScope;

// The main window's routes: the dashboard pages inside their shell, the setup guide and the
// overlay preview outside it. The pages read the scope's providers.
std::unique_ptr<Router> buildRouter(ProviderScope& scope, const QString& firstRoute);

}  // namespace tavisor
