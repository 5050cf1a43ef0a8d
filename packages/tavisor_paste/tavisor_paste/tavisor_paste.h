#pragma once

#include "tavisor_paste/paste_result.h"

#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <chrono>
#include <memory>

namespace tavisor {

// How the application reaches the host's paste plug-in. Tests put their own in place.
class TavisorPastePlatform {
 public:
  virtual ~TavisorPastePlatform();

  virtual QCoro::Task<PasteResult> pasteText(QString text,
                                             std::chrono::milliseconds restoreAfter) = 0;
  virtual QCoro::Task<void> openAccessibilitySettings() = 0;

  // Made on first use as a MethodChannelTavisorPaste over the default messenger.
  static TavisorPastePlatform& instance();
  static void setInstance(std::shared_ptr<TavisorPastePlatform> platform);
  // Start-up hands over the main engine's messenger before the first paste; without one
  // the plug-in counts as missing.
  static void setDefaultMessenger(BinaryMessenger* messenger);
};

// Over the method channel "io.pemro.tavisor/paste".
class MethodChannelTavisorPaste : public TavisorPastePlatform {
 public:
  static inline const QString channelName = QStringLiteral("io.pemro.tavisor/paste");

  explicit MethodChannelTavisorPaste(BinaryMessenger* messenger);

  // The success value, or the failure the host's error code names; a missing plug-in is
  // unsupportedPlatform. Anything else is thrown.
  QCoro::Task<PasteResult> pasteText(QString text, std::chrono::milliseconds restoreAfter) override;
  // A missing plug-in is ignored; error replies and anything else are thrown.
  QCoro::Task<void> openAccessibilitySettings() override;

 private:
  MethodChannel channel_;
};

// Pastes into the front application through the host. Holds nothing of its own.
class TavisorPaste {
 public:
  static constexpr std::chrono::milliseconds defaultRestoreAfter{300};

  // The host puts the previous clipboard back after `restoreAfter`.
  QCoro::Task<PasteResult> pasteText(
      QString text, std::chrono::milliseconds restoreAfter = defaultRestoreAfter) const;
  // Opens the Accessibility pane of the system's privacy settings.
  QCoro::Task<void> openAccessibilitySettings() const;
};

}  // namespace tavisor
