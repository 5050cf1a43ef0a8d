// What the dashboard fetches from the backend for the signed-in user, and the one value the
// screens watch.

#include "features/state/dashboard/dashboard_data.h"

#include "core/backend/backend_provider.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/personalization/personalization.h"
#include "support/log_capture.h"
#include "support/scripted_backend.h"

#include <async/wait.h>

#include <QTimeZone>
#include <QtTest/QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// The creation time is UTC and fully specified, so signedInWithoutActivityShowsTheAccountAndZeros
// can compare it exactly with what the dashboard reports as createdAt.
const AuthUser kAda(QStringLiteral("u-1"), QStringLiteral("ada@example.com"),
                    QDateTime(QDate(2025, 1, 2), QTime(3, 4), QTimeZone::utc()));

// Blocks the test until the provider's future completes, for at most 5000 ms, and returns the
// plain value. The future goes to the coroutine as a parameter, not a capture, so the coroutine
// frame holds its own copy while suspended.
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
  // 19800 seconds are 5.5 hours, so 09:00 here is 03:30 UTC on the same date.
  // fetchesTheActivityForThisOffset expects exactly this offset in the backend's record.
  return [] { return QDateTime(QDate(2026, 6, 10), QTime(9, 0), QTimeZone(19800)); };
}

// Personalization that knows a learned category whoever asks.
class KnownPersonalization : public Personalization {
 public:
  // Ignores the Ref, so the data is there even when nobody is signed in.
  // signedOutShowsNothingEvenWithPersonalization depends on that.
  QCoro::Task<PersonalizationData> build(Ref) override {
    PersonalizationData data;
    data.tones.insert(AppCategory::code, Tone::formal);
    data.profiles.insert(AppCategory::code, StyleProfile(AppCategory::code, 20, 0, 0, 0, 0, 0, 5));
    co_return data;
  }
};

// One scope with its own preferences, scripted backend and fixed clock. The overrides replace the
// providers' usual sources, so a test steers the outcome through the user it passes and the fields
// it sets on the backend.
struct Fixture {
  explicit Fixture(std::optional<AuthUser> user, bool withBackend = true,
                   bool knownPersonalization = false)
      : preferences(Preferences::inMemory()),
        backend(withBackend ? std::make_shared<ScriptedBackend>() : nullptr),
        scope(overrides(user, knownPersonalization)) {}

  // Runs inside the constructor's initializer list while scope is being built, so it may use only
  // the members declared before scope.
  std::vector<Override> overrides(std::optional<AuthUser> user, bool knownPersonalization) {
    // The scope gets a raw pointer to the preferences, while the fixture keeps ownership. With
    // withBackend false, the backend override is a null pointer, which stands for having no
    // backend.
    std::vector<Override> list{preferencesProvider.overrideWithValue(preferences.get()),
                               currentUserProvider.overrideWithValue(user),
                               backendProvider.overrideWithValue(backend),
                               clockProvider.overrideWithValue(clockAhead())};
    if (knownPersonalization) {
      list.push_back(personalizationProvider.overrideWith(
          [] { return std::make_unique<KnownPersonalization>(); }));
    }
    return list;
  }

  // The dashboard once what it watches has settled.
  DashboardData settledData() {
    // The read below returns a value at once instead of a future, so both sources have to finish
    // first; otherwise the figures could be taken before the fetch is done.
    settled(scope, remoteAccountDataProvider);
    settled(scope, personalizationProvider);
    return scope.read(dashboardDataProvider);
  }

  // The order of these three members matters: scope is initialized last because its overrides read
  // the other two, and it is destroyed first, while the preferences it points to still exist.
  std::unique_ptr<Preferences> preferences;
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
    // The scripted backend notes the offset of each activity request, so an empty list shows that
    // no request was made, not merely that its result was dropped.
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
    // A single entry proves two things: there was one fetch, and it carried the clock's offset of
    // 19800 seconds.
    QCOMPARE(f.backend->activityOffsets, QList<std::chrono::seconds>{19800s});

