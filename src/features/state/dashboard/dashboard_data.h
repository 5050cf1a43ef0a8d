#pragma once

#include "core/backend/tavisor_backend.h"
#include "features/state/dashboard/insights.h"
#include "features/state/personalization/personalization_report.h"

#include <state/state.h>

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// What is fetched from the backend for the signed-in user.
struct RemoteAccountData {
  // The activity per local day; none when the fetch failed.
  std::optional<QList<DayActivity>> activity;

  bool operator==(const RemoteAccountData&) const = default;
};

// The build of remoteAccountDataProvider: none without a signed-in user or a backend;
// otherwise the activity for this computer's offset from UTC, or none in its place (and one
// warning) when the fetch fails.
QCoro::Task<std::optional<RemoteAccountData>> loadRemoteAccountData(Ref ref);

// The signed-in user's data on the backend. Fetched again when the user or the backend
// changes, and whenever someone invalidates it: after a delivered dictation and when the
// main window gains focus.
inline const FutureProvider<std::optional<RemoteAccountData>> remoteAccountDataProvider(
    QStringLiteral("remoteAccountDataProvider"), loadRemoteAccountData);

// The signed-in account as the dashboard shows it.
struct Account {
  QString email;

  bool operator==(const Account&) const = default;
};

// Everything the main-window screens show of the account: who it is, the figures of its
// activity, when it was created (the heatmap starts there) and how well it is personalised.
struct DashboardData {
  std::optional<Account> account;  // none when signed out
  Insights insights;               // empty when signed out or nothing is known
  std::optional<QDateTime> createdAt;
  std::optional<PersonalizationReport> report;  // none until a category has a dictation

  // No account, empty figures, no creation time, no report.
  static DashboardData signedOut() { return DashboardData(); }

  bool operator==(const DashboardData&) const = default;
};

// The build of dashboardDataProvider: the signed-out value until a user is known, then the
// account, the figures of what is fetched (zero while nothing is) and the report.
DashboardData buildDashboardData(Ref ref);

// What the home page, the account page and the personalization views watch; recomputed
// whenever the user, the fetched data or personalization changes.
inline const Provider<DashboardData> dashboardDataProvider(QStringLiteral("dashboardDataProvider"),
                                                           buildDashboardData);

}  // namespace tavisor
