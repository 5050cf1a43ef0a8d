#include "desktop/simulated_desktop.h"

#include "desktop/widget_panel.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace tavisor {

struct SimulatedDesktop::Tap : EventTap {
  Tap(SimulatedDesktop* desktop, std::uint64_t mask, EventTapCallback callback)
      : desktop(desktop), mask(mask), callback(std::move(callback)) {}
  ~Tap() override {
    if (desktop)
      desktop->removeTap(this);
  }
  void setEnabled(bool on) override { enabled = on; }
  bool isEnabled() const override { return enabled; }

  QPointer<SimulatedDesktop> desktop;
  std::uint64_t mask;
  EventTapCallback callback;
  bool enabled = true;
};

namespace {

// The sounds of /System/Library/Sounds.
const QStringList kSystemSounds{
    QStringLiteral("Basso"),     QStringLiteral("Blow"),  QStringLiteral("Bottle"),
    QStringLiteral("Frog"),      QStringLiteral("Funk"),  QStringLiteral("Glass"),
    QStringLiteral("Hero"),      QStringLiteral("Morse"), QStringLiteral("Ping"),
    QStringLiteral("Pop"),       QStringLiteral("Purr"),  QStringLiteral("Sosumi"),
    QStringLiteral("Submarine"), QStringLiteral("Tink")};

QString preferenceKey(const QString& domain, const QString& key) {
  return domain + u'\n' + key;
}

}  // namespace

class SimulatedSound : public SystemSound {
 public:
  SimulatedSound(SimulatedDesktop* desktop, QString name)
      : desktop_(desktop), name_(std::move(name)) {}
  ~SimulatedSound() override { stop(); }
  void play() override {
    if (!desktop_ || playing_)
      return;
    playing_ = true;
    desktop_->playing_.append(name_);
    desktop_->played_.append(name_);
  }
  void stop() override {
    if (!desktop_ || !playing_)
      return;
    playing_ = false;
    desktop_->playing_.removeOne(name_);
  }

 private:
  QPointer<SimulatedDesktop> desktop_;
  QString name_;
  bool playing_ = false;
};

SimulatedDesktop::SimulatedDesktop(QObject* parent) : Desktop(parent) {}

SimulatedDesktop::~SimulatedDesktop() {
  for (Tap* tap : taps_)
    tap->desktop = nullptr;
}

std::unique_ptr<EventTap> SimulatedDesktop::createEventTap(std::uint64_t eventMask,
                                                           EventTapCallback callback) {
  // The window server hands an active tap only to a trusted process.
  if (!trusted_ || tapCreationFails_ || !callback)
    return nullptr;
  auto tap = std::make_unique<Tap>(this, eventMask, std::move(callback));
  taps_.append(tap.get());
  return tap;
}

bool SimulatedDesktop::postKeyboardEvent(std::uint16_t keyCode, bool keyDown, std::uint64_t flags) {
  const InputEvent event =
      InputEvent::key(keyDown ? InputEventType::keyDown : InputEventType::keyUp, keyCode, flags);
  posted_.append(event);
  QTimer::singleShot(0, this, [this, event] { deliver(event); });
  return true;
}

bool SimulatedDesktop::postScrollEvent(std::int64_t pid, const QPointF& location,
                                       std::int32_t lines) {
  InputEvent event;
  event.type = InputEventType::scrollWheel;
  event.location = location;
  event.scrollLines = lines;
  posted_.append(event);
  // Posted to the process itself: no tap sees it.
  QTimer::singleShot(0, this, [this, pid, event] { receive(pid, event); });
  return true;
}

bool SimulatedDesktop::promptProcessTrust() {
  if (!trusted_)
    ++trustPrompts_;
  return trusted_;
}

std::optional<QString> SimulatedDesktop::focusedSelectedText(
    std::chrono::milliseconds limit) const {
  selectionLimits_.append(limit);
  if (!trusted_ || !front_ || !apps_.contains(*front_))
    return std::nullopt;
  const App& app = apps_[*front_];
  // kAXErrorCannotComplete: the application did not answer in time.
  if (app.selectionAnswerMs > limit.count())
    return std::nullopt;
  return app.selectedText;
}

