/*
 * Maps the dashboard's pages and settings sections to their paths, labels and icons, and a router
 * location back to its page. The way back compares against the same paths the way out produces, so
 * a path is written in one place only. The switches have no default case, which lets a compiler
 * warn when an enumerator is added without its text.
 */
#include "features/state/dashboard/dashboard_page.h"

#include "platform/app/app_platform.h"

#include <router/router.h>

namespace tavisor {

QString dashboardPagePath(DashboardPage page) {
  switch (page) {
    case DashboardPage::home:
      return QStringLiteral("/home");
    case DashboardPage::history:
      return QStringLiteral("/history");
    case DashboardPage::dictionary:
      return QStringLiteral("/dictionary");
  }
  // Reached only by a value outside the enumerators; the empty path satisfies the signature.
  return {};
}

QString dashboardPageLabel(DashboardPage page) {
  switch (page) {
    case DashboardPage::home:
      return QStringLiteral("Home");
    case DashboardPage::history:
      return QStringLiteral("History");
    case DashboardPage::dictionary:
      return QStringLiteral("Dictionary");
  }
  return {};
}

Icon dashboardPageIcon(DashboardPage page) {
  switch (page) {
    case DashboardPage::home:
      return Icon::home;
    case DashboardPage::history:
      return Icon::history;
    case DashboardPage::dictionary:
      return Icon::dictionary;
  }
  return Icon::home;
}

std::optional<DashboardPage> dashboardPageAt(const QString& location) {
  const QString path = Router::pathOf(location);
  for (DashboardPage page : kDashboardPages) {
    const QString own = dashboardPagePath(page);
    // The slash is part of the prefix so that only a whole segment matches: "/history/12" starts
    // with "/history/", while "/historyX" does not.
    if (path == own || path.startsWith(own + QLatin1Char('/')))
      return page;
  }
  return std::nullopt;
}

QString settingsSectionLabel(SettingsSection section) {
  switch (section) {
    case SettingsSection::account:
      return QStringLiteral("Account");
    case SettingsSection::settings:
      return QStringLiteral("Settings");
    case SettingsSection::personalization:
      return QStringLiteral("Personalization");
    case SettingsSection::about:
      return QStringLiteral("About");
    case SettingsSection::help:
      return QStringLiteral("Help");
  }
  return {};
}

int dashboardTopInset(const DesktopFacts& desktop) {
  return desktop.isMac ? 44 : 28;
}

}  // namespace tavisor
