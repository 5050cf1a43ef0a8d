#include "app/main_engine.h"

#include "app/first_frame.h"
#include "app/first_page.h"
#include "app/locale.h"
#include "app/startup_overrides.h"
#include "app/tavisor_app.h"
#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/dictation/overlay_presenter.h"
#include "core/logging.h"
#include "core/network/network_watch.h"
#include "core/preferences_provider.h"
#include "features/pages/personalization/personalization_card.h"
#include "features/screens/settings/settings_dialog.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/auth/backend_connection.h"
#include "features/state/auth/secure_session_storage.h"
#include "features/state/autopilot/autopilot_host.h"
#include "features/state/dashboard/sign_out.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/shortcut_lines.h"
#include "features/state/history/history_store.h"
#include "platform/app/desktop_app_platform.h"
#include "platform/crash/crash_reporting.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/hotkey/hotkey_backend.h"
#include "platform/hotkey/hotkey_service.h"
#include "platform/overlay/native_overlay_presenter.h"
#include "platform/tray/tray_controller.h"
#include "platform/tray/tray_status_provider.h"
#include "platform/updates/update_service.h"
#include "platform/window/window_controller.h"

#include <async/failure.h>
#include <async/timeout.h>
#include <async/unawaited.h>
#include <engine/engine_entry.h>
#include <preferences/preferences.h>
#include <state/consumer.h>
#include <state/provider_scope.h>
#include <tavisor_hotkey/tavisor_hotkey.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QApplication>
#include <QCborValue>
#include <QCoreApplication>
#include <QDir>
#include <QEvent>
#include <QStandardPaths>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("main");
constexpr std::chrono::milliseconds kDesktopFactsWaitLimit{1000};

// A session refresh waiting out the network is tried again as soon as the network changes.
void followNetworkChanges(QObject* owner, NetworkWatch* watch,
                          const std::shared_ptr<SupabaseClient>& client) {
  std::weak_ptr<SupabaseClient> weak = client;
  QObject::connect(watch, &NetworkWatch::changed, owner, [weak] {
    if (auto alive = weak.lock())
      alive->auth().networkChanged();
  });
}

// Restores the client's stored session and then settles `done`, whatever came of it. The
// keychain it reads is held until then: the program may quit while the keychain is asked.
QCoro::Task<void> restoreSession(std::shared_ptr<SupabaseClient> client,
                                 std::shared_ptr<SecureStore> keychain, Completer<void> done) {
  try {
    co_await client->auth().initialize();
  } catch (...) {
    logWarn(kTag, QStringLiteral("could not restore the session: ") +
                      typeNameOf(std::current_exception()));
  }
  done.complete();
}

QCoro::Task<void> settled(Future<void> future) {
  co_await future;
}

}  // namespace

QString resolveApplicationSupportPath() {
  const QString path = QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation))
                           .filePath(QStringLiteral("io.pemro.tavisor"));
  QDir().mkpath(path);
  return path;
}

MainEngine::MainEngine(StartupEnvironment environment) : environment_(std::move(environment)) {}

MainEngine::~MainEngine() {
  // The root object goes before the scope whose state it reads.
  delete app_.data();
}

void routeUnhandledFailures() {
  // An error line reaches crash reporting once it runs, and the log sink at once.
  setUnawaitedFailureHandler([](const QString& tag, std::exception_ptr error) {
    logError(tag, QStringLiteral("unawaited task failed: ") + typeNameOf(error));
  });
}

