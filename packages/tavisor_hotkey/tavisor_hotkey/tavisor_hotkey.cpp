#include "tavisor_hotkey/tavisor_hotkey.h"

#include <async/failure.h>
#include <channels/failure.h>

#include <QPointer>

namespace tavisor {

namespace {

QPointer<BinaryMessenger>& defaultMessenger() {
  static QPointer<BinaryMessenger> messenger;
  return messenger;
}

bool isMissingPlugin(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MissingPluginException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

TavisorHotkey::TavisorHotkey(BinaryMessenger* messenger)
    : methods_(messenger, methodChannelName), eventChannel_(messenger, eventChannelName) {
  events_.setOnListen([this] {
    source_ = eventChannel_.receiveBroadcastStream().listen(
        [this](const QCborValue& value) {
          try {
            events_.add(TapEvent::fromValue(value));
          } catch (const FormatException&) {
            events_.addError(std::current_exception());
          }
        },
        [this](std::exception_ptr error) {
          // Without the plug-in there is simply nothing to hear.
          if (!isMissingPlugin(error))
            events_.addError(error);
        },
        // The host ended its stream: the next first listener asks it again.
        [this] { source_ = Subscription(); });
  });
  events_.setOnCancel([this] { source_.cancel(); });
}

TavisorHotkey::~TavisorHotkey() {
  events_.setOnCancel({});
  source_.cancel();
}

TavisorHotkey& TavisorHotkey::instance() {
  static TavisorHotkey hotkey(defaultMessenger().data());
  return hotkey;
}

void TavisorHotkey::setDefaultMessenger(BinaryMessenger* messenger) {
  defaultMessenger() = messenger;
}

QCoro::Task<HotkeyRegistration> TavisorHotkey::registerBinding(TapBinding binding) {
  try {
    co_await methods_.invokeMethod(QStringLiteral("register"), binding.toArguments());
    co_return HotkeyRegistration::ok;
  } catch (const PlatformException& error) {
    co_return error.code() == QLatin1String("accessibility_denied")
        ? HotkeyRegistration::accessibilityDenied
        : HotkeyRegistration::unknownError;
  } catch (const MissingPluginException&) {
    co_return HotkeyRegistration::unsupportedPlatform;
  }
}

QCoro::Task<void> TavisorHotkey::unregister(QString id) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("id"), id);
  try {
    co_await methods_.invokeMethod(QStringLiteral("unregister"), arguments);
  } catch (const MissingPluginException&) {
  }
}

Stream<TapEvent> TavisorHotkey::events() {
  return events_.stream();
}

}  // namespace tavisor
