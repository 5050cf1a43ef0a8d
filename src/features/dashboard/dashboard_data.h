#pragma once

#include "core/backend/tavisor_backend.h"

#include <state/state.h>

#include <qcoro/qcorotask.h>
#include <QList>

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

}  // namespace tavisor
