#pragma once

#include "core/account/account_settings.h"

#include <QString>

#include <chrono>

namespace tavisor {

// Words of a text: the blank-separated pieces, or, when more, its kana and CJK ideographs
// (Japanese and Chinese are written without spaces, one word a character).
int wordCount(const QString& text);

// How long the backend may take to clean a transcript up; grows with its length, faster
// for the high quality, up to a cap. Sent as the backend's deadline and used as the call's
// own time-out.
std::chrono::milliseconds cleanupDeadline(const QString& transcript, CleanupQuality quality);

}  // namespace tavisor
