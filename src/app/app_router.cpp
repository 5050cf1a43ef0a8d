#include "app/app_router.h"

#include "app/first_page.h"
#include "features/pages/dashboard/home_page.h"
#include "features/pages/dictation/overlay_preview_screen.h"
#include "features/pages/dictionary/dictionary_page.h"
#include "features/pages/history/history_page.h"
#include "features/screens/dashboard/dashboard_shell.h"
#include "features/screens/onboarding/onboarding_page.h"
#include "features/screens/settings/settings_dialog.h"

#include <async/unawaited.h>

#include <QPointer>

namespace tavisor {

std::unique_ptr<Router> buildRouter(ProviderScope& scope, const QString& firstRoute) {
  // The shell is built by the router it navigates; it learns the router once that exists.
  auto router = std::make_shared<QPointer<Router>>();
  DashboardShellActions actions;
  actions.navigate = [router](const QString& path) {
    if (*router)
      (*router)->go(path);
  };
  actions.openSettings = [&scope, navigate = actions.navigate](QWidget* context,
                                                               SettingsSection section) {
    unawaited(showSettingsDialog(context, scope, section, navigate), QStringLiteral("settings"));
  };
  ShellRoute dashboard{
      [&scope, actions](const QString& location, QWidget* child) -> QWidget* {
        return new DashboardShell(scope, actions, location, child);
      },
      {
          Route{kHomeRoute, [&scope](Router&) -> QWidget* { return new HomePage(scope); },
                Transition::None},
          Route{kHistoryRoute, [&scope](Router&) -> QWidget* { return new HistoryPage(scope); },
                Transition::None},
          Route{kDictionaryRoute,
                [&scope](Router&) -> QWidget* { return new DictionaryPage(scope); },
                Transition::None},
      }};
  QList<Route> routes{
      Route{kWelcomeRoute,
            [&scope](Router& router) -> QWidget* {
              QPointer<Router> guard(&router);
              return new OnboardingPage(scope, [guard] {
                if (guard)
                  guard->go(kHomeRoute);
              });
            },
            Transition::None},
      Route{kOverlayPreviewRoute, [](Router&) -> QWidget* { return new OverlayPreviewScreen; },
            Transition::Default},
  };
  auto built = std::make_unique<Router>(std::move(routes), QList<ShellRoute>{std::move(dashboard)},
                                        firstRoute);
  *router = built.get();
  return built;
}

}  // namespace tavisor
