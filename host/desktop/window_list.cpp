#include "desktop/window_list.h"

namespace tavisor {

std::optional<WindowInfo> largestNormalWindow(std::int64_t pid, const QList<WindowInfo>& windows) {
  std::optional<WindowInfo> best;
  double bestArea = 0;
  for (const WindowInfo& window : windows) {
    if (window.ownerPid != pid || window.layer != 0 || !window.bounds)
      continue;
    const QRectF& bounds = *window.bounds;
    // Written so that NaN sizes fail too.
    if (!(bounds.width() > 1) || !(bounds.height() > 1))
      continue;
    const double area = bounds.width() * bounds.height();
    if (best && !(area > bestArea))
      continue;
    best = window;
    bestArea = area;
  }
  return best;
}

}  // namespace tavisor
