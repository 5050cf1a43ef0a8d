// What the dashboard fetches from the backend for the signed-in user.

#include "features/dashboard/dashboard_data.h"

#include "core/backend/backend_provider.h"
#include "features/auth/auth_providers.h"
#include "features/settings/app_providers.h"
#include "support/log_capture.h"
#include "support/scripted_backend.h"

#include <async/wait.h>

#include <QTimeZone>
#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

const AuthUser kAda(QStringLiteral("u-1"), QStringLiteral("ada@example.com"),
                    QDateTime(QDate(2025, 1, 2), QTime(3, 4), QTimeZone::utc()));

template <typename P>
typename P::ValueType settled(ProviderScope& scope, const P& provider) {
  auto future = scope.future(provider);
  return tavisor::waitFor(
      [](auto pending) -> QCoro::Task<typename P::ValueType> {
        co_return co_await pending;
      }(future),
      5000ms);
}

// A clock at a fixed time five and a half hours ahead of UTC.
Clock clockAhead() {
  return [] { return QDateTime(QDate(2026, 6, 10), QTime(9, 0), QTimeZone(19800)); };
}

struct Fixture {
  explicit Fixture(std::optional<AuthUser> user, bool withBackend = true)
      : backend(withBackend ? std::make_shared<ScriptedBackend>() : nullptr),
        scope({currentUserProvider.overrideWithValue(user),
               backendProvider.overrideWithValue(backend),
               clockProvider.overrideWithValue(clockAhead())}) {}

  std::shared_ptr<ScriptedBackend> backend;
  ProviderScope scope;
};

}  // namespace

class DashboardDataTest : public QObject {
  Q_OBJECT

 private slots:
  void nothingIsFetchedWithoutUserOrBackend() {
    Fixture signedOut(std::nullopt);
    QCOMPARE(settled(signedOut.scope, remoteAccountDataProvider), std::nullopt);
    QVERIFY(signedOut.backend->activityOffsets.isEmpty());

    Fixture offline(kAda, false);
    QCOMPARE(settled(offline.scope, remoteAccountDataProvider), std::nullopt);
  }

  void fetchesTheActivityForThisOffset() {
    Fixture f(kAda);
    const QList<DayActivity> days{DayActivity{QDate(2026, 6, 9), 61.5, 120},
                                  DayActivity{QDate(2026, 6, 10), 30.0, 45}};
    f.backend->activity = days;
    const auto data = settled(f.scope, remoteAccountDataProvider);
    QVERIFY(data);
    QCOMPARE(data->activity, std::optional<QList<DayActivity>>(days));
    QCOMPARE(f.backend->activityOffsets, QList<std::chrono::seconds>{19800s});

    // Invalidated after a dictation or on focus: fetched again.
    f.backend->activity = {};
    f.scope.invalidate(remoteAccountDataProvider);
    QCOMPARE(settled(f.scope, remoteAccountDataProvider)->activity,
             std::optional<QList<DayActivity>>(QList<DayActivity>{}));
    QCOMPARE(f.backend->activityOffsets.size(), 2);
  }

  void aFailedFetchIsOneWarningAndNoActivity() {
    LogCapture logs;
    Fixture f(kAda);
    f.backend->activityFailure = std::make_exception_ptr(SocketException(QStringLiteral("down")));
    const auto data = settled(f.scope, remoteAccountDataProvider);
    QVERIFY(data);
    QCOMPARE(data->activity, std::nullopt);
    QCOMPARE(
        logs.lines(LogLevel::warn),
        QStringList{formatLogLine(LogLevel::warn, QStringLiteral("account"),
                                  QStringLiteral("could not load activity: SocketException"))});
  }
};

QTEST_GUILESS_MAIN(DashboardDataTest)
#include "dashboard_data_test.moc"
