/*
 * Checks the providers that connect the program's state to its host: the platform, backend,
 * updates, clock, version, microphones and device report. Each test builds its own ProviderScope,
 * replaces what it needs with overrides, and reads the provider directly or waits for its future.
 * FakeAppPlatform records the calls it receives in order, so a test can tell a value kept by the
 * scope from one asked for again. A provider without a default must fail with StateError when it
 * is not overridden.
 */
#include "features/state/device/app_providers.h"

#include "fake_app_platform.h"

#include "core/app_config.h"
#include "core/backend/backend_provider.h"
#include "platform/updates/update_service.h"

#include <async/failure.h>
#include <async/wait.h>
#include <preferences/preferences.h>
#include <state/provider_scope.h>

#include <QtTest>

#include <memory>

using namespace tavisor;
using tavisor::testing::FakeAppPlatform;

// QTest::addColumn and QFETCH need these types to be known to the meta-type system, so the
// declarations come before the first table that uses them.
Q_DECLARE_METATYPE(QList<tavisor::MicrophoneEntry>)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// Turns a provider's Future into a QCoro task, so that waitFor can run it to its end from an
// ordinary test function.
template <typename T>
QCoro::Task<T> awaitFuture(Future<T> future) {
  co_return co_await future;
}

}  // namespace

class AppProvidersTest : public QObject {
  Q_OBJECT

 private slots:
  void thePlatformMustBeOverridden() {
    ProviderScope scope;
    try {
      scope.read(appPlatformProvider);
      // Reached only if the read did not throw; the expected path goes straight to the handler.
      QFAIL("read without an override");
    } catch (const StateError& error) {
      QCOMPARE(error.message(), QStringLiteral("appPlatformProvider must be overridden"));
    }
  }

  void thePlatformIsTheOneInstalled() {
    auto platform = std::make_shared<FakeAppPlatform>();
    ProviderScope scope({appPlatformProvider.overrideWithValue(platform)});
    // Compares the pointers, so a copy or a second platform would not pass.
    QCOMPARE(scope.read(appPlatformProvider).get(), platform.get());
  }

  void servicesThatMayBeMissingHaveDefaults() {
    // Without overrides the program runs offline and without updates, rather than failing.
    ProviderScope scope;
    QCOMPARE(scope.read(backendProvider), nullptr);
    // Unlike the backend, which is null by default, the update service is a real object that
    // answers no, so callers can ask it without a null check.
    const auto updates = scope.read(updateServiceProvider);
    QVERIFY(updates);
    QVERIFY(!updates->canCheck());
  }

  void theClockIsTheSystemClock() {
    ProviderScope scope;
    const QDateTime before = QDateTime::currentDateTime();
    // The provider's value is a function, and the second pair of parentheses calls it. The result
    // must lie between the two readings around it, which needs no tolerance.
    const QDateTime now = scope.read(clockProvider)();
    const QDateTime after = QDateTime::currentDateTime();
    QVERIFY(before <= now && now <= after);
    QCOMPARE(now.timeSpec(), Qt::LocalTime);
  }

  void anOverriddenClockFixesTheTime() {
    const QDateTime fixed(QDate(2024, 2, 29), QTime(23, 59, 30));
    ProviderScope scope({clockProvider.overrideWithValue([fixed] { return fixed; })});
    QCOMPARE(scope.read(clockProvider)(), fixed);
  }