    // Invalidated after a dictation or on focus: fetched again.
    f.backend->activity = {};
    f.scope.invalidate(remoteAccountDataProvider);
    // An empty list means a fetch that found no days. It stays distinct from nullopt, which
    // aFailedFetchIsOneWarningAndNoActivity expects after a failure.
    QCOMPARE(settled(f.scope, remoteAccountDataProvider)->activity,
             std::optional<QList<DayActivity>>(QList<DayActivity>{}));
    QCOMPARE(f.backend->activityOffsets.size(), 2);
  }

  void aFailedFetchIsOneWarningAndNoActivity() {
    // The capture is set up before the fixture, so it is already listening when the fetch fails.
    LogCapture logs;
    Fixture f(kAda);
    f.backend->activityFailure = std::make_exception_ptr(SocketException(QStringLiteral("down")));
    const auto data = settled(f.scope, remoteAccountDataProvider);
    // The account data itself is still present after the failure; only its activity is missing.
    QVERIFY(data);
    QCOMPARE(data->activity, std::nullopt);
    // Comparing the whole list also rules out a second warning. The line names the exception's
    // type and leaves out its message, "down".
    QCOMPARE(
        logs.lines(LogLevel::warn),
        QStringList{formatLogLine(LogLevel::warn, QStringLiteral("account"),
                                  QStringLiteral("could not load activity: SocketException"))});
  }

  void signedOutShowsNothingEvenWithPersonalization() {
    Fixture f(std::nullopt, true, true);
    // Makes sure there really is a profile to hide; without one, the checks below would pass for
    // the wrong reason.
    QCOMPARE(settled(f.scope, personalizationProvider).profiles.size(), 1);
    QCOMPARE(f.settledData(), DashboardData::signedOut());
    // Equality with signedOut() says nothing about what signedOut() holds, so the fields are
    // checked one by one as well.
    const DashboardData data = f.scope.read(dashboardDataProvider);
    QCOMPARE(data.account, std::nullopt);
    QCOMPARE(data.insights.words, qint64(0));
    QCOMPARE(data.insights.dictationTime, 0ms);
    QVERIFY(data.insights.minutesByDay.isEmpty());
    QCOMPARE(data.createdAt, std::nullopt);
    QCOMPARE(data.report, std::nullopt);
  }

  void signedInWithoutActivityShowsTheAccountAndZeros() {
    LogCapture logs;
    Fixture f(kAda, true, true);
    f.backend->activityFailure = std::make_exception_ptr(SocketException(QStringLiteral("down")));
    const DashboardData data = f.settledData();
    QCOMPARE(data.account, std::optional<Account>(Account{kAda.email}));
    QCOMPARE(data.insights, Insights());
    QCOMPARE(data.createdAt, kAda.createdAt);
    // The report is built from personalization, so it appears even though the activity failed and
    // the insights are all zero.
    QVERIFY(data.report);
    QCOMPARE(data.report->overall, 100.0);
    QCOMPARE(logs.lines(LogLevel::warn).size(), 1);
    QVERIFY(logs.lines(LogLevel::warn).front().contains(QStringLiteral("[account]")));
  }

  void signedInFollowsWhatIsFetched() {
    Fixture f(kAda);
    f.backend->activity = {DayActivity{QDate(2026, 6, 9), 120.0, 300},
                           DayActivity{QDate(2026, 6, 10), 60.0, 100}};
    f.backend->profiles.insert(AppCategory::email,
                               StyleProfile(AppCategory::email, 10, 0, 0, 0, 0, 0, 2));
    DashboardData data = f.settledData();
    // Words add up over the days, 300 + 100, and so do the seconds: 120 + 60 = 180, or 180000 ms.
    QCOMPARE(data.insights.words, qint64(400));
    QCOMPARE(data.insights.dictationTime, 180000ms);
    // 9 and 10 June are consecutive and the reference time is noon on the 10th, so all three
    // streak figures come to 2.
    QCOMPARE(data.insights.streaks(QDateTime(QDate(2026, 6, 10), QTime(12, 0))),
             (Streaks{2, 2, 2}));
    QVERIFY(data.report);
    QCOMPARE(data.report->overall, 38.0);  // 30 for dictations, 8 for two dictionary hits

    // A delivered dictation refreshes the figures.
    f.backend->activity.append(DayActivity{QDate(2026, 6, 10), 90.0, 150});
    f.scope.invalidate(remoteAccountDataProvider);
    data = f.settledData();
    // The second entry for 10 June adds its words to the total, 400 + 150 = 550. The day's minutes
    // are not summed: 1.5 is the later entry's 90 seconds alone, where both entries together would
    // give 2.5.
    QCOMPARE(data.insights.words, qint64(550));
    QCOMPARE(data.insights.minutesByDay.value(QDate(2026, 6, 10)), 1.5);

    // Without a creation time the heatmap has no start.
    Fixture unknownStart(AuthUser(QStringLiteral("u-2"), QString()));
    // A missing creation time does not hide the account: it is still shown, here with an empty
    // address.
    QCOMPARE(unknownStart.settledData().createdAt, std::nullopt);
    QCOMPARE(unknownStart.scope.read(dashboardDataProvider).account,
             std::optional<Account>(Account{QString()}));
  }
};

QTEST_GUILESS_MAIN(DashboardDataTest)
#include "dashboard_data_test.moc"
