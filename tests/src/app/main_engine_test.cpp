#include "app/main_engine.h"
#include <crash/envelope_sink.h>
#include <peers/backend/backend_peer.h>
#include "app/first_page.h"
#include "app/tavisor_app.h"
#include "core/backend/backend_provider.h"
#include "core/dictation/overlay_presenter.h"
#include "core/preferences_provider.h"
#include "features/auth/auth_fixture.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/auth/secure_session_storage.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_store.h"
#include "platform/app/desktop_app_platform.h"
#include "platform/crash/crash_reporting.h"
#include "platform/overlay/native_overlay_presenter.h"
#include "support/log_capture.h"

#include <async/unawaited.h>
#include <qcoro/qcorotimer.h>

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <preferences/preferences.h>
#include <router/router.h>
#include <state/provider_scope.h>

#include <QTemporaryDir>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

using Values = QMap<QString, PreferenceValue>;

const QString kDone = QStringLiteral("onboarding.done");
const QString kIntroduced = QStringLiteral("onboarding.autopilotIntroduced");
const QString kStep = QStringLiteral("onboarding.step");

QCoro::Task<void> failingCheck() {
  co_await QCoro::sleepFor(1ms);
  throw SocketException(QStringLiteral("unreachable"));
}

// Start-up without a backend, in a folder of its own, on the test's end of the channels.
StartupEnvironment offlineEnvironment(const QTemporaryDir& dir, MessengerPair& pair,
                                      QWidget& view) {
  StartupEnvironment environment;
  environment.config = AppConfig(QString(), QString(), QString(), QStringLiteral("prod"));
  environment.messenger = pair.second();
  environment.view = &view;
  environment.preferencesPath = dir.filePath(QStringLiteral("preferences.json"));
  environment.applicationSupportPath = dir.filePath(QStringLiteral("support"));
  environment.desktopShell = false;
  return environment;
}

// The session's keychain item behind a keychain that takes `delay` to answer each read, or,
// without one, never answers (a locked keyring waiting on its unlock prompt, a hung daemon).
class SlowSessionStore : public testing::SessionTestStore {
 public:
  SlowSessionStore(QString session, std::optional<std::chrono::milliseconds> delay)
      : SessionTestStore(std::move(session)), delay_(delay) {}

  QCoro::Task<std::optional<QString>> read() override {
    if (!delay_) {
      // Fails as abandoned only once the store is gone, with nothing of it touched.
      co_await hang_.future();
    }
    if (*delay_ < std::chrono::milliseconds::zero()) {
      co_await hang_.future();  // until answer()
    } else {
      co_await QCoro::sleepFor(*delay_);
    }
    co_return co_await SessionTestStore::read();
  }
  // Lets a store made with a negative delay answer now.
  void answer() { hang_.complete(); }

 private:
  std::optional<std::chrono::milliseconds> delay_;
  Completer<void> hang_;
};

// What the setup guide's account step shows whenever the main view paints: "out" while it
// offers to sign in, "in" once it says who is signed in; a look is listed when it changes.
class AccountLooks : public QObject {
 public:
  explicit AccountLooks(QWidget* view) : view_(view) { qApp->installEventFilter(this); }
  ~AccountLooks() override { qApp->removeEventFilter(this); }

  QStringList looks;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && watched->isWidgetType() &&
        view_->isAncestorOf(static_cast<QWidget*>(watched))) {
      QString look;
      if (auto* step = view_->findChild<QWidget*>(QStringLiteral("accountStep"))) {
        auto* signIn = step->findChild<QWidget*>(QStringLiteral("signIn"));
        auto* signedIn = step->findChild<QWidget*>(QStringLiteral("signedIn"));
        if (signIn && signIn->isVisibleTo(view_))
          look = QStringLiteral("out");
        else if (signedIn && signedIn->isVisibleTo(view_))
          look = QStringLiteral("in");
      }
      if (!look.isEmpty() && (looks.isEmpty() || looks.last() != look))
        looks << look;
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  QWidget* view_;
};

}  // namespace

class MainEngineTest : public QObject {
  Q_OBJECT

