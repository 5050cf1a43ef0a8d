#include "desktop/system_desktop.h"

#include "desktop/null_desktop.h"

#ifdef TAVISOR_HAVE_X11
#include "desktop/x11/x11_desktop.h"
#include "desktop/x11/x11_displays.h"

#include <future>
#include <optional>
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

DesktopPrelude::DesktopPrelude() {
#ifdef TAVISOR_HAVE_X11
  if (whyNotX11().isEmpty())
    opened_ = std::make_unique<Opened>(Opened{x11::Displays::openAhead()});
#endif
}

DesktopPrelude::~DesktopPrelude() = default;

std::unique_ptr<Desktop> createSystemDesktop(QObject* parent, DesktopPrelude* prelude) {
  QString why = whyNotX11();
#ifdef TAVISOR_HAVE_X11
  if (why.isEmpty()) {
    std::optional<x11::Displays> displays;
    if (prelude && prelude->opened_ && prelude->opened_->displays.valid())
      displays.emplace(prelude->opened_->displays.get());
    if (auto desktop = X11Desktop::create(&why, parent, displays ? &*displays : nullptr))
      return desktop;
  }
#endif
  return std::make_unique<NullDesktop>(why, parent);
}

}  // namespace tavisor