QCoro::Task<void> MainEngine::start() {
  QPointer<MainEngine> self(this);
  const AppConfig& config = environment_.config;
  // The backend's bug reports and the update check read the version from here.
  if (!config.version().isEmpty())
    QCoreApplication::setApplicationVersion(config.version());
  logInfo(kTag, QStringLiteral("starting ") + config.toString());
  if (!config.hasBackend()) {
    logWarn(kTag, QStringLiteral("no Supabase config, running in scaffold mode. Missing: ") +
                      config.missingBackendSettings().join(QStringLiteral(", ")));
  }

  // (gcc 12 miscompiles co_await inside a conditional expression.)
  const QString preferencesPath = environment_.preferencesPath.isEmpty()
                                      ? Preferences::defaultPath()
                                      : environment_.preferencesPath;
  auto preferences = co_await Preferences::open(preferencesPath);
  if (!self)
    co_return;
  preferences_ = std::move(preferences);

  DesktopAppPlatform::Options platformOptions;
  platformOptions.captureFactory = environment_.captureFactory;
  platformOptions.window.showWindow = [] {
    if (auto* window = WindowController::instance())
      unawaited(window->showWindow(), QStringLiteral("window"));
  };
  QPointer<QWidget> view(environment_.view);
  platformOptions.window.isVisible = [view] { return view && view->window()->isVisible(); };
  platformOptions.window.isFocused = [view] { return view && view->window()->isActiveWindow(); };
  TavisorHotkey::setDefaultMessenger(environment_.messenger);
  TavisorPastePlatform::setDefaultMessenger(environment_.messenger);
  MacAutopilotHost::setDefaultMessenger(environment_.messenger);
  platform_ =
      std::make_shared<DesktopAppPlatform>(environment_.messenger, std::move(platformOptions));

  updates_ = updateServiceFor(config);
  unawaited(updates_->start(), QStringLiteral("updates"));

  applicationSupportPath_ = environment_.applicationSupportPath.isEmpty()
                                ? resolveApplicationSupportPath()
                                : environment_.applicationSupportPath;
  QDir().mkpath(applicationSupportPath_);

  // The stored session is read once the first page is up: the window never waits for the
  // keychain.
  connect();
  // The bundled fonts wait for the font database, which fills on a thread of the host's
  // while the stores open; nothing draws text before this.
  installUiFonts();

  if (preferences_->getBool(QStringLiteral("settings.showInDock")).value_or(false)) {
    try {
      co_await platform_->setShowInDock(true);
    } catch (...) {
      logWarn(kTag, QStringLiteral("could not keep the Dock icon: ") +
                        typeNameOf(std::current_exception()));
    }
    if (!self)
      co_return;
  }

  if (environment_.desktopShell && environment_.view) {
    auto& window = WindowController::install(environment_.view->window());
    co_await window.initialize();
    if (!self)
      co_return;
  }

  co_await runWithCrashReporting(
      [self]() -> QCoro::Task<void> {
        if (self)
          co_await self->body();
      },
      crashOptionsFor(config));
}

void MainEngine::connect() {
  const AppConfig& config = environment_.config;
  if (!config.hasBackend())
    return;
  SecureStore* store = environment_.sessionStore;
  if (!store) {
    keychain_ = makeSessionKeychainStore();
    store = keychain_.get();
  }
  try {
    BackendConnection connection = openBackend(config, store, {}, preferences_.get());
    client_ = connection.client;
    authService_ = connection.authService;
    keepsSession_ = connection.keepsSession;
    if (client_) {
      backend_ = std::make_shared<SupabaseBackend>(client_.get());
      if (!networkWatch_)
        networkWatch_ = std::make_shared<NetworkWatch>();
      followNetworkChanges(this, networkWatch_.get(), client_);
    }
  } catch (...) {
    // Crash reporting has not started yet: this line is only printed.
    logError(kTag,
             QStringLiteral("could not start Supabase: ") + typeNameOf(std::current_exception()));
  }
  if (client_) {
    // Read once the first page is up: the page does not wait for the keychain, and its
    // work (the bus, the secret service, their threads) does not slow the first frame.
    Completer<void> restored;
    sessionRestored_ = restored.future();
    pendingRestore_ = restored;
  }
}

QCoro::Task<void> MainEngine::forgetRefusedStoredSession() {
  // The stored session may be refused by the server before anyone was signed in here, and
  // perhaps only after the page is up: this device is then cleared as at a sign-out.
  QPointer<MainEngine> self(this);
  try {
    co_await settled(*sessionRestored_);
  } catch (const AbandonedException&) {
    co_return;
  }
  if (!self || !scope_ || !client_ || !client_->auth().storedSessionRefused())
    co_return;
  co_await forgetAccountHere(*scope_);
}

QCoro::Task<void> MainEngine::settleKeptAccount(bool kept) {
  // Once the keychain has answered, the signed-in user (or none) speaks for the account.
  QPointer<MainEngine> self(this);
  try {
    co_await settled(*sessionRestored_);
  } catch (const AbandonedException&) {
    co_return;
  }
  if (!self || !scope_)
    co_return;
  if (kept)
    scope_->notifier(keptAccountProvider).settle();
  // The read at start is the first to learn that no keychain is there.
  if (keepsSession_ && !keepsSession_())
    scope_->notifier(sessionKeptProvider).notKept();
}