 private slots:
  // First: the crash hook is process-wide and stays set once crash reporting has started.
  void aBackendThatFailsToStartIsOnlyPrintedAndStartUpGoesOn() {
    QVERIFY(!hasCrashHook());
    QTemporaryDir dir;
    MessengerPair pair;
    QWidget view;
    // Each error line with whether crash reporting would have seen it.
    QList<QPair<QString, bool>> errors;
    const LogSink previous = setLogSink([&](LogLevel level, const QString& line) {
      if (level == LogLevel::error)
        errors.append({line, hasCrashHook()});
    });
    StartupEnvironment environment;
    environment.config = AppConfig(QStringLiteral("not a url"), QStringLiteral("key"), QString(),
                                   QStringLiteral("prod"));
    environment.messenger = pair.second();
    environment.view = &view;
    environment.preferencesPath = dir.filePath(QStringLiteral("preferences.json"));
    environment.applicationSupportPath = dir.filePath(QStringLiteral("support"));
    environment.desktopShell = false;
    MainEngine engine(environment);
    tavisor::waitFor(engine.start(), 10s);
    setLogSink(previous);
    QCOMPARE(errors.size(), 1);
    QCOMPARE(errors[0].first,
             QStringLiteral("ERROR [main] could not start Supabase: ArgumentError"));
    QVERIFY(!errors[0].second);
    QVERIFY(engine.app());
    QVERIFY(!engine.scope()->read(authServiceProvider));
    QVERIFY(!engine.scope()->read(backendProvider));
  }

  void firstPage_data() {
    QTest::addColumn<Values>("stored");
    QTest::addColumn<QString>("page");
    QTest::addColumn<QVariant>("stepAfter");
    QTest::newRow("guide done, Autopilot introduced")
        << Values{{kDone, true}, {kIntroduced, true}, {kStep, QStringLiteral("mic")}} << "/home"
        << QVariant(QStringLiteral("mic"));
    QTest::newRow("guide done, Autopilot not introduced")
        << Values{{kDone, true}} << "/welcome" << QVariant(QStringLiteral("autopilot"));
    QTest::newRow("guide not done keeps the step")
        << Values{{kStep, QStringLiteral("accessibility")}} << "/welcome"
        << QVariant(QStringLiteral("accessibility"));
    QTest::newRow("nothing stored writes nothing") << Values{} << "/welcome" << QVariant();
    QTest::newRow("done stored as text is not done")
        << Values{{kDone, QStringLiteral("true")}, {kIntroduced, true}} << "/welcome" << QVariant();
  }
  void firstPage() {
    QFETCH(Values, stored);
    QFETCH(QString, page);
    QFETCH(QVariant, stepAfter);
    auto preferences = Preferences::inMemory(stored);
    QCOMPARE(tavisor::waitFor(tavisor::firstPage(*preferences), 5s), page);
    const auto step = preferences->getString(kStep);
    QCOMPARE(step.has_value(), stepAfter.isValid());
    if (step)
      QCOMPARE(*step, stepAfter.toString());
  }

  void startsWithoutBackendAndShowsTheGuide() {
    QTemporaryDir dir;
    MessengerPair pair;
    QWidget view;
    testing::LogCapture log;
    MainEngine engine(offlineEnvironment(dir, pair, view));
    tavisor::waitFor(engine.start(), 10s);

    QVERIFY(log.contains(QStringLiteral(
        "WARN  [main] no Supabase config, running in scaffold mode. Missing: SUPABASE_URL, "
        "SUPABASE_PUBLISHABLE_KEY")));
    QVERIFY(log.contains(QStringLiteral(
        "INFO  [main] starting AppConfig(flavor: prod, backend: no, crash reporting: no)")));
    QVERIFY(engine.app());
    QCOMPARE(engine.app()->router().location(), QStringLiteral("/welcome"));
    QTRY_VERIFY(view.findChild<QWidget*>(QStringLiteral("OnboardingPage")));
    QCOMPARE(engine.scope()->read(preferencesProvider), engine.preferences());
    QVERIFY(QFileInfo(engine.applicationSupportPath()).isDir());
    const auto store =
        std::dynamic_pointer_cast<FileHistoryStore>(engine.scope()->read(historyStoreProvider));
    QVERIFY(store);
    QCOMPARE(store->path(), dir.filePath(QStringLiteral("support/history.json")));
  }

