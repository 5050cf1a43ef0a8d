#include "tavisor_paste_native/tavisor_paste_plugin.h"

#include "tavisor_paste_native/pasteboard_snapshot.h"

#include <desktop/desktop.h>

namespace tavisor {

namespace {

const QUrl kAccessibilityPane(QStringLiteral(
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"));

// Command with the left Command key's device bit, as a real press carries it.
constexpr std::uint64_t kCommandV = event_flags::command | event_flags::deviceLeftCommand;

}  // namespace

TavisorPastePlugin::TavisorPastePlugin(BinaryMessenger* messenger, Desktop& desktop,
                                       QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      channel_(messenger, QStringLiteral("io.pemro.tavisor/paste")) {
  restoreTimer_.setSingleShot(true);
  connect(&restoreTimer_, &QTimer::timeout, this, [this] { restoreIfUntouched(); });
  channel_.setMethodCallHandler([this](MethodCall call) -> MethodResponse { return handle(call); });
}

TavisorPastePlugin::~TavisorPastePlugin() = default;

MethodResponse TavisorPastePlugin::handle(const MethodCall& call) {
  if (call.method == QLatin1String("pasteText"))
    return pasteText(call);
  if (call.method == QLatin1String("openAccessibilitySettings")) {
    desktop_.openUrl(kAccessibilityPane);
    return MethodResponse::success();
  }
  if (call.method == QLatin1String("accessibilityStatus"))
    return MethodResponse::success(desktop_.isProcessTrusted());
  return MethodResponse::notImplemented();
}

MethodResponse TavisorPastePlugin::pasteText(const MethodCall& call) {
  const std::optional<QString> text = call.text(QStringLiteral("text"));
  if (!text)
    return MethodResponse::error(QStringLiteral("bad_arguments"));
  if (!desktop_.isProcessTrusted())
    return MethodResponse::error(QStringLiteral("accessibility_denied"));
  const std::chrono::milliseconds delay(std::max<qint64>(
      0, call.integer(QStringLiteral("restoreAfterMs")).value_or(kDefaultRestoreDelay.count())));

  // While the last paste's text is still there untouched, what the user had before it is
  // in the waiting snapshot, not on the pasteboard.
  QList<PasteboardItem> snapshot;
  if (pending_ && desktop_.pasteboardChangeCount() == pending_->changeCount)
    snapshot = pending_->snapshot;
  else
    snapshot = takePasteboardSnapshot(desktop_);
  restoreTimer_.stop();
  pending_.reset();

  desktop_.clearPasteboard();
  if (!desktop_.writePasteboardString(*text)) {
    restorePasteboardSnapshot(desktop_, snapshot);
    return MethodResponse::error(QStringLiteral("clipboard_unavailable"));
  }
  const std::int64_t changeCount = desktop_.pasteboardChangeCount();
  desktop_.postKeyboardEvent(virtual_keys::v, true, kCommandV);
  desktop_.postKeyboardEvent(virtual_keys::v, false, kCommandV);

  pending_ = PendingRestore{std::move(snapshot), changeCount};
  restoreTimer_.start(delay);
  return MethodResponse::success();
}

void TavisorPastePlugin::restoreIfUntouched() {
  if (!pending_)
    return;
  const PendingRestore pending = std::move(*pending_);
  pending_.reset();
  // Anyone's write since the paste wins.
  if (desktop_.pasteboardChangeCount() == pending.changeCount)
    restorePasteboardSnapshot(desktop_, pending.snapshot);
}

}  // namespace tavisor
