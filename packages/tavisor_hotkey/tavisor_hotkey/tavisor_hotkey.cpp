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

// A host without the plug-in, or one whose plug-in lacks the method: the same to a caller.
bool isMissingPlugin(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const MissingPluginException&) {
    return true;
  } catch (const NotImplementedException&) {
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

TavisorHotkey::TavisorHotkey(BinaryMessenger* messenger)
    : methods_(messenger, methodChannelName), eventChannel_(messenger, eventChannelName) {
  events_.setOnListen([this] { listenToHost(); });
  events_.setOnCancel([this] {
    linked_ = false;
    source_.cancel();
  });
}

void TavisorHotkey::listenToHost() {
  linked_ = true;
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
      // The host ended its stream. Asking again at once could go round forever with a host
      // that ends every stream; the next listener or binding asks again.
      [this] { linked_ = false; });
}

void TavisorHotkey::relinkIfNeeded() {
  if (!linked_ && events_.hasListener())
    listenToHost();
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
  // A binding is only worth having while its events can be heard.
  relinkIfNeeded();
  try {
    co_await methods_.invokeMethod(QStringLiteral("register"), binding.toArguments());
    co_return HotkeyRegistration::ok;
  } catch (const PlatformException& error) {
    co_return error.code() == QLatin1String("accessibility_denied")
        ? HotkeyRegistration::accessibilityDenied
        : HotkeyRegistration::unknownError;
  } catch (const MissingPluginException&) {
    co_return HotkeyRegistration::unsupportedPlatform;
  } catch (const NotImplementedException&) {
    co_return HotkeyRegistration::unsupportedPlatform;
  }
}

QCoro::Task<void> TavisorHotkey::unregister(QString id) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("id"), id);
  try {
    co_await methods_.invokeMethod(QStringLiteral("unregister"), arguments);
  } catch (const MissingPluginException&) {
  } catch (const NotImplementedException&) {
  }
}

Stream<TapEvent> TavisorHotkey::events() {
  // Whoever asks for the stream is about to listen to it.
  relinkIfNeeded();
  return events_.stream();
}

}  // namespace tavisor
