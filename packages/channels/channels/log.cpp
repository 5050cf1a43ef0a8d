/*
 * Defines the logging category that the channel code writes its warnings to.
 */
#include "channels/log.h"

namespace tavisor {

Q_LOGGING_CATEGORY(channelsLog, "tavisor.channels")

}  // namespace tavisor
