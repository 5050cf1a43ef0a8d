#include "overlay/overlay_panel.h"

#include "desktop/desktop.h"
#include "engine/engine_runner.h"

#include <channels/method_channel.h>

#include <cmath>

namespace tavisor {

namespace {

const QString kOverlayChannel = QStringLiteral("io.pemro.tavisor/overlay");
const QString kOverlayViewChannel = QStringLiteral("io.pemro.tavisor/overlay-view");

// A reported side in whole points within the panel's limits; none for a value that is not
// a finite number.
std::optional<double> panelSide(const MethodCall& call, const QString& key, double fallback) {
  const std::optional<double> value = call.number(key);
  if (!value)
    return fallback;
  if (!std::isfinite(*value))
    return std::nullopt;
  return std::clamp(std::ceil(*value), 1.0, OverlayPanel::kMaximumSide);
}

}  // namespace

OverlayPanel::OverlayPanel(Desktop& desktop, QString libraryPath, QObject* parent)
    : QObject(parent), desktop_(desktop), libraryPath_(std::move(libraryPath)) {}

OverlayPanel::~OverlayPanel() {
  // The channels go first: no call may reach a panel that is going away.
  mainChannel_.reset();
  viewChannel_.reset();
}

bool OverlayPanel::start(BinaryMessenger* mainMessenger) {
  open(mainMessenger);
  return runEngine();
}

void OverlayPanel::open(BinaryMessenger* mainMessenger) {
  if (engine_)
    return;
  engine_ = new EngineRunner(QStringLiteral("tavisor-overlay"),
                             QString::fromLatin1(kOverlayEntryPoint), nullptr, this);
  attach(mainMessenger, engine_->hostMessenger());
}

bool OverlayPanel::runEngine() {
  if (running_ || !engine_)
    return running_;
  engine_->setView(panel()->contentView());
  if (!engine_->run(libraryPath_)) {
    error_ = engine_->errorString();
    return false;
  }
  running_ = true;
  if (waitingState_)
    viewChannel_->invokeMethodNoReply(QStringLiteral("state"), *std::exchange(waitingState_, {}));
  return true;
}

FloatingPanel* OverlayPanel::panel() {
  // Made at the first need: making its window waits on the window system, which is busy
  // showing the main window while the first page is drawn.
  if (!panel_)
    panel_ = desktop_.createFloatingPanel(contentSize_);
  return panel_.get();
}

void OverlayPanel::attach(BinaryMessenger* mainMessenger, BinaryMessenger* viewMessenger) {
  if (mainChannel_)
    return;
  mainChannel_ = std::make_unique<MethodChannel>(mainMessenger, kOverlayChannel);
  viewChannel_ = std::make_unique<MethodChannel>(viewMessenger, kOverlayViewChannel);
  mainChannel_->setMethodCallHandler(
      [this](MethodCall call) -> MethodResponse { return handleMain(call); });
  viewChannel_->setMethodCallHandler(
      [this](MethodCall call) -> MethodResponse { return handleView(call); });

  // Switching Space or application moves a visible pill to where the user now looks.
  auto follow = [this] {
    if (panel_ && panel_->isVisible()) {
      place();
      panel_->orderFrontRegardless();
    }
  };
  connect(&desktop_, &Desktop::activeSpaceChanged, this, follow);
  connect(&desktop_, &Desktop::applicationActivated, this, follow);
}

MethodResponse OverlayPanel::handleMain(const MethodCall& call) {
  if (call.method == QLatin1String("state")) {
    // An engine that does not run yet gets the latest state once it does.
    if (engine_ && !running_)
      waitingState_ = call.arguments;
    else
      viewChannel_->invokeMethodNoReply(QStringLiteral("state"), call.arguments);
    return MethodResponse::success();
  }
  if (call.method == QLatin1String("show")) {
    const bool keyboard = call.boolean(QStringLiteral("keyboard")).value_or(false);
    const ScreenChoice choice = place(true);
    panel()->orderFrontRegardless();
    if (keyboard)
      panel_->makeKey();
    return MethodResponse::success(placementMap(choice, static_cast<int>(desktop_.screens().size()),
                                                panel_->frame(), panel_->isVisible()));
  }
  if (call.method == QLatin1String("hide")) {
    if (panel_)
      panel_->orderOut();
    return MethodResponse::success();
  }
  return MethodResponse::notImplemented();
}

MethodResponse OverlayPanel::handleView(const MethodCall& call) {
  if (call.method == QLatin1String("action")) {
    mainChannel_->invokeMethodNoReply(QStringLiteral("action"), call.arguments);
    return MethodResponse::success();
  }
  if (call.method == QLatin1String("resize")) {
    const auto width = panelSide(call, QStringLiteral("width"), kDefaultWidth);
    const auto height = panelSide(call, QStringLiteral("height"), kDefaultHeight);
    // A size that is not a finite number is a fault of the sender; the pill keeps its size.
    if (!width || !height)
      return MethodResponse::success();
    contentSize_ = QSizeF(*width, *height);
    if (panel_ && panel_->isVisible())
      place();
    return MethodResponse::success();
  }
  return MethodResponse::notImplemented();
}

ScreenChoice OverlayPanel::place(bool reported) {
  const QList<ScreenInfo> screens = desktop_.screens();
  const std::optional<ScreenInfo> mainScreen = desktop_.mainScreen();
  // With one screen, and it the main one, every choice ends on it. Unless "show" reports
  // whether it followed the application, the pointer and the windows are not asked for: each
  // is a wait on the window system, and a resize comes while a dictation waits for its text.
  const bool onlyScreen = screens.size() == 1 && mainScreen && mainScreen->id == screens[0].id;
  const ScreenChoice choice =
      onlyScreen && !reported
          ? ScreenChoice{screens[0], 0, false}
          : chooseScreen(screens, mainScreen, desktop_.mouseLocation(),
                         frontmostWindowFrame(desktop_.frontmostApplication(), screens,
                                              desktop_.onScreenWindows()));
  if (choice.screen)
    panel()->setFrame(panelFrame(*choice.screen, contentSize_, kBottomMargin));
  return choice;
}

}  // namespace tavisor
