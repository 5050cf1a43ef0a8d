#pragma once

// What a picture test checks of a window of the dashboard as the user sees it: the shared
// layout checks, with the sidebar's items, which elide their titles on purpose, let shrink.

#include "features/screens/dashboard/dashboard_shell.h"
#include "support/layout_faults.h"

namespace tavisor::testing {

inline QStringList dashboardLayoutFaults(QWidget* root) {
  return layoutFaults(root, [](const QWidget* w) { return qobject_cast<const SidebarItem*>(w); });
}

}  // namespace tavisor::testing