  // The overlay engine reads no providers: the name the desktop gives fn reaches it with the
  // states the presenter sends.
  void theOverlayHearsTheDesktopsNameForFn() {
    QTemporaryDir dir;
    MessengerPair pair;
    QWidget view;
    MethodChannel services(pair.first(), DesktopAppPlatform::channelName);
    services.setMethodCallHandler([](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("desktopFacts"))
        return MethodResponse::success(DesktopFacts{QStringLiteral("Right Ctrl"),
                                                    QStringLiteral("Debian GNU/Linux"),
                                                    QStringLiteral("12"), false}
                                           .toCbor());
      return MethodResponse::success();
    });
    QList<QCborMap> states;
    MethodChannel overlay(pair.first(), QString::fromLatin1(kOverlayChannel));
    overlay.setMethodCallHandler([&states](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("state"))
        states << call.arguments.toMap();
      return MethodResponse::success();
    });
    MainEngine engine(offlineEnvironment(dir, pair, view));
    tavisor::waitFor(engine.start(), 10s);
    auto* presenter =
        dynamic_cast<NativeOverlayPresenter*>(engine.scope()->read(overlayPresenterProvider));
    QVERIFY(presenter);
    QTRY_COMPARE(presenter->fnKey(), QStringLiteral("Right Ctrl"));
    presenter->update(OverlayViewState());
    QTRY_COMPARE(states.size(), 1);
    QCOMPARE(states.last().value(QStringLiteral("fnKey")),
             QCborValue(QStringLiteral("Right Ctrl")));
  }

  // The first page is drawn for this desktop from its first frame: the desktop's facts are
  // there when the page is built, whether the host handed them over with the start or the
  // engine had to ask for them.
  void theDesktopFactsAreKnownWhenThePageIsBuilt_data() {
    QTest::addColumn<bool>("handedOver");
    QTest::newRow("handed over with the start") << true;
    QTest::newRow("asked of the host") << false;
  }
  void theDesktopFactsAreKnownWhenThePageIsBuilt() {
    QFETCH(bool, handedOver);
    const DesktopFacts desktop{QStringLiteral("Right Ctrl"), QStringLiteral("Debian GNU/Linux"),
                               QStringLiteral("12"), false};
    QTemporaryDir dir;
    MessengerPair pair;
    QWidget view;
    int asked = 0;
    MethodChannel services(pair.first(), DesktopAppPlatform::channelName);
    services.setMethodCallHandler([&](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("desktopFacts")) {
        ++asked;
        return MethodResponse::success(desktop.toCbor());
      }
      return MethodResponse::success();
    });
    StartupEnvironment environment = offlineEnvironment(dir, pair, view);
    if (handedOver)
      environment.desktopFacts = desktop;
    MainEngine engine(environment);
    tavisor::waitFor(engine.start(), 10s);
    QVERIFY(engine.app());
    const AsyncValue<DesktopFacts> facts = engine.scope()->read(desktopFactsProvider);
    QVERIFY(facts.hasValue());
    QCOMPARE(facts.value(), desktop);
    QCOMPARE(asked, handedOver ? 0 : 1);
  }

  void aFinishedGuideOpensHomeInsideTheDashboard() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("preferences.json"));
    {
      auto preferences = tavisor::waitFor(Preferences::open(path), 5s);
      tavisor::waitFor(preferences->setBool(kDone, true), 5s);
      tavisor::waitFor(preferences->setBool(kIntroduced, true), 5s);
    }
    MessengerPair pair;
    QWidget view;
    StartupEnvironment environment;
    environment.messenger = pair.second();
    environment.view = &view;
    environment.preferencesPath = path;
    environment.applicationSupportPath = dir.filePath(QStringLiteral("support"));
    environment.config = AppConfig(QString(), QString(), QString(), QStringLiteral("prod"));
    environment.desktopShell = false;
    MainEngine engine(environment);
    tavisor::waitFor(engine.start(), 10s);
    QTRY_VERIFY(view.findChild<QWidget*>(QStringLiteral("HomePage")));
    QVERIFY(view.findChild<QWidget*>(QStringLiteral("DashboardShell")));
    engine.app()->router().go(QStringLiteral("/history"));
    QTRY_VERIFY(view.findChild<QWidget*>(QStringLiteral("HistoryPage")));
  }

  // The page never waits for the keychain: it is drawn at once from what the preferences keep
  // in the clear (the account whose session is stored) and the keychain's answer confirms
  // it, however late it comes, or never, without the other look shown in between. Only
  // where the preferences name no account (a session kept before they did) does the
  // signed-out look come first, until the keychain answers.
  void thePageNeverWaitsForTheKeychain_data() {
    QTest::addColumn<int>("answerMs");  // -1: never
    QTest::addColumn<bool>("named");
    QTest::addColumn<QStringList>("looks");
    const QStringList in{QStringLiteral("in")};
    QTest::newRow("named, answers soon") << 50 << true << in;
    QTest::newRow("named, answers late") << 600 << true << in;
    QTest::newRow("named, never answers") << -1 << true << in;
    QTest::newRow("not named, answers late") << 600 << false << QStringList{"out", "in"};
  }
  void thePageNeverWaitsForTheKeychain() {
    QFETCH(int, answerMs);
    QFETCH(bool, named);
    QFETCH(QStringList, looks);
    BackendPeer peer;
    QVERIFY(peer.listen());
    const QString userId = peer.createUser(QStringLiteral("ann@example.com"));
    SlowSessionStore store(
        QString::fromStdString(peer.createSession(userId).dump()),
        answerMs == -1 ? std::nullopt : std::optional(std::chrono::milliseconds(answerMs)));
    QTemporaryDir dir;
    if (named) {
      auto preferences =
          tavisor::waitFor(Preferences::open(dir.filePath(QStringLiteral("preferences.json"))), 5s);
      QVERIFY(tavisor::waitFor(preferences->setString(SecureSessionStorage::keptAccountKey,
                                                      QStringLiteral("ann@example.com")),
                               5s));
    }
    MessengerPair pair;
    MethodChannel services(pair.first(), DesktopAppPlatform::channelName);
    services.setMethodCallHandler([](MethodCall call) -> MethodResponse {
      if (call.method == QStringLiteral("desktopFacts"))
        return MethodResponse::success(DesktopFacts::mac().toCbor());
      return MethodResponse::success();
    });
    QWidget view;
    view.resize(1080, 720);
    view.show();
    AccountLooks shown(&view);
    StartupEnvironment environment = offlineEnvironment(dir, pair, view);
    environment.config =
        AppConfig(peer.url().toString(), peer.publishableKey(), QString(), QStringLiteral("prod"));
    environment.sessionStore = &store;
    MainEngine engine(environment);
    // Start-up ends with the first page, whatever the keychain does.
    tavisor::waitFor(engine.start(), testing::scaled(5s));
    QVERIFY(engine.app());
    if (answerMs == -2) {
      QTRY_COMPARE(shown.looks, QStringList{QStringLiteral("out")});
      store.answer();
    }
    QTRY_COMPARE_WITH_TIMEOUT(shown.looks, looks, 10000);
    if (answerMs >= 0) {
      // Confirmed by the keychain: the signed-in user, and no other look after.
      QTRY_VERIFY_WITH_TIMEOUT(signedInUser(engine.scope()->read(currentUserProvider)).has_value(),
                               10000);
    }
    view.repaint();
    QCOMPARE(shown.looks, looks);
  }

  // A stored session that the server refuses at start, answered by the keychain only after
  // the page is up, clears what this device kept of its user as a sign-out does.
  void aStoredSessionRefusedAfterThePageIsUpClearsThisDevice() {
    BackendPeer peer;
    QVERIFY(peer.listen());
    const QString userId = peer.createUser(QStringLiteral("ann@example.com"));
    nlohmann::ordered_json session = peer.createSession(userId);
    // Expired, so that the start must refresh it, and the server has ended it meanwhile.
    session["expires_at"] = QDateTime::currentSecsSinceEpoch() - 60;
    peer.revokeSessions(userId);
    SlowSessionStore store(QString::fromStdString(session.dump()), std::chrono::milliseconds(300));
    QTemporaryDir dir;
    const QString history = dir.filePath(QStringLiteral("support/history.json"));
    tavisor::waitFor(FileHistoryStore(history).save(
                         {HistoryEntry(QDateTime::currentDateTimeUtc(), QStringLiteral("Hi"))}),
                     5s);
    {
      auto preferences =
          tavisor::waitFor(Preferences::open(dir.filePath(QStringLiteral("preferences.json"))), 5s);
      tavisor::waitFor(preferences->setString(QStringLiteral("history.owner"), userId), 5s);
    }
    QVERIFY(QFile::exists(history));
    MessengerPair pair;
    QWidget view;
    StartupEnvironment environment = offlineEnvironment(dir, pair, view);
    environment.config =
        AppConfig(peer.url().toString(), peer.publishableKey(), QString(), QStringLiteral("prod"));
    environment.sessionStore = &store;
    testing::LogCapture quiet;
    MainEngine engine(environment);
    tavisor::waitFor(engine.start(), 5s);
    QVERIFY(engine.scope());
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(history), 5000);
  }

  void bugReportsCarryTheBuiltInVersion() {
    BackendPeer peer;
    QVERIFY(peer.listen());
    const QString userId = peer.createUser(QStringLiteral("ann@example.com"));
    testing::SessionTestStore store(QString::fromStdString(peer.createSession(userId).dump()));
    QTemporaryDir dir;
    MessengerPair pair;
    QWidget view;
    StartupEnvironment environment;
    environment.config = AppConfig(peer.url().toString(), peer.publishableKey(), QString(),
                                   QStringLiteral("prod"), QString(), QStringLiteral("4.5.6"));
    environment.messenger = pair.second();
    environment.view = &view;
    environment.preferencesPath = dir.filePath(QStringLiteral("preferences.json"));
    environment.applicationSupportPath = dir.filePath(QStringLiteral("support"));
    environment.sessionStore = &store;
    environment.desktopShell = false;
    MainEngine engine(environment);
    tavisor::waitFor(engine.start(), 10s);
    const auto backend = engine.scope()->read(backendProvider);
    QVERIFY(backend);
    // The stored session is read once the page is up.
    QTRY_VERIFY_WITH_TIMEOUT(signedInUser(engine.scope()->read(currentUserProvider)).has_value(),
                             10000);
    tavisor::waitFor(
        backend->reportBug(QStringLiteral("Crash"), QStringLiteral("It broke"), std::nullopt), 5s);
    const auto reports = peer.journalFor(QStringLiteral("/functions/v1/bug-report"));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].json()["app_version"], "4.5.6");
  }

  // Last: crash reporting stays on for the rest of the process.
  void failuresOfUnawaitedTasksReachCrashReporting() {
    testing::EnvelopeSink sink;
    testing::LogCapture log;
    routeUnhandledFailures();
    const AppConfig config(QString(), QString(), sink.dsn(), QStringLiteral("prod"));
    tavisor::waitFor(
        runWithCrashReporting([]() -> QCoro::Task<void> { co_return; }, crashOptionsFor(config)),
        5s);
    unawaited(failingCheck(), QStringLiteral("updates"));
    const QString line = QStringLiteral("ERROR [updates] unawaited task failed: SocketException");
    QTRY_VERIFY(log.contains(line));
    QTRY_VERIFY(sink.exceptionValues().contains(line));
    // The client has had its answer: no request is left in flight past the sink.
    QTRY_COMPARE(crashClient()->pendingCount(), 0);
    setUnawaitedFailureHandler({});
  }
};

QTEST_MAIN(MainEngineTest)
#include "main_engine_test.moc"
