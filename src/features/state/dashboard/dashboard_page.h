#pragma once

#include "platform/ui/icons.h"

#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

struct DesktopFacts;

// The pages of the dashboard's sidebar, in the sidebar's order.
enum class DashboardPage { home, history, dictionary };

inline const QList<DashboardPage> kDashboardPages{DashboardPage::home, DashboardPage::history,
                                                  DashboardPage::dictionary};

QString dashboardPagePath(DashboardPage page);
QString dashboardPageLabel(DashboardPage page);
Icon dashboardPageIcon(DashboardPage page);

// The page a location belongs to: the one whose path is the location's whole first segment
// ("/history" and "/history/12" are History, "/historyX" is none of them).
std::optional<DashboardPage> dashboardPageAt(const QString& location);

// The sections the settings dialog opens on.
enum class SettingsSection { account, settings, personalization, about, help };

QString settingsSectionLabel(SettingsSection section);

// How far below the window's top edge the sidebar and the pages begin: on a Mac under
// the window's own buttons, elsewhere under the desktop's title bar.
int dashboardTopInset(const DesktopFacts& desktop);

}  // namespace tavisor
