#pragma once

#include <QString>

namespace tavisor {

enum class HostLogLevel { debug, info, warn, error };

// The host's lines in the program's one format: the level in upper case padded to five,
// the tag in brackets, the message ("WARN  [host] ..."). Warn and error lines go to
// stderr. Never throws.
QString formatHostLogLine(HostLogLevel level, const QString& tag, const QString& message);
void hostLog(HostLogLevel level, const QString& tag, const QString& message);
inline void hostWarn(const QString& tag, const QString& message) {
  hostLog(HostLogLevel::warn, tag, message);
}
inline void hostError(const QString& tag, const QString& message) {
  hostLog(HostLogLevel::error, tag, message);
}

// Sends Qt's own messages through the same lines: warnings and worse go to stderr under the
// tag "qt" with the category before the text, debug and info lines are dropped.
void installHostQtMessageHandler();

// Sees every line of every level (tests); an empty sink removes it. Returns the previous one.
using HostLogSink = void (*)(HostLogLevel level, const QString& line);
HostLogSink setHostLogSink(HostLogSink sink);

}  // namespace tavisor
