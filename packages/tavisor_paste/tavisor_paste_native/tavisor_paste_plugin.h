#pragma once

#include <channels/method_channel.h>
#include <desktop/desktop_types.h>

#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tavisor {

class BinaryMessenger;
class Desktop;

// The host's half of the paste plug-in, on "io.pemro.tavisor/paste". "pasteText" saves the
// general pasteboard, puts the text there, presses Command-V for the user and, after the
// restore delay, puts the saved contents back unless someone else wrote to the pasteboard
// in between. A paste while a restore still waits, with its text still on the pasteboard,
// takes over the waiting snapshot, so quick successive pastes still give the user's own
// clipboard back. Also "openAccessibilitySettings" and "accessibilityStatus".
class TavisorPastePlugin : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultRestoreDelay{300};

  TavisorPastePlugin(BinaryMessenger* messenger, Desktop& desktop, QObject* parent = nullptr);
  ~TavisorPastePlugin() override;

  bool restorePending() const { return pending_.has_value(); }
  // How long the waiting restore was set to wait.
  std::chrono::milliseconds restoreDelay() const { return restoreTimer_.intervalAsDuration(); }

 private:
  struct PendingRestore {
    QList<PasteboardItem> snapshot;
    std::int64_t changeCount = 0;
  };

  MethodResponse handle(const MethodCall& call);
  MethodResponse pasteText(const MethodCall& call);
  void restoreIfUntouched();

  Desktop& desktop_;
  MethodChannel channel_;
  std::optional<PendingRestore> pending_;
  QTimer restoreTimer_;
};

}  // namespace tavisor
