#include "app/main_engine.h"

#include "app/first_page.h"
#include "app/locale.h"
#include "app/preferences_provider.h"
#include "app/tavisor_app.h"
#include "core/logging.h"
#include "features/dictation/overlay_presenter.h"
#include "platform/crash/crash_reporting.h"
#include "platform/hotkey/hotkey_backend.h"
#include "platform/hotkey/hotkey_service.h"
#include "platform/overlay/native_overlay_presenter.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <engine/engine_entry.h>
#include <preferences/preferences.h>
#include <state/provider_scope.h>
#include <tavisor_hotkey/tavisor_hotkey.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QDir>
#include <QStandardPaths>
#include <QVBoxLayout>
#include <QWidget>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("main");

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

QCoro::Task<void> MainEngine::start() {
  QPointer<MainEngine> self(this);
  const AppConfig& config = environment_.config;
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

  applicationSupportPath_ = environment_.applicationSupportPath.isEmpty()
                                ? resolveApplicationSupportPath()
                                : environment_.applicationSupportPath;
  QDir().mkpath(applicationSupportPath_);

  co_await runWithCrashReporting(
      [self]() -> QCoro::Task<void> {
        if (self)
          co_await self->body();
      },
      crashOptionsFor(config));
}

QCoro::Task<void> MainEngine::body() {
  QPointer<MainEngine> self(this);
  // The plug-in clients speak on the main engine's messenger.
  TavisorHotkey::setDefaultMessenger(environment_.messenger);
  TavisorPastePlatform::setDefaultMessenger(environment_.messenger);
  overlayPresenter_ = std::make_unique<NativeOverlayPresenter>(environment_.messenger);

  std::vector<Override> overrides;
  overrides.push_back(preferencesProvider.overrideWithValue(preferences_.get()));
  overrides.push_back(hotkeyServiceProvider.overrideWithValue(std::make_shared<HotkeyService>(
      std::make_shared<TapHotkeyBackend>(TavisorHotkey::instance()))));
  overrides.push_back(overlayPresenterProvider.overrideWithValue(overlayPresenter_.get()));

  const QString first = co_await firstPage(*preferences_);
  if (!self)
    co_return;

  scope_ = std::make_unique<ProviderScope>(std::move(overrides));
  if (QWidget* view = environment_.view) {
    app_ = new TavisorApp(*scope_, first, view);
    auto* layout = view->layout() ? view->layout() : new QVBoxLayout(view);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(app_);
    if (QWidget* top = view->window())
      top->setWindowTitle(QStringLiteral("Tavisor"));
  }
  emit started();
}

int runMainEngine(const TavisorEngineContext& context) {
  if (!context.view || !context.messenger)
    return 2;
  fixLocale();
  StartupEnvironment environment;
  environment.messenger = context.messenger;
  environment.view = context.view;
  // The engine lives as long as its view.
  auto* engine = new MainEngine(std::move(environment));
  engine->setParent(context.view);
  unawaited(engine->start(), kTag);
  return 0;
}

}  // namespace tavisor
