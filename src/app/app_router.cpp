#include "app/app_router.h"

#include "app/first_page.h"
#include "app/placeholder_pages.h"
#include "features/dictation/pill/overlay_preview_screen.h"

namespace tavisor {

namespace {

PageFactory placeholder(const QString& name) {
  return [name](Router&) -> QWidget* { return new PlaceholderPage(name); };
}

}  // namespace

std::unique_ptr<Router> buildRouter(const QString& firstRoute) {
  ShellRoute dashboard{
      [](const QString& location, QWidget* child) -> QWidget* {
        return new PlaceholderShell(location, child);
      },
      {
          Route{kHomeRoute, placeholder(QStringLiteral("HomePage")), Transition::None},
          Route{kHistoryRoute, placeholder(QStringLiteral("HistoryPage")), Transition::None},
          Route{kDictionaryRoute, placeholder(QStringLiteral("DictionaryPage")), Transition::None},
      }};
  QList<Route> routes{
      Route{kWelcomeRoute, placeholder(QStringLiteral("OnboardingPage")), Transition::None},
      Route{kOverlayPreviewRoute, [](Router&) -> QWidget* { return new OverlayPreviewScreen; },
            Transition::Default},
  };
  return std::make_unique<Router>(std::move(routes), QList<ShellRoute>{std::move(dashboard)},
                                  firstRoute);
}

}  // namespace tavisor
