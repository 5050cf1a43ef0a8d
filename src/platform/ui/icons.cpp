#include "platform/ui/icons.h"

#include "platform/ui/outline_drawing.h"

#include <QPainter>

namespace tavisor {

const char* iconOutline(Icon icon) {
  switch (icon) {
    case Icon::home:
      return R"(<path d="M4 10.5 12 4l8 6.5V20h-5.5v-5.5h-5V20H4z"/>)";
    case Icon::history:
      return R"(<path d="M4.5 12a7.5 7.5 0 1 0 2.2-5.3"/><path d="M4 4v4h4"/><path d="M12 8v4.5l3 2"/>)";
    case Icon::dictionary:
      return R"(<path d="M5 4.5h10.5A3.5 3.5 0 0 1 19 8v11.5H8.5A3.5 3.5 0 0 1 5 16z"/><path d="M5 16a3.5 3.5 0 0 1 3.5-3.5H19"/><path d="M9 8h6"/>)";
    case Icon::account:
      return R"(<circle cx="12" cy="12" r="8.5"/><circle cx="12" cy="10" r="3"/><path d="M6.5 18.2a6.5 6.5 0 0 1 11 0"/>)";
    case Icon::settings:
      return R"(<circle cx="12" cy="12" r="3"/><path d="M12 3.5v2.3M12 18.2v2.3M3.5 12h2.3M18.2 12h2.3M6 6l1.6 1.6M16.4 16.4 18 18M6 18l1.6-1.6M16.4 7.6 18 6"/><circle cx="12" cy="12" r="6.2"/>)";
    case Icon::help:
      return R"(<circle cx="12" cy="12" r="8.5"/><path d="M9.6 9.5a2.5 2.5 0 1 1 3.4 2.3c-.7.3-1 .9-1 1.6v.6"/><path d="M12 16.8v.2"/>)";
    case Icon::arrowDown:
      return R"(<path d="M7 10l5 5 5-5"/>)";
    case Icon::insights:
      return R"(<path d="M5 19V11M10 19V5M15 19v-6M20 19V8"/>)";
    case Icon::keyboard:
      return R"(<rect x="3" y="6.5" width="18" height="11" rx="2"/><path d="M7 10h.01M10.5 10h.01M14 10h.01M17.5 10h.01M8 14h8"/>)";
    case Icon::tuning:
      return R"(<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/>)";
    case Icon::microphone:
      return R"(<rect x="9" y="3.5" width="6" height="11" rx="3"/><path d="M6 11.5a6 6 0 0 0 12 0M12 17.5v3M9 20.5h6"/>)";
    case Icon::laptop:
      return R"(<rect x="4.5" y="5.5" width="15" height="10" rx="1.5"/><path d="M2.5 18.5h19"/>)";
    case Icon::bolt:
      return R"(<path d="M13 3.5 5.5 13.5H12l-1 7 7.5-10H12z"/>)";
  }
  return "";
}

void paintIcon(QPainter& painter, const QRectF& rect, Icon icon, const QColor& color) {
  paintOutline(painter, rect, iconOutline(icon), color);
}

QPixmap iconPixmap(Icon icon, int size, const QColor& color, qreal devicePixelRatio) {
  QPixmap pixmap(QSize(size, size) * devicePixelRatio);
  pixmap.setDevicePixelRatio(devicePixelRatio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paintIcon(painter, QRectF(0, 0, size, size), icon, color);
  return pixmap;
}

}  // namespace tavisor
