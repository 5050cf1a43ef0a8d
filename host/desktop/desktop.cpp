#include "desktop/desktop.h"

namespace tavisor {

Desktop::~Desktop() = default;

}  // namespace tavisor
