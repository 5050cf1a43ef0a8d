#pragma once

// A root scope for the dashboard's screens: preferences in memory, a scripted backend, a
// history that counts its loads, an update service that counts its checks, a fixed clock
// and, when given, a signed-in user.

#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_store.h"
#include "platform/updates/update_service.h"
#include "support/scripted_backend.h"

#include <preferences/preferences.h>
#include <state/provider_scope.h>

#include <QDateTime>
#include <QTimeZone>

#include <memory>
#include <optional>
#include <vector>

namespace tavisor::testing {

class CountingHistoryStore : public HistoryStore {
 public:
  int loads = 0;
  QCoro::Task<QList<HistoryEntry>> load() override {
    ++loads;
    co_return QList<HistoryEntry>();
  }
  QCoro::Task<void> save(QList<HistoryEntry>) override { co_return; }
  QCoro::Task<void> clear() override { co_return; }
};

class CountingUpdateService : public UpdateService {
 public:
  explicit CountingUpdateService(bool can) : can_(can) {}
  int checks = 0;
  QCoro::Task<void> checkNow() override {
    ++checks;
    co_return;
  }
  bool canCheck() const override { return can_; }

 private:
  bool can_;
};

// Wednesday 10 June 2026, 9:00 local time (the machine's own zone).
inline QDateTime dashboardNow() {
  return QDateTime(QDate(2026, 6, 10), QTime(9, 0));
}

inline AuthUser dashboardUser() {
  return AuthUser(QStringLiteral("u-1"), QStringLiteral("ada@example.com"),
                  QDateTime(QDate(2026, 2, 3), QTime(10, 0)));
}

// Days of activity ending today: 400 words in five minutes today, and more before.
inline QList<DayActivity> dashboardActivity() {
  const QDate today = dashboardNow().date();
  const auto day = [](QDate date, double seconds, qint64 words) {
    return DayActivity{date, seconds, words};
  };
  return {day(today.addDays(-40), 1200, 2000), day(today.addDays(-9), 30, 60),
          day(today.addDays(-2), 400, 700), day(today.addDays(-1), 960, 1900),
          day(today, 300, 400)};
}

struct DashboardScopeOptions {
  std::optional<AuthUser> user;
  bool canCheckForUpdates = true;
  std::vector<Override> extra;
  // What the desktop says of itself; a Mac unless told.
  DesktopFacts desktop = DesktopFacts::mac();
};

struct DashboardScope {
  explicit DashboardScope(DashboardScopeOptions options = {})
      // History is kept, so that the history loads from its store.
      : preferences(Preferences::inMemory(
            {{QStringLiteral("settings.historyRetention"), QStringLiteral("forever")}})),
        backend(std::make_shared<ScriptedBackend>()),
        history(std::make_shared<CountingHistoryStore>()),
        updates(std::make_shared<CountingUpdateService>(options.canCheckForUpdates)),
        scope(overrides(std::move(options))) {}

  std::vector<Override> overrides(DashboardScopeOptions options) {
    std::vector<Override> list{
        preferencesProvider.overrideWithValue(preferences.get()),
        currentUserProvider.overrideWithValue(options.user),
        backendProvider.overrideWithValue(backend),
        historyStoreProvider.overrideWithValue(history),
        updateServiceProvider.overrideWithValue(updates),
        clockProvider.overrideWithValue([] { return dashboardNow(); }),
    };
    // A test that gives the desktop's facts its own way (through a host, say) keeps them.
    const bool factsGiven =
        std::any_of(options.extra.begin(), options.extra.end(),
                    [](const Override& o) { return &o.provider() == &desktopFactsProvider; });
    if (!factsGiven)
      list.push_back(desktopFactsProvider.overrideWith(
          [desktop = options.desktop](Ref) -> QCoro::Task<DesktopFacts> { co_return desktop; }));
    for (Override& o : options.extra)
      list.push_back(std::move(o));
    return list;
  }

  std::unique_ptr<Preferences> preferences;
  std::shared_ptr<ScriptedBackend> backend;
  std::shared_ptr<CountingHistoryStore> history;
  std::shared_ptr<CountingUpdateService> updates;
  ProviderScope scope;
};

}  // namespace tavisor::testing
