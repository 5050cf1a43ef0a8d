/*
 * Hands over a finished text, trying this program's own field first and the host's paste second,
 * and reports the outcome as a PasteResult.
 */
#include "features/state/dictation/delivery.h"

#include "core/logging.h"
#include "features/state/dictation/focused_field.h"

#include <async/failure.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QClipboard>
#include <QGuiApplication>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("dictation");

}  // namespace

void writeSystemClipboard(const QString& text) {
  if (auto* clipboard = QGuiApplication::clipboard())
    clipboard->setText(text);
}

QCoro::Task<PasteResult> deliverText(std::shared_ptr<AppPlatform> platform, QString text) {
  bool focused = false;
  if (platform) {
    try {
      focused = co_await platform->ownWindowFocused();
    } catch (...) {
      // Not knowing counts as not focused, so a failed query still leads to the paste below.
      focused = false;
    }
  }
  // A focused window alone is not enough: when no field takes the text, the paste is tried as
  // well.
  if (focused && insertIntoFocusedField(text))
    co_return PasteResult::success();
  try {
    co_return co_await TavisorPaste().pasteText(text, TavisorPaste::defaultRestoreAfter);
  } catch (...) {
    logWarn(kTag, QStringLiteral("paste call failed (") + typeNameOf(std::current_exception()) +
                      QLatin1Char(')'));
  }
  co_return PasteResult(PasteFailure::unknown);
}

}  // namespace tavisor
