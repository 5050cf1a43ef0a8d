#include "app/overlay_engine.h"

#include "app/locale.h"

#include <channels/method_channel.h>
#include <engine/engine_entry.h>

#include <QVBoxLayout>

namespace tavisor {

OverlayApp::OverlayApp(BinaryMessenger* messenger, QWidget* parent)
    : QWidget(parent), channel_(std::make_unique<MethodChannel>(messenger, kOverlayViewChannel)) {
  setObjectName(QStringLiteral("overlayApp"));
  QPointer<OverlayApp> self(this);
  channel_->setMethodCallHandler([self](MethodCall call) -> MethodResponse {
    if (!self)
      return MethodResponse::success({});
    if (call.method == QStringLiteral("state")) {
      // A state that is not a map is rejected whole; the last one stays.
      if (call.arguments.isMap()) {
        self->state_ = call.arguments.toMap();
        emit self->stateChanged();
      }
      return MethodResponse::success();
    }
    return MethodResponse::notImplemented();
  });
}

OverlayApp::~OverlayApp() = default;

int runOverlayEngine(const TavisorEngineContext& context) {
  if (!context.view || !context.messenger)
    return 2;
  fixLocale();
  auto* app = new OverlayApp(context.messenger, context.view);
  auto* layout = context.view->layout() ? context.view->layout() : new QVBoxLayout(context.view);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(app);
  return 0;
}

}  // namespace tavisor
