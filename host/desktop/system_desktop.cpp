#include "desktop/system_desktop.h"

#include "desktop/null_desktop.h"

#ifdef TAVISOR_HAVE_X11
#include "desktop/x11/x11_desktop.h"
#include "desktop/x11/x11_displays.h"

#include <future>
#endif

namespace tavisor {

namespace {

// Why the desktop cannot be X11's, before asking the display; empty when it may be.
QString whyNotX11() {
#ifdef TAVISOR_HAVE_X11
  if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY") ||
      qgetenv("XDG_SESSION_TYPE") == QByteArrayLiteral("wayland"))
    return QStringLiteral("the session runs Wayland");
  if (!qEnvironmentVariableIsSet("DISPLAY"))
    return QStringLiteral("no X display is set");
  return {};
#else
  return QStringLiteral("the program was built without X11");
#endif
}

}  // namespace

struct DesktopPrelude::Opened {
#ifdef TAVISOR_HAVE_X11
  std::future<x11::Displays> displays;
#endif
};

DesktopPrelude::DesktopPrelude(std::unique_ptr<Opened> opened) : opened_(std::move(opened)) {}

DesktopPrelude::~DesktopPrelude() = default;

std::unique_ptr<DesktopPrelude> DesktopPrelude::start() {
  if (!whyNotX11().isEmpty())
    return nullptr;
  auto opened = std::make_unique<Opened>();
#ifdef TAVISOR_HAVE_X11
  opened->displays = x11::Displays::openAhead();
#endif
  return std::make_unique<DesktopPrelude>(std::move(opened));
}

std::unique_ptr<Desktop> createSystemDesktop(QObject* parent,
                                             std::unique_ptr<DesktopPrelude> prelude) {
  QString why = whyNotX11();
#ifdef TAVISOR_HAVE_X11
  if (why.isEmpty()) {
    std::unique_ptr<X11Desktop> desktop;
    if (prelude && prelude->opened() && prelude->opened()->displays.valid()) {
      x11::Displays displays = prelude->opened()->displays.get();
      desktop = X11Desktop::create(&why, parent, &displays);
    } else {
      desktop = X11Desktop::create(&why, parent);
    }
    if (desktop)
      return desktop;
  }
#endif
  return std::make_unique<NullDesktop>(why, parent);
}

}  // namespace tavisor