  // The text is the version with a "v" in front and nothing else changed: build numbers stay, and
  // an empty version gives a bare "v".
  void versionText_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("shown");
    QTest::newRow("release") << "1.4.2"
                             << "v1.4.2";
    QTest::newRow("with build") << "2.0.0+17"
                                << "v2.0.0+17";
    QTest::newRow("unknown") << ""
                             << "v";
  }
  void versionText() {
    QFETCH(QString, version);
    QFETCH(QString, shown);
    QCOMPARE(appVersionText(version), shown);
  }

  void theVersionIsTheBuiltInOne() {
    ProviderScope scope;
    // Compared with the built-in configuration rather than a literal, so a new release does not
    // break the test.
    QCOMPARE(tavisor::waitFor(awaitFuture(scope.future(appVersionProvider))),
             QStringLiteral("v") + AppConfig::builtIn().version());
  }

  void microphonesAreListedOnceInTheirOrder_data() {
    QTest::addColumn<QList<MicrophoneEntry>>("devices");
    QTest::newRow("none") << QList<MicrophoneEntry>{};
    QTest::newRow("two") << QList<MicrophoneEntry>{{"usb-42", "USB Microphone"},
                                                   {"built-in", "MacBook Microphone"}};
  }
  void microphonesAreListedOnceInTheirOrder() {
    QFETCH(QList<MicrophoneEntry>, devices);
    auto platform = std::make_shared<FakeAppPlatform>();
    platform->devices = devices;
    ProviderScope scope({appPlatformProvider.overrideWithValue(platform)});
    QCOMPARE(tavisor::waitFor(awaitFuture(scope.future(microphonesProvider))), devices);
    // A device that arrives later shows up only after a restart.
    platform->devices.append(MicrophoneEntry{"late", "Headset"});
    // The second wait returns the first list although the host now has one device more, and a
    // plain read agrees. The single recorded call shows that the host was asked once for all
    // three.
    QCOMPARE(tavisor::waitFor(awaitFuture(scope.future(microphonesProvider))), devices);
    QCOMPARE(scope.read(microphonesProvider).value(), devices);
    QCOMPARE(platform->calls, QStringList{"microphones"});
  }

  void theDeviceReport_data() {
    QTest::addColumn<QString>("storedId");
    QTest::addColumn<bool>("keepsId");
    QTest::addColumn<std::optional<QString>>("model");
    QTest::newRow("known device, model") << "abcdefgh" << true << std::optional<QString>("Mac14,2");
    QTest::newRow("new device, no model") << "" << false << std::optional<QString>();
  }
  void theDeviceReport() {
    QFETCH(QString, storedId);
    QFETCH(bool, keepsId);
    QFETCH(std::optional<QString>, model);
    // An empty storedId means that the key is absent, not that an empty text is stored.
    auto preferences = Preferences::inMemory(
        storedId.isEmpty() ? QMap<QString, PreferenceValue>{}
                           : QMap<QString, PreferenceValue>{{deviceIdKey, storedId}});
    auto platform = std::make_shared<FakeAppPlatform>();
    platform->model = model;
    // The scope gets a plain pointer, so the preferences must outlive it; being declared first,
    // they are destroyed last.
    ProviderScope scope({preferencesProvider.overrideWithValue(preferences.get()),
                         appPlatformProvider.overrideWithValue(platform)});

    const auto report = tavisor::waitFor(awaitFuture(scope.future(deviceReportProvider)));
    QVERIFY(report.has_value());
    // Read back from the store after the report was made, so a new id must have been saved as well
    // as reported. A stored id is kept as it is, while a new one has 11 characters.
    const auto id = preferences->getString(deviceIdKey);
    QVERIFY(id.has_value());
    QCOMPARE(report->id(), *id);
    if (keepsId)
      QCOMPARE(*id, storedId);
    else
      QCOMPARE(id->size(), 11);
    QCOMPARE(report->platform(), QStringLiteral("macos"));
    QCOMPARE(report->model(), model);
    QCOMPARE(report->appVersion(), AppConfig::builtIn().version());

    // Made once: later reads neither ask the host again nor make another id.
    QCOMPARE(tavisor::waitFor(awaitFuture(scope.future(deviceReportProvider))), report);
    QCOMPARE(platform->calls, QStringList{"deviceModel"});
  }

  void microphonesNeedThePlatform() {
    ProviderScope scope;
    // The missing override shows up through the future: the exception leaves waitFor instead of
    // becoming an empty list.
    QVERIFY_THROWS_EXCEPTION(StateError,
                             tavisor::waitFor(awaitFuture(scope.future(microphonesProvider))));
  }
};

// Runs with a QCoreApplication only, so no display is needed.
QTEST_GUILESS_MAIN(AppProvidersTest)
#include "app_providers_test.moc"