void SimulatedDesktop::setSelectedText(std::int64_t pid, std::optional<QString> text,
                                       int answerMs) {
  apps_[pid].selectedText = std::move(text);
  apps_[pid].selectionAnswerMs = answerMs;
}

void SimulatedDesktop::requestMicrophoneAccess(std::function<void(bool)> done) {
  ++microphoneRequests_;
  // The system asks only once; later requests answer the decision.
  if (microphone_ == MicrophoneAuthorization::notDetermined)
    microphone_ =
        microphoneAnswer_ ? MicrophoneAuthorization::authorized : MicrophoneAuthorization::denied;
  const bool granted = microphone_ == MicrophoneAuthorization::authorized;
  QTimer::singleShot(0, this, [done = std::move(done), granted] { done(granted); });
}

bool SimulatedDesktop::requestScreenCaptureAccess() {
  ++screenCaptureRequests_;
  if (screenCaptureAnswer_)
    screenCapture_ = true;
  return screenCapture_;
}

void SimulatedDesktop::determineAutomationPermission(const QString& bundleId,
                                                     std::function<void(std::int32_t)> done) {
  ++automationQueries_;
  const std::int32_t status = automation_.value(bundleId, automation_status::notRunning);
  QTimer::singleShot(0, this, [done = std::move(done), status] { done(status); });
}

std::optional<QVariant> SimulatedDesktop::preferenceValue(const QString& domain,
                                                          const QString& key) const {
  const auto found = preferences_.constFind(preferenceKey(domain, key));
  if (found == preferences_.constEnd())
    return std::nullopt;
  return *found;
}

void SimulatedDesktop::setPreferenceValue(const QString& domain, const QString& key,
                                          const QVariant& value) {
  unsynced_[preferenceKey(domain, key)] = value;
}

bool SimulatedDesktop::synchronizePreferences(const QString& domain) {
  if (preferencesSyncFails_)
    return false;
  for (auto it = unsynced_.begin(); it != unsynced_.end();) {
    if (!it.key().startsWith(domain + u'\n')) {
      ++it;
      continue;
    }
    if (it.value())
      preferences_[it.key()] = *it.value();
    else
      preferences_.remove(it.key());
    it = unsynced_.erase(it);
  }
  return true;
}

std::optional<QString> SimulatedDesktop::bundleIdentifier(const QString& path) const {
  return bundles_.value(path, std::nullopt);
}

std::unique_ptr<SystemSound> SimulatedDesktop::systemSound(const QString& name) {
  if (!kSystemSounds.contains(name))
    return nullptr;
  return std::make_unique<SimulatedSound>(this, name);
}

std::optional<QString> SimulatedDesktop::registerLoginItem() {
  if (loginItemError_)
    return loginItemError_;
  loginItem_ =
      loginItemNeedsApproval_ ? LoginItemStatus::requiresApproval : LoginItemStatus::enabled;
  return std::nullopt;
}

std::optional<QString> SimulatedDesktop::unregisterLoginItem() {
  if (loginItemError_)
    return loginItemError_;
  loginItem_ = LoginItemStatus::notRegistered;
  return std::nullopt;
}

void SimulatedDesktop::captureWindowImage(std::uint32_t windowNumber, const QSize& pixels,
                                          std::function<void(const QImage&, const QString&)> done) {
  captures_.append({windowNumber, pixels});
  const bool onScreen = std::any_of(windows_.begin(), windows_.end(),
                                    [&](const WindowInfo& w) { return w.number == windowNumber; });
  QString error;
  if (captureError_)
    error = *captureError_;
  else if (!onScreen)
    error = QStringLiteral("The window is not on screen.");
  else if (pixels.isEmpty())
    error = QStringLiteral("The image size is not valid.");
  QImage image;
  if (error.isEmpty()) {
    image = QImage(pixels, QImage::Format_RGB32);
    image.fill(windowColors_.value(windowNumber, QColor(Qt::gray)));
  }
  QTimer::singleShot(0, this, [done = std::move(done), image, error] { done(image, error); });
}

