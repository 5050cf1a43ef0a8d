#include "app/tavisor_app.h"

#include "app/app_router.h"

#include <router/router_view.h>
#include <state/provider_scope.h>

#include <QVBoxLayout>

namespace tavisor {

TavisorApp::TavisorApp(ProviderScope& scope, const QString& firstRoute, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      router_(buildRouter(firstRoute)),
      theme_(buildTheme(systemBrightness())) {
  setObjectName(QStringLiteral("TavisorApp"));
  view_ = new RouterView(router_.get(), this);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(view_);
  setAutoFillBackground(true);
  applyTheme(theme_.brightness);
}

TavisorApp::~TavisorApp() {
  // The pages go before the router they were built for.
  delete view_;
  view_ = nullptr;
}

void TavisorApp::applyTheme(Brightness brightness) {
  theme_ = buildTheme(brightness);
  setPalette(theme_.palette);
  if (QWidget* top = window(); top && top != this) {
    top->setPalette(theme_.palette);
  }
}

}  // namespace tavisor
