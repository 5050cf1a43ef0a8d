#pragma once

#include <channels/method_channel.h>
#include <desktop/desktop_types.h>

#include <QObject>
#include <QPointer>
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
//
// The snapshot is read without waiting on the pasteboard's owner; one that does not hand its
// contents over is left alone afterwards (no restore). A Command-V that could not be posted is
// a failure, with the text left on the pasteboard. Where the desktop tells when the paste's
// target read the pasteboard, the answer waits for that read (at most kReadCeiling; none is
// a failure, the text stays) and the restore comes the restore delay after it, never sooner
// than kSettleFloor.
class TavisorPastePlugin : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultRestoreDelay{300};
  static constexpr std::chrono::milliseconds kSettleFloor{300};
  static constexpr std::chrono::milliseconds kReadCeiling{3000};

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

  QCoro::Task<MethodResponse> handle(MethodCall call);
  QCoro::Task<MethodResponse> pasteText(MethodCall call);
  void restoreIfUntouched();

  Desktop& desktop_;
  MethodChannel channel_;
  std::optional<PendingRestore> pending_;
  QTimer restoreTimer_;
};

}  // namespace tavisor
