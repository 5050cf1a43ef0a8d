#include "app/tavisor_app.h"

#include "app/app_router.h"
#include "core/logging.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/dictation_controller.h"
#include "features/state/dictionary/vocabulary.h"
#include "platform/crash/crash_reporting.h"
#include "platform/ui/appearance_portal.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <state/consumer.h>

#include <router/router_view.h>
#include <state/provider_scope.h>

#include <QVBoxLayout>

namespace tavisor {

TavisorApp::TavisorApp(ProviderScope& scope, const QString& firstRoute, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      router_(buildRouter(scope, firstRoute)),
      theme_(buildTheme(Brightness::light)) {
  setObjectName(QStringLiteral("TavisorApp"));
  view_ = new RouterView(router_.get(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setAutoFillBackground(true);

  // The dictation controller binds the shortcuts as it is made, so they work from launch.
  try {
    scope_.read(dictationControllerProvider);
  } catch (...) {
    logError(QStringLiteral("main"),
             QStringLiteral("could not start dictation: ") + typeNameOf(std::current_exception()));
  }

  // The dictionary is loaded, and its queued changes replayed, from the start on and for
  // as long as the root lives.
  scope_.listen(this, vocabularyProvider, [](const AsyncValue<QList<VocabularyTerm>>&) {});

  // The crash user follows the signed-in user; while the user is loading or failed, the
  // last known one counts.
  scope_.listen(
      this, currentUserProvider,
      [](const AsyncValue<std::optional<AuthUser>>& value) {
        if (!value.hasValue())
          return;
        const auto& user = value.value();
        unawaited(setCrashUser(user ? std::optional<QString>(user->id) : std::nullopt),
                  QStringLiteral("crash"));
      },
      true);

  portal_ = new AppearancePortal(this);
  connect(portal_, &AppearancePortal::changed, this, [this] { followThemeMode(); });
  themeChange_.setDuration(kThemeChangeMs);
  themeChange_.setEasingCurve(QEasingCurve::Linear);
  themeChange_.setStartValue(0.0);
  themeChange_.setEndValue(1.0);
  connect(&themeChange_, &QVariantAnimation::valueChanged, this,
          [this](const QVariant& t) { showColors(from_.lerp(theme_.colors, t.toDouble())); });

  // The appearance setting, and the desktop's own while it is followed, restyle at once.
  auto* consumer = new Consumer(this, scope_, [this] { followThemeMode(); });
  themeConsumer_ = consumer;
  followThemeMode();
}

void TavisorApp::followThemeMode() {
  const ThemeMode mode = themeConsumer_->watch(themeModeProvider);
  const Brightness brightness = mode == ThemeMode::light  ? Brightness::light
                                : mode == ThemeMode::dark ? Brightness::dark
                                                          : systemBrightness(portal_->scheme());
  applyTheme(brightness);
}

TavisorApp::~TavisorApp() {
  // The pages go before the router they were built for.
  delete view_;
  view_ = nullptr;
}

void TavisorApp::applyTheme(Brightness brightness) {
  const bool first = !themed_;
  if (!first && brightness == theme_.brightness)
    return;
  themed_ = true;
  theme_ = buildTheme(brightness);
  themeChange_.stop();
  if (first) {
    showColors(theme_.colors);
    return;
  }
  from_ = shown_;
  themeChange_.start();
}

void TavisorApp::showColors(const TavisorPalette& colors) {
  shown_ = colors;
  const QPalette palette = widgetPalette(colors);
  QWidget* top = window();
  // The palette goes on first so that the widget palette's change repaints with it.
  installTavisorPalette(top, colors);
  if (top != this)
    installTavisorPalette(this, colors);
  setPalette(palette);
  if (top != this)
    top->setPalette(palette);
}

}  // namespace tavisor