void SimulatedDesktop::clearPasteboard() {
  pasteboard_.clear();
  ++changeCount_;
}

bool SimulatedDesktop::writePasteboardString(const QString& text) {
  if (textWritesFail_)
    return false;
  pasteboard_.append(PasteboardItem{{kPasteboardTypeString, text.toUtf8()}});
  return true;
}

bool SimulatedDesktop::writePasteboardItems(const QList<PasteboardItem>& items) {
  pasteboard_.append(items);
  return true;
}

std::optional<RunningApp> SimulatedDesktop::frontmostApplication() const {
  if (!front_ || !apps_.contains(*front_))
    return std::nullopt;
  return apps_.value(*front_).info;
}

QList<RunningApp> SimulatedDesktop::runningApplications() const {
  QList<RunningApp> list;
  for (std::int64_t pid : appOrder_)
    list.append(apps_.value(pid).info);
  return list;
}

bool SimulatedDesktop::openUrl(const QUrl& url) {
  if (!url.isValid())
    return false;
  openedUrls_.append(url);
  return true;
}

std::optional<ScreenInfo> SimulatedDesktop::mainScreen() const {
  if (mainScreen_ < 0 || mainScreen_ >= screens_.size())
    return std::nullopt;
  return screens_.at(mainScreen_);
}

void SimulatedDesktop::setActivationPolicy(ActivationPolicy policy) {
  policy_ = policy;
  policyChanges_.append(policy);
}

bool SimulatedDesktop::isFullScreen(const QWidget* window) const {
  return fullScreen_.contains(window);
}

void SimulatedDesktop::toggleFullScreen(QWidget* window) {
  ++toggles_;
  // Leaving takes an animation; the script ends it with finishLeavingFullScreen.
  if (!fullScreen_.contains(window))
    fullScreen_.insert(window);
}

void SimulatedDesktop::setFullScreen(QWidget* window, bool fullScreen) {
  if (fullScreen)
    fullScreen_.insert(window);
  else
    fullScreen_.remove(window);
}

void SimulatedDesktop::finishLeavingFullScreen(QWidget* window) {
  fullScreen_.remove(window);
  emit fullScreenExited(window);
}

std::unique_ptr<FloatingPanel> SimulatedDesktop::createFloatingPanel(const QSizeF& contentSize) {
  return std::make_unique<WidgetPanel>(
      contentSize, [this](const QRectF& frame) { return toWidgetGeometry(frame); });
}

QRect SimulatedDesktop::toWidgetGeometry(const QRectF& cocoaFrame) const {
  // Cocoa's y grows upwards from the bottom of the first screen; a widget's grows
  // downwards from its top.
  const double top = screens_.isEmpty() ? 0.0 : screens_.first().frame.bottom();
  return QRectF(cocoaFrame.x(), top - cocoaFrame.y() - cocoaFrame.height(), cocoaFrame.width(),
                cocoaFrame.height())
      .toRect();
}

int SimulatedDesktop::addScreen(const QRectF& frame, std::optional<QRectF> visibleFrame,
                                double backingScaleFactor) {
  ScreenInfo screen;
  screen.id = static_cast<std::uint32_t>(screens_.size() + 1);
  screen.frame = frame;
  screen.visibleFrame = visibleFrame.value_or(frame);
  screen.backingScaleFactor = backingScaleFactor;
  screens_.append(screen);
  return static_cast<int>(screens_.size() - 1);
}

void SimulatedDesktop::clearScreens() {
  screens_.clear();
}

void SimulatedDesktop::addApp(const RunningApp& app) {
  if (!apps_.contains(app.pid))
    appOrder_.append(app.pid);
  apps_[app.pid].info = app;
}

