#include "desktop/system_desktop.h"

#include "desktop/null_desktop.h"

#ifdef TAVISOR_HAVE_X11
#include "desktop/x11/x11_desktop.h"
#endif

namespace tavisor {

std::unique_ptr<Desktop> createSystemDesktop(QObject* parent) {
  QString why = QStringLiteral("the program was built without X11");
#ifdef TAVISOR_HAVE_X11
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
      qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland"))
    why = QStringLiteral("the session runs Wayland");
  else if (!qEnvironmentVariableIsSet("DISPLAY"))
    why = QStringLiteral("no X display is set");
  else if (std::unique_ptr<X11Desktop> desktop = X11Desktop::create(&why, parent))
    return desktop;
#endif
  return std::make_unique<NullDesktop>(why, parent);
}

}  // namespace tavisor
