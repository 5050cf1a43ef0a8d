#pragma once

#include <async/subscription.h>

#include "core/app_config.h"
#include "platform/app/app_platform.h"
#include "platform/app/microphone_capture.h"

#include <async/completer.h>
#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

struct TavisorEngineContext;
class QWidget;

namespace tavisor {

class NetworkWatch;

class AppPlatform;
class AuthService;
class BinaryMessenger;
class Preferences;
class SecureStore;
class SupabaseClient;
class TavisorBackend;
class UpdateService;
class ProviderScope;
class TavisorApp;

// What start-up needs from outside; tests give their own folders and configuration.
struct StartupEnvironment {
  AppConfig config = AppConfig::builtIn();
  BinaryMessenger* messenger = nullptr;
  QWidget* view = nullptr;
  // Empty: the platform's own locations.
  QString preferencesPath;
  QString applicationSupportPath;
  // Where the session is kept; null: the Keychain item.
  SecureStore* sessionStore = nullptr;
  // A session store the engine keeps alive (the start-up overrides' in-memory one).
  std::shared_ptr<SecureStore> ownedSessionStore;
  // What the desktop says of itself, as the host handed it over with the start; none: asked
  // of the host before the first page is built. Either way the page is drawn for this
  // desktop from its first frame.
  std::optional<DesktopFacts> desktopFacts;
  // The sound input; empty: QtMultimedia.
  AudioCaptureFactory captureFactory;
  // The window and tray controllers exist once per process; tests that start several engines
  // leave them out.
  bool desktopShell = true;
};

// The main engine: the stores, the provider scope and the root application object, in the
// order start-up creates them. Lives as long as the engine's view.
class NativeOverlayPresenter;

class MainEngine : public QObject {
  Q_OBJECT

 public:
  explicit MainEngine(StartupEnvironment environment);
  ~MainEngine() override;

  // Runs start-up to the first page.
  QCoro::Task<void> start();

  Preferences* preferences() const { return preferences_.get(); }
  ProviderScope* scope() const { return scope_.get(); }
  TavisorApp* app() const { return app_; }
  const QString& applicationSupportPath() const { return applicationSupportPath_; }

 signals:
  void started();

 private:
  QCoro::Task<void> body();
  QCoro::Task<void> forgetRefusedStoredSession();
  // Once the stored session is read: the kept account (when one was drawn) gives way to the
  // signed-in user, and a desktop without a keychain is known to the pages.
  QCoro::Task<void> settleKeptAccount(bool kept);
  // What the first page does not need, started once it is on screen: the read of the stored
  // session, the watch of the system's network and the tray icon.
  QCoro::Task<void> startLateServices();

  StartupEnvironment environment_;
  std::unique_ptr<Preferences> preferences_;
  // Makes the backend client and starts restoring its stored session, without waiting.
  void connect();
  // Settles once the stored session is restored (or could not be); none without a backend.
  std::optional<Future<void>> sessionRestored_;
  // Settles sessionRestored_; held until the restore starts after the first frame.
  std::optional<Completer<void>> pendingRestore_;

  std::shared_ptr<SecureStore> keychain_;
  std::shared_ptr<SupabaseClient> client_;
  std::shared_ptr<AuthService> authService_;
  std::function<bool()> keepsSession_;
  // One watch of the network for the whole program: the session refresh and the account's
  // settings both try again when it changes.
  std::shared_ptr<NetworkWatch> networkWatch_;
  std::shared_ptr<TavisorBackend> backend_;
  std::shared_ptr<AppPlatform> platform_;
  std::shared_ptr<UpdateService> updates_;
  std::unique_ptr<NativeOverlayPresenter> overlayPresenter_;
  std::unique_ptr<ProviderScope> scope_;
  // Clears this device when the server ends the session; ends before the scope.
  Subscription sessionEnd_;
  QPointer<TavisorApp> app_;
  QString applicationSupportPath_;
};

// The folder of the application's own files, created when missing.
QString resolveApplicationSupportPath();

// Failures of tasks nobody awaits are logged by type and reported to crash reporting.
void routeUnhandledFailures();

// The entry point's body: starts the main engine in the given view.
int runMainEngine(const TavisorEngineContext& context);

}  // namespace tavisor
