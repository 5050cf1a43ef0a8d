#pragma once

#include "desktop/desktop_types.h"

#include <QList>

#include <optional>

namespace tavisor {

// A process's largest normal window in an on-screen list (front to back): layer 0, bounds
// readable and more than one point wide and high; the one further in front wins a tie.
// None when the process has no such window.
std::optional<WindowInfo> largestNormalWindow(std::int64_t pid, const QList<WindowInfo>& windows);

}  // namespace tavisor
