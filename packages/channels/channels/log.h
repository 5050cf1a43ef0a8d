#pragma once

#include <QLoggingCategory>

namespace tavisor {

// Warnings about channel traffic that was dropped or answered as malformed. Lines name the
// channel and the fault, never the payload.
Q_DECLARE_LOGGING_CATEGORY(channelsLog)

}  // namespace tavisor
