#include "core/logging.h"

#include <cstdio>

namespace tavisor {

namespace {

// Process-wide on purpose: one logger for the main engine, written at start-up and read on
// the one event loop.
CrashHook& crashHook() {
  static CrashHook hook;
  return hook;
}

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

}  // namespace

QString logLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::debug:
      return QStringLiteral("debug");
    case LogLevel::info:
      return QStringLiteral("info");
    case LogLevel::warn:
      return QStringLiteral("warn");
    case LogLevel::error:
      return QStringLiteral("error");
  }
  return QStringLiteral("error");
}

QString formatLogLine(LogLevel level, const QString& tag, const QString& message) {
  return logLevelName(level).toUpper().leftJustified(5, u' ') + QStringLiteral(" [") + tag +
         QStringLiteral("] ") + message;
}

void log(LogLevel level, const QString& tag, const QString& message) {
  try {
    const QString line = formatLogLine(level, tag, message);
    if (const auto& sink = logSink()) {
      sink(level, line);
    }
    if (level == LogLevel::warn || level == LogLevel::error) {
      std::fprintf(stderr, "%s\n", line.toUtf8().constData());
      std::fflush(stderr);
    }
    if (level == LogLevel::error) {
      if (const auto& hook = crashHook()) {
        hook(line);
      }
    }
  } catch (...) {
    // Logging must never take its caller down.
  }
}

QString redact(const QString& text) {
  return QStringLiteral("<text %1 chars>").arg(text.size());
}

void setCrashHook(CrashHook hook) {
  crashHook() = std::move(hook);
}

bool hasCrashHook() {
  return static_cast<bool>(crashHook());
}

LogSink setLogSink(LogSink sink) {
  return std::exchange(logSink(), std::move(sink));
}

}  // namespace tavisor
