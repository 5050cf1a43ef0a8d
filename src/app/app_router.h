#pragma once

#include <router/router.h>

#include <memory>

namespace tavisor {

// The main window's routes: the dashboard pages inside their shell, the setup guide and the
// overlay preview outside it.
std::unique_ptr<Router> buildRouter(const QString& firstRoute);

}  // namespace tavisor