void SimulatedDesktop::activateApp(std::optional<std::int64_t> pid) {
  front_ = pid;
  emit applicationActivated();
}

void SimulatedDesktop::setPasteDelay(std::int64_t pid, int ms) {
  apps_[pid].pasteDelayMs = ms;
}

QStringList SimulatedDesktop::pastedText(std::int64_t pid) const {
  return apps_.value(pid).pasted;
}

QList<InputEvent> SimulatedDesktop::receivedEvents(std::int64_t pid) const {
  return apps_.value(pid).received;
}

void SimulatedDesktop::copyItems(const QList<PasteboardItem>& items) {
  pasteboard_ = items;
  ++changeCount_;
}

void SimulatedDesktop::setCopiedText(std::int64_t pid, std::optional<QString> text) {
  if (apps_.contains(pid))
    apps_[pid].copiedText = std::move(text);
}

void SimulatedDesktop::copyText(const QString& text) {
  copyItems({PasteboardItem{{kPasteboardTypeString, text.toUtf8()}}});
}

std::optional<QString> SimulatedDesktop::pasteboardString() const {
  for (const PasteboardItem& item : pasteboard_) {
    for (const PasteboardEntry& entry : item) {
      if (entry.type == kPasteboardTypeString)
        return QString::fromUtf8(entry.data);
    }
  }
  return std::nullopt;
}

bool SimulatedDesktop::keyDown(std::uint16_t keyCode, std::uint64_t flags, bool autorepeat) {
  return deliver(InputEvent::key(InputEventType::keyDown, keyCode, flags, autorepeat));
}

bool SimulatedDesktop::keyUp(std::uint16_t keyCode, std::uint64_t flags) {
  return deliver(InputEvent::key(InputEventType::keyUp, keyCode, flags));
}

bool SimulatedDesktop::changeFlags(std::uint64_t flags) {
  return deliver(InputEvent::flagsChange(flags));
}

bool SimulatedDesktop::mouseDown(InputEventType type) {
  InputEvent event;
  event.type = type;
  event.location = mouse_;
  return deliver(event);
}

void SimulatedDesktop::disableTaps(InputEventType reason) {
  InputEvent notice;
  notice.type = reason;
  const QList<Tap*> taps = taps_;
  for (Tap* tap : taps) {
    if (!taps_.contains(tap))
      continue;
    tap->enabled = false;
    tap->callback(notice);
  }
}

int SimulatedDesktop::enabledTapCount() const {
  return static_cast<int>(
      std::count_if(taps_.begin(), taps_.end(), [](const Tap* tap) { return tap->enabled; }));
}

bool SimulatedDesktop::deliver(const InputEvent& event) {
  const QList<Tap*> taps = taps_;
  for (Tap* tap : taps) {
    // A callback may end a tap that comes after it.
    if (!taps_.contains(tap) || !tap->enabled || !(tap->mask & eventMaskBit(event.type)))
      continue;
    if (tap->callback(event) == TapDisposition::swallow)
      return false;
  }
  if (front_)
    receive(*front_, event);
  return true;
}

void SimulatedDesktop::receive(std::int64_t pid, const InputEvent& event) {
  if (!apps_.contains(pid))
    return;
  App& app = apps_[pid];
  app.received.append(event);
  if (event.type == InputEventType::keyDown && event.keyCode == virtual_keys::c &&
      (event.flags & event_flags::command) && app.copiedText) {
    copyText(*app.copiedText);
    return;
  }
  const bool commandV = event.type == InputEventType::keyDown && event.keyCode == virtual_keys::v &&
                        (event.flags & event_flags::command);
  if (!commandV)
    return;
  auto paste = [this, pid] {
    if (apps_.contains(pid))
      apps_[pid].pasted.append(pasteboardString().value_or(QString()));
  };
  if (app.pasteDelayMs <= 0)
    paste();
  else
    QTimer::singleShot(app.pasteDelayMs, this, paste);
}

}  // namespace tavisor
