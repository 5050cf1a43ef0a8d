/*
 * Builds what the dashboard shows of the account in two stages, an asynchronous fetch of the
 * activity and a synchronous build that joins it with the user and the personalization. Both start
 * from the signed-in user and stop early without one. A failed fetch ends here as a missing value,
 * so the account still shows, with empty figures.
 */
#include "features/state/dashboard/dashboard_data.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/personalization/personalization.h"

#include <async/failure.h>

#include <memory>

namespace tavisor {

namespace {

// Awaits `task`; a failure is one warning naming its type, and none in place of the value.
template <typename T>
QCoro::Task<std::optional<T>> attempt(QString label, QCoro::Task<T> task) {
  try {
    // The await has to happen inside the try: handing the task back unawaited would let its
    // failure escape the catch.
    co_return co_await std::move(task);
  } catch (const std::exception& error) {
    logWarn(QStringLiteral("account"),
            QStringLiteral("could not load ") + label + QStringLiteral(": ") + typeNameOf(error));
  }
  co_return std::nullopt;
}

}  // namespace

QCoro::Task<std::optional<RemoteAccountData>> loadRemoteAccountData(Ref ref) {
  const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
  const std::shared_ptr<TavisorBackend> backend = ref.watch(backendProvider);
  if (!user || !backend)
    co_return std::nullopt;
  const Clock clock = ref.read(clockProvider);
  // The offset in force now, in seconds east of UTC: 7200 at UTC+2.
  const std::chrono::seconds offset(clock().offsetFromUtc());
  RemoteAccountData data;
  data.activity = co_await attempt(QStringLiteral("activity"), backend->fetchActivity(offset));
  co_return data;
}

DashboardData buildDashboardData(Ref ref) {
  const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
  if (!user) {
    // Drawn signed in while the kept session is read; its figures come with the user.
    if (const std::optional<QString> kept = ref.watch(keptAccountProvider)) {
      DashboardData data;
      data.account = Account{*kept};
      return data;
    }
    return DashboardData::signedOut();
  }
  // Watched only past the signed-out return, so that path does not depend on the fetch. Without a
  // value yet, or with one whose activity is none, the insights keep their zeros.
  const std::optional<RemoteAccountData> remote =
      ref.watch(remoteAccountDataProvider).valueOr(std::nullopt);
  const PersonalizationData personalization =
      ref.watch(personalizationProvider).valueOr(PersonalizationData());
  DashboardData data;
  data.account = Account{user->email};
  if (remote && remote->activity)
    data.insights = Insights::fromActivity(*remote->activity);
  data.createdAt = user->createdAt;
  data.report = personalizationReport(personalization);
  return data;
}

}  // namespace tavisor
