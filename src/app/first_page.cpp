/*
 * Turns two stored flags, each read as false when missing, into a route; a needed step is written
 * before its route is returned.
 */
#include "app/first_page.h"

#include <preferences/preferences.h>

namespace tavisor {

QCoro::Task<QString> firstPage(Preferences& preferences) {
  if (preferences.getBool(QStringLiteral("onboarding.done")).value_or(false)) {
    if (preferences.getBool(QStringLiteral("onboarding.autopilotIntroduced")).value_or(false)) {
      co_return kHomeRoute;
    }
    co_await preferences.setString(QStringLiteral("onboarding.step"), QStringLiteral("autopilot"));
  }
  co_return kWelcomeRoute;
}

}  // namespace tavisor
