#include "desktop/null_desktop.h"

#include "desktop/widget_panel.h"
#include "log/host_log.h"

namespace tavisor {

NullDesktop::NullDesktop(QObject* parent) : Desktop(parent) {
  hostWarn(QStringLiteral("desktop"),
           QStringLiteral("no desktop facilities on this system: shortcuts, paste and the "
                          "placement of the pill are unavailable"));
}

std::unique_ptr<FloatingPanel> NullDesktop::createFloatingPanel(const QSizeF& contentSize) {
  return std::make_unique<WidgetPanel>(contentSize,
                                       [](const QRectF& frame) { return frame.toRect(); });
}

}  // namespace tavisor
