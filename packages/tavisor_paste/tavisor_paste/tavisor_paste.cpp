#include "tavisor_paste/tavisor_paste.h"

#include <channels/failure.h>

#include <QCborMap>
#include <QPointer>

namespace tavisor {

namespace {

QPointer<BinaryMessenger>& defaultMessenger() {
  static QPointer<BinaryMessenger> messenger;
  return messenger;
}

std::shared_ptr<TavisorPastePlatform>& currentPlatform() {
  static std::shared_ptr<TavisorPastePlatform> platform;
  return platform;
}

PasteFailure failureOf(const QString& code) {
  if (code == QLatin1String("accessibility_denied"))
    return PasteFailure::accessibilityDenied;
  if (code == QLatin1String("clipboard_unavailable"))
    return PasteFailure::clipboardUnavailable;
  if (code == QLatin1String("unimplemented"))
    return PasteFailure::unsupportedPlatform;
  return PasteFailure::unknown;
}

}  // namespace

TavisorPastePlatform::~TavisorPastePlatform() = default;

TavisorPastePlatform& TavisorPastePlatform::instance() {
  auto& platform = currentPlatform();
  if (!platform)
    platform = std::make_shared<MethodChannelTavisorPaste>(defaultMessenger().data());
  return *platform;
}

void TavisorPastePlatform::setInstance(std::shared_ptr<TavisorPastePlatform> platform) {
  currentPlatform() = std::move(platform);
}

void TavisorPastePlatform::setDefaultMessenger(BinaryMessenger* messenger) {
  defaultMessenger() = messenger;
}

MethodChannelTavisorPaste::MethodChannelTavisorPaste(BinaryMessenger* messenger)
    : channel_(messenger, channelName) {}

QCoro::Task<PasteResult> MethodChannelTavisorPaste::pasteText(
    QString text, std::chrono::milliseconds restoreAfter) {
  QCborMap arguments;
  arguments.insert(QStringLiteral("text"), text);
  arguments.insert(QStringLiteral("restoreAfterMs"), qint64(restoreAfter.count()));
  try {
    co_await channel_.invokeMethod(QStringLiteral("pasteText"), arguments);
    co_return PasteResult::success();
  } catch (const PlatformException& error) {
    co_return PasteResult(failureOf(error.code()));
  } catch (const MissingPluginException&) {
    co_return PasteResult(PasteFailure::unsupportedPlatform);
  } catch (const NotImplementedException&) {
    co_return PasteResult(PasteFailure::unsupportedPlatform);
  }
}

QCoro::Task<void> MethodChannelTavisorPaste::openAccessibilitySettings() {
  try {
    co_await channel_.invokeMethod(QStringLiteral("openAccessibilitySettings"));
  } catch (const MissingPluginException&) {
  } catch (const NotImplementedException&) {
  }
}

QCoro::Task<PasteResult> TavisorPaste::pasteText(QString text,
                                                 std::chrono::milliseconds restoreAfter) const {
  // Holds the platform for the whole call, even when another one is put in place meanwhile.
  TavisorPastePlatform::instance();
  auto platform = currentPlatform();
  co_return co_await platform->pasteText(std::move(text), restoreAfter);
}

QCoro::Task<void> TavisorPaste::openAccessibilitySettings() const {
  TavisorPastePlatform::instance();
  auto platform = currentPlatform();
  co_await platform->openAccessibilitySettings();
}

}  // namespace tavisor
