/*
 * Answers the application's calls on two channels by asking the Desktop and turning its answers
 * into CBOR values. Calls on the app channel go through one coroutine: quick methods finish in the
 * same turn, while slow ones hand a callback to the desktop or the input object and suspend until
 * it answers, which leaves the GUI thread free. Login item calls are answered synchronously. A
 * missing value is mostly answered as a successful null, false or a word such as "unknown"; error
 * replies are kept for an unknown sound and for login item trouble.
 */
#include "services/app_channels.h"

#include "desktop/desktop.h"
#include "services/synthetic_input.h"
#include "services/window_photograph.h"
#include "shell/main_window.h"

#include <async/completer.h>

#include <QCborMap>
#include <QUrl>

namespace tavisor {

namespace {

// Opened when a login item was registered but still waits for the user's approval.
const QUrl kLoginItemsPane(
    QStringLiteral("x-apple.systempreferences:com.apple.LoginItems-Settings.extension"));

// Has no default, so a compiler can warn when an enumerator is added; notDetermined and a value
// outside the enum both end at the last return.
QString microphoneName(MicrophoneAuthorization status) {
  switch (status) {
    case MicrophoneAuthorization::authorized:
      return QStringLiteral("granted");
    case MicrophoneAuthorization::denied:
      return QStringLiteral("denied");
    case MicrophoneAuthorization::restricted:
      return QStringLiteral("restricted");
    case MicrophoneAuthorization::notDetermined:
      break;
  }
  return QStringLiteral("undetermined");
}

// The status is a plain integer from the system, so codes without a case of their own must be
// expected; they become "unknown".
QString automationName(std::int32_t status) {
  switch (status) {
    case automation_status::granted:
      return QStringLiteral("granted");
    case automation_status::wouldAsk:
      return QStringLiteral("ask");
    case automation_status::denied:
      return QStringLiteral("denied");
    case automation_status::notRunning:
      return QStringLiteral("notRunning");
    default:
      return QStringLiteral("unknown");
  }
}

// No text becomes a CBOR null, while a text that is present but empty stays an empty string, so
// the receiver can tell the two apart.
QCborValue textOrEmpty(const std::optional<QString>& text) {
  return text ? QCborValue(*text) : QCborValue(nullptr);
}

// Builds the message from the system's own name: "macOS" and "not permitted" give "macOS blocked
// this: not permitted".
MethodResponse loginItemFailed(const QString& system, const QString& description) {
  return MethodResponse::error(QStringLiteral("login_item_failed"),
                               system + QStringLiteral(" blocked this: ") + description);
}

}  // namespace

AppChannels::AppChannels(BinaryMessenger* messenger, Desktop& desktop, MainWindow* window,
                         QObject* parent)
    : AppChannels(messenger, desktop, window, Options{}, parent) {}

AppChannels::AppChannels(BinaryMessenger* messenger, Desktop& desktop, MainWindow* window,
                         Options options, QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      window_(window),
      channel_(messenger, channelName),
      launchAtLogin_(messenger, launchAtLoginChannelName),
      input_(new SyntheticInput(desktop, std::move(options.stepTimer), this)) {
  // The handlers capture this object, so they are set in the body, once every member they use is
  // built. The destructor takes them away again.
  channel_.setMethodCallHandler(
      MethodChannel::AsyncHandler([this](MethodCall call) { return handle(std::move(call)); }));
  launchAtLogin_.setMethodCallHandler(
      MethodChannel::SyncHandler([this](MethodCall call) { return handleLaunchAtLogin(call); }));
}

void AppChannels::activateApplication() {
  channel_.invokeMethodNoReply(QStringLiteral("activate"));
}

QCborMap desktopFactsOf(Desktop& desktop) {
  const SystemInfo system = desktop.systemInfo();
  QCborMap map;
  map.insert(QStringLiteral("fnKeyLabel"), desktop.fnKeyLabel());
  map.insert(QStringLiteral("systemName"), system.name);
  map.insert(QStringLiteral("systemVersion"), system.version);
  map.insert(QStringLiteral("isMac"), system.isMac);
  return map;
}

AppChannels::~AppChannels() {
  // The handlers go before any member does, so that no call can start on an object being
  // destroyed.
  channel_.setMethodCallHandler(nullptr);
  launchAtLogin_.setMethodCallHandler(nullptr);
}

// The call is taken by value because a coroutine outlives its caller's scope: the copy lives in
// the coroutine's frame, and the reference to its method name stays valid across a wait. A const
// reference parameter could dangle after the first co_await.
QCoro::Task<MethodResponse> AppChannels::handle(MethodCall call) {
  const QString& method = call.method;
  if (method == QLatin1String("setShowInDock"))
    co_return setShowInDock(call);
  if (method == QLatin1String("playSound"))
    co_return playSound(call);
  if (method == QLatin1String("permissions")) {
    QCborMap map;
    map.insert(QStringLiteral("microphone"), microphoneName(desktop_.microphoneAuthorization()));
    map.insert(QStringLiteral("accessibility"), desktop_.isProcessTrusted());
    co_return MethodResponse::success(map);
  }
  if (method == QLatin1String("promptAccessibility"))
    co_return MethodResponse::success(desktop_.promptProcessTrust());
  if (method == QLatin1String("deviceModel")) {
    const QByteArray model = desktop_.hardwareModel();
    const QString text = QString::fromUtf8(model.left(model.indexOf('\0')));
    co_return MethodResponse::success(text.isEmpty() ? QCborValue(nullptr) : QCborValue(text));
  }
  if (method == QLatin1String("desktopFacts"))
    co_return MethodResponse::success(desktopFactsOf(desktop_));
  if (method == QLatin1String("globeKeyAction"))
    co_return globeKeyAction();
  if (method == QLatin1String("setGlobeKeyDoNothing"))
    co_return setGlobeKeyDoNothing();
  // Both names share one lookup and differ only in the field they return. No front application and
  // an empty field are both answered with null.
  if (method == QLatin1String("frontmostApp") || method == QLatin1String("frontmostAppName")) {
    const std::optional<RunningApp> front = desktop_.frontmostApplication();
    const QString value = !front                                    ? QString()
                          : method == QLatin1String("frontmostApp") ? front->bundleId
                                                                    : front->localizedName;
    co_return MethodResponse::success(value.isEmpty() ? QCborValue(nullptr) : QCborValue(value));
  }
  if (method == QLatin1String("screenPermission"))
    co_return MethodResponse::success(desktop_.screenCaptureAccess());
  if (method == QLatin1String("requestScreenPermission"))
    co_return MethodResponse::success(desktop_.requestScreenCaptureAccess());
  if (method == QLatin1String("selectedText"))
    co_return selectedText();
  if (method == QLatin1String("bundleId")) {
    // Without a path the desktop is not asked and the answer is null.
    const std::optional<QString> path = call.text(QStringLiteral("path"));
    co_return MethodResponse::success(
        textOrEmpty(path ? desktop_.bundleIdentifier(*path) : std::nullopt));
  }

  // The rest answer on a later turn; nothing of this object is touched after a wait.
  if (method == QLatin1String("requestMicrophone")) {
    // The pattern of every slow method: the callback keeps a copy of the completer, which
    // completes the future awaited here. The lambda is mutable because completing changes its
    // captured copy. If the callback were never called, the caller would never get its reply.
    Completer<bool> granted;
    desktop_.requestMicrophoneAccess([granted](bool answer) mutable { granted.complete(answer); });
    co_return MethodResponse::success(co_await granted.future());
  }
  if (method == QLatin1String("automationStatus")) {
    const std::optional<QString> bundleId = call.text(QStringLiteral("bundleId"));
    // No bundle id means nothing to ask about, so this answers at once with the same word as an
    // unrecognised status.
    if (!bundleId)
      co_return MethodResponse::success(QStringLiteral("unknown"));
    Completer<std::int32_t> status;
    desktop_.determineAutomationPermission(
        *bundleId, [status](std::int32_t answer) mutable { status.complete(answer); });
    co_return MethodResponse::success(automationName(co_await status.future()));
  }
  if (method == QLatin1String("captureFrontWindow")) {
    Completer<std::optional<QString>> photo;
    // The app's name may be absent and is passed on as it is; a photograph that yields no text is
    // answered with null.
    photographWindow(desktop_, call.text(QStringLiteral("app")),
                     [photo](std::optional<QString> text) mutable { photo.complete(text); });
    co_return MethodResponse::success(textOrEmpty(co_await photo.future()));
  }
  if (method == QLatin1String("typeKeys") || method == QLatin1String("scrollApp")) {
    Completer<bool> finished;
    // One completion serves both kinds of input, as each reports a single bool. Its value is sent
    // inside a success reply, so the caller must read it: input that did not go through arrives as
    // false, not as an error.
    auto done = [finished](bool ok) mutable { finished.complete(ok); };
    if (method == QLatin1String("typeKeys"))
      input_->typeText(
          call.text(QStringLiteral("text")), done,
          std::chrono::milliseconds(
              call.integer(QStringLiteral("pace_ms")).value_or(SyntheticInput::kKeyPause.count())));
    else
      input_->scroll(ScrollRequest::fromCall(call), done);
    const bool ok = co_await finished.future();
    co_return MethodResponse::success(ok);
  }
  if (method == QLatin1String("copyFrontText")) {
    Completer<std::optional<QString>> copied;
    input_->copyFrontText([copied](std::optional<QString> text) mutable { copied.complete(text); });
    co_return MethodResponse::success(textOrEmpty(co_await copied.future()));
  }
  co_return MethodResponse::notImplemented();
}

MethodResponse AppChannels::setShowInDock(const MethodCall& call) {
  // A missing or unreadable "show" counts as false. The value is stored and given to the window
  // before the policy is touched, so a window that stays visible now already knows what to apply
  // when it hides.
  keepInDock_ = call.boolean(QStringLiteral("show")).value_or(false);
  if (window_)
    window_->setKeepInDock(keepInDock_);
  // A visible window keeps its Dock icon; its own hide applies the preference later.
  if (!window_ || !window_->isVisible())
    desktop_.setActivationPolicy(keepInDock_ ? ActivationPolicy::regular
                                             : ActivationPolicy::accessory);
  return MethodResponse::success();
}

MethodResponse AppChannels::playSound(const MethodCall& call) {
  const std::optional<QString> name = call.text(QStringLiteral("name"));
  std::unique_ptr<SystemSound> sound = name ? desktop_.systemSound(*name) : nullptr;
  // Returns before the current sound is touched, so a missing or unknown name does not cut off
  // what is playing.
  if (!sound)
    return MethodResponse::error(QStringLiteral("no_sound"), QStringLiteral("Unknown sound"));
  if (playing_)
    playing_->stop();
  // The member keeps the sound alive after this method returns; held only in the local pointer, it
  // would be destroyed right after play().
  playing_ = std::move(sound);
  playing_->play();
  return MethodResponse::success();
}

MethodResponse AppChannels::globeKeyAction() const {
  // Elsewhere the key that stands for fn has no system action of its own: "do nothing".
  if (!desktop_.systemInfo().isMac)
    return MethodResponse::success(qint64(0));
  const std::optional<QVariant> value = desktop_.preferenceValue(hiToolbox, globeKey);
  bool isNumber = false;
  // Stands for "no readable number": the preference is absent or holds some other type.
  qint64 number = -1;
  if (value) {
    // The type is checked first because QVariant would also convert a text or a bool: the string
    // "2" would pass as 2, but here it gives -1. A double goes through toLongLong like the
    // integers.
    switch (value->typeId()) {
      case QMetaType::Int:
      case QMetaType::UInt:
      case QMetaType::LongLong:
      case QMetaType::ULongLong:
      case QMetaType::Double:
        number = value->toLongLong(&isNumber);
        break;
      default:
        break;
    }
  }
  return MethodResponse::success(isNumber ? number : qint64(-1));
}

MethodResponse AppChannels::setGlobeKeyDoNothing() {
  // Off the Mac nothing is written; the answer is the fixed 0 from globeKeyAction.
  if (!desktop_.systemInfo().isMac)
    return globeKeyAction();
  desktop_.setPreferenceValue(hiToolbox, globeKey, 0);
  // Synchronised before reading back, so the reply is the value the preferences now hold and not
  // merely the one that was asked for. A caller sees success as 0.
  desktop_.synchronizePreferences(hiToolbox);
  return globeKeyAction();
}

MethodResponse AppChannels::selectedText() const {
  // Without the accessibility trust the focused application is not asked, and the reply is a
  // success without a value, the same as for an empty selection.
  if (!desktop_.isProcessTrusted())
    return MethodResponse::success();
  // Bounded: an application that hangs must not stall the host with it.
  const std::optional<QString> text = desktop_.focusedSelectedText(kSelectionLimit);
  // Trimming is only for the test: a selection of spaces or line breaks counts as none, while "
  // word " is returned with its spaces.
  if (!text || text->trimmed().isEmpty())
    return MethodResponse::success();
  return MethodResponse::success(*text);
}

MethodResponse AppChannels::handleLaunchAtLogin(const MethodCall& call) {
  // Only the enabled status counts: an item that is registered but waits for approval reads as
  // off.
  if (call.method == QLatin1String("isEnabled"))
    return MethodResponse::success(desktop_.loginItemStatus() == LoginItemStatus::enabled);
  if (call.method != QLatin1String("setEnabled"))
    return MethodResponse::notImplemented();
  // A missing "enabled" is treated as false and so unregisters the item.
  if (!call.boolean(QStringLiteral("enabled")).value_or(false)) {
    if (const auto error = desktop_.unregisterLoginItem())
      return loginItemFailed(desktop_.systemInfo().name, *error);
    return MethodResponse::success();
  }
  if (const auto error = desktop_.registerLoginItem())
    return loginItemFailed(desktop_.systemInfo().name, *error);
  // Registering can succeed and still leave the item inactive until the user approves it, so the
  // status is read again afterwards. The registration is kept, the settings pane is opened, and
  // the error tells the application that the switch is not on yet.
  if (desktop_.loginItemStatus() == LoginItemStatus::requiresApproval) {
    desktop_.openUrl(kLoginItemsPane);
    return MethodResponse::error(
        QStringLiteral("login_item_needs_approval"),
        QStringLiteral("Turn on Tavisor in System Settings > General > Login Items."));
  }
  return MethodResponse::success();
}

}  // namespace tavisor