QCoro::Task<void> MainEngine::body() {
  QPointer<MainEngine> self(this);
  overlayPresenter_ = std::make_unique<NativeOverlayPresenter>(environment_.messenger);

  std::vector<Override> overrides;
  overrides.push_back(preferencesProvider.overrideWithValue(preferences_.get()));
  overrides.push_back(appPlatformProvider.overrideWithValue(platform_));
  overrides.push_back(updateServiceProvider.overrideWithValue(updates_));
  overrides.push_back(historyStoreProvider.overrideWithValue(std::make_shared<FileHistoryStore>(
      applicationSupportPath_ + QStringLiteral("/history.json"))));
  overrides.push_back(authServiceProvider.overrideWithValue(authService_));
  overrides.push_back(backendProvider.overrideWithValue(backend_));
  if (!networkWatch_)
    networkWatch_ = std::make_shared<NetworkWatch>();
  overrides.push_back(networkWatchProvider.overrideWithValue(networkWatch_));
  overrides.push_back(hotkeyServiceProvider.overrideWithValue(std::make_shared<HotkeyService>(
      std::make_shared<TapHotkeyBackend>(TavisorHotkey::instance()))));
  overrides.push_back(overlayPresenterProvider.overrideWithValue(overlayPresenter_.get()));
  if (environment_.desktopShell && environment_.view) {
    overrides.push_back(trayStatusProvider.overrideWithValue([](const QString& status) {
      if (auto* tray = TrayController::instance())
        unawaited(tray->setStatus(status), QStringLiteral("tray"));
    }));
  }

  // "View report" on the home page opens the settings dialog on what personalization learned;
  // the opener reaches the scope it lives in once that exists.
  auto openerScope = std::make_shared<ProviderScope*>(nullptr);
  overrides.push_back(
      reportOpenerProvider.overrideWithValue(ReportOpener([openerScope](QWidget* context) {
        if (*openerScope)
          unawaited(showSettingsDialog(context, **openerScope, SettingsSection::personalization),
                    QStringLiteral("settings"));
      })));

  const QString first = co_await firstPage(*preferences_);
  if (!self)
    co_return;
  if (!environment_.desktopFacts) {
    // A host that did not hand them over is asked once; one that does not answer soon
    // leaves them to load as the page reads them.
    try {
      environment_.desktopFacts =
          co_await withTimeout(platform_->desktopFacts(), kDesktopFactsWaitLimit);
    } catch (const TimeoutException&) {
      logWarn(kTag, QStringLiteral("the desktop facts are late"));
    } catch (const AbandonedException&) {
      co_return;
    }
    if (!self)
      co_return;
  }
  if (environment_.desktopFacts)
    overrides.push_back(desktopFactsProvider.overrideWithValue(*environment_.desktopFacts));
  // The page never waits for the keychain: while the stored session is read it is drawn
  // with the account the preferences say is kept, and the keychain's answer confirms it.
  std::optional<QString> kept;
  if (sessionRestored_ && !sessionRestored_->isReady())
    kept = preferences_->getString(SecureSessionStorage::keptAccountKey);
  overrides.push_back(keptAccountProvider.overrideWith(
      [kept] { return std::make_unique<KeptAccountNotifier>(kept); }));

  scope_ = std::make_unique<ProviderScope>(std::move(overrides));
  *openerScope = scope_.get();
  sessionEnd_ = forgetAccountWhenSessionEnds(*scope_);
  if (sessionRestored_) {
    unawaited(forgetRefusedStoredSession(), kTag);
    unawaited(settleKeptAccount(kept.has_value()), kTag);
  }
  // The overlay engine reads no providers: the desktop's name for fn goes with every state.
  auto* desktop = new Consumer(this, *scope_, {});
  desktop->listen(
      desktopFactsProvider,
      [presenter = overlayPresenter_.get()](const AsyncValue<DesktopFacts>& facts) {
        if (facts.hasValue())
          presenter->setFnKey(fnCaption(facts.value()));
      },
      true);
  if (QWidget* view = environment_.view) {
    app_ = new TavisorApp(*scope_, first, view);
    auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app_);
    if (QWidget* top = view->window())
      top->setWindowTitle(QStringLiteral("Tavisor"));
  }
  afterFirstFrame(environment_.view, this, [self] {
    if (self)
      unawaited(self->startLateServices(), kTag);
  });
  emit started();
}

QCoro::Task<void> MainEngine::startLateServices() {
  QPointer<MainEngine> self(this);
  if (pendingRestore_) {
    unawaited(restoreSession(client_, keychain_, *pendingRestore_), kTag);
    pendingRestore_.reset();
  }
  if (networkWatch_)
    followSystemNetwork(*networkWatch_);
  if (environment_.desktopShell && environment_.view && WindowController::instance() &&
      !TrayController::instance()) {
    auto& tray = TrayController::install(*WindowController::instance());
    co_await tray.initialize();
    if (!self)
      co_return;
  }
}

int runMainEngine(const TavisorEngineContext& context) {
  if (!context.view || !context.messenger)
    return 2;
  fixLocale();
  routeUnhandledFailures();
  StartupEnvironment environment;
  environment.messenger = context.messenger;
  environment.view = context.view;
  const QByteArray overrides = context.startupOverrides ? QByteArray(context.startupOverrides)
                                                        : qgetenv(kStartupOverridesVariable);
  if (!overrides.isEmpty())
    applyStartupOverrides(environment, overrides);
  if (context.desktopFacts && context.desktopFactsSize > 0) {
    const QByteArray cbor(context.desktopFacts, context.desktopFactsSize);
    environment.desktopFacts = DesktopFacts::fromCbor(QCborValue::fromCbor(cbor));
    if (!environment.desktopFacts)
      logWarn(kTag, QStringLiteral("the desktop facts handed over are malformed"));
  }
  // The engine lives as long as its view.
  auto* engine = new MainEngine(std::move(environment));
  engine->setParent(context.view);
  unawaited(engine->start(), kTag);
  return 0;
}

}  // namespace tavisor
