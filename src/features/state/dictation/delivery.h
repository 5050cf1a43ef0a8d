#pragma once

#include "platform/app/app_platform.h"

#include <state/provider.h>
#include <tavisor_paste/paste_result.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <functional>
#include <memory>

namespace tavisor {

// Puts a text on the system clipboard: where a dictation is left when its paste failed.
using ClipboardWriter = std::function<void(const QString& text)>;

void writeSystemClipboard(const QString& text);

// The application's own clipboard by default; tests and the simulated desktop put theirs.
inline const Provider<ClipboardWriter> clipboardWriterProvider(
    QStringLiteral("clipboardWriterProvider"),
    [](Ref) { return ClipboardWriter([](const QString& text) { writeSystemClipboard(text); }); });

// Brings the final text of a dictation to the user: typed into this program's own focused
// field when its main window is visible and focused and a field takes it, else pasted into
// the front application through the host, which restores the clipboard 300 ms later.
// Never throws: a paste that fails in an unexpected way is an unknown failure.
QCoro::Task<PasteResult> deliverText(std::shared_ptr<AppPlatform> platform, QString text);

}  // namespace tavisor
