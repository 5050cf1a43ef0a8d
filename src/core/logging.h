#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

namespace tavisor {

enum class LogLevel { debug, info, warn, error };

// "debug", "info", "warn", "error".
QString logLevelName(LogLevel level);

// The one line a message: level in upper case padded to five, the tag in brackets, the
// message. Warn and error lines go to stderr; error lines also to the crash hook.
QString formatLogLine(LogLevel level, const QString& tag, const QString& message);

// Never throws; reporting an error line is not awaited.
void log(LogLevel level, const QString& tag, const QString& message);
inline void logDebug(const QString& tag, const QString& message) {
  log(LogLevel::debug, tag, message);
}
inline void logInfo(const QString& tag, const QString& message) {
  log(LogLevel::info, tag, message);
}
inline void logWarn(const QString& tag, const QString& message) {
  log(LogLevel::warn, tag, message);
}
inline void logError(const QString& tag, const QString& message) {
  log(LogLevel::error, tag, message);
}

// A user's text as its length: "<text N chars>", N counting UTF-16 code units.
QString redact(const QString& text);

// Receives every error line once crash reporting has started. Set once at start-up.
using CrashHook = std::function<void(const QString& line)>;
void setCrashHook(CrashHook hook);
bool hasCrashHook();

// Sees every line of every level (tests); an empty sink removes it. Returns the previous one.
using LogSink = std::function<void(LogLevel level, const QString& line)>;
LogSink setLogSink(LogSink sink);

// Where a Qt message goes: Qt's own (the "default" category and those of Qt's modules) under
// "qt", the category named in front of the message unless it is the default one; our
// packages' categories "tavisor.<name>" under their name. Critical and fatal are errors.
struct QtMessageRoute {
  LogLevel level;
  QString tag;
  QString message;

  bool operator==(const QtMessageRoute&) const = default;
};
QtMessageRoute routeQtMessage(QtMsgType type, const char* category, const QString& message);

// Sends every Qt message of the process through `log`, so that Qt's lines and those of our
// packages have the one format, reach the sink and, as errors, crash reporting. Installing it
// again changes nothing.
void installQtMessageHandler();

}  // namespace tavisor
