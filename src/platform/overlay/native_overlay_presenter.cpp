#include "platform/overlay/native_overlay_presenter.h"

#include "core/logging.h"

#include <async/failure.h>
#include <channels/codec.h>

#include <QPointer>

namespace tavisor {

namespace {

// Built outside the coroutines: g++ 12 rejects QStringLiteral inside a coroutine body.
const QString kTag = QStringLiteral("overlay");
const QString kShow = QStringLiteral("show");
const QString kHide = QStringLiteral("hide");
const QString kPillAt = QStringLiteral("pill at ");

QCborMap showArguments() {
  return QCborMap{{QStringLiteral("keyboard"), false}};
}

QString integerText(const QCborMap& map, const QString& key) {
  const auto value = asInteger(map.value(key));
  return value ? QString::number(*value) : QStringLiteral("?");
}

}  // namespace

NativeOverlayPresenter::NativeOverlayPresenter(BinaryMessenger* messenger, QObject* parent)
    : QObject(parent), channel_(messenger, QString::fromLatin1(kOverlayChannel)) {
  QPointer<NativeOverlayPresenter> self(this);
  channel_.setMethodCallHandler([self](MethodCall call) -> MethodResponse {
    if (call.method != QStringLiteral("action") || !self)
      return MethodResponse::success();
    std::optional<OverlayAction> action;
    try {
      action = OverlayAction::fromMap(call.arguments);
    } catch (const FormatException& e) {
      return MethodResponse::error(QStringLiteral("bad_arguments"), e.message());
    }
    self->actions_.add(*action);
    return MethodResponse::success();
  });
}

NativeOverlayPresenter::~NativeOverlayPresenter() = default;

void NativeOverlayPresenter::update(const OverlayViewState& view) {
  channel_.invokeMethodNoReply(QStringLiteral("state"), view.toMap());
}

QCoro::Task<void> NativeOverlayPresenter::show(OverlayViewState view) {
  update(view);
  QPointer<NativeOverlayPresenter> self(this);
  const QCborValue reply = co_await channel_.invokeMethod(kShow, showArguments());
  if (!self)
    co_return;
  const std::optional<QString> placement = overlayPlacementText(reply);
  if (!placement || placement == lastPlacement_)
    co_return;
  lastPlacement_ = placement;
  logInfo(kTag, kPillAt + *placement);
}

QCoro::Task<void> NativeOverlayPresenter::hide() {
  co_await channel_.invokeMethod(kHide);
}

std::optional<QString> overlayPlacementText(const QCborValue& reply) {
  if (!reply.isMap() || reply.toMap().isEmpty())
    return std::nullopt;
  const QCborMap map = reply.toMap();
  QString text = QStringLiteral("screen ") + integerText(map, QStringLiteral("screen")) +
                 QStringLiteral(" of ") + integerText(map, QStringLiteral("screens")) +
                 QStringLiteral(", ") + integerText(map, QStringLiteral("x")) + QLatin1Char(',') +
                 integerText(map, QStringLiteral("y"));
  if (!map.value(QStringLiteral("followed_app")).isTrue())
    text += QStringLiteral(" (no window in front)");
  if (!map.value(QStringLiteral("visible")).isTrue())
    text += QStringLiteral(" — not visible");
  return text;
}

}  // namespace tavisor
