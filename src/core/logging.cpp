/*
 * Turns each message into one formatted line and hands it, in this order, to the sink, to stderr
 * for warnings and errors, and to the crash hook for errors. Sink and hook sit in function-local
 * statics that the setters replace and log reads on each call, so a change takes effect with the
 * next line. Once the handler is installed, Qt's messages get a level and a tag and take the same
 * path.
 */
#include "core/logging.h"

#include <cstdio>
#include <cstring>

namespace tavisor {

namespace {

// Process-wide on purpose: one logger for the main engine, written at start-up and read on
// the one event loop.
CrashHook& crashHook() {
  // Built on the first call, so code that runs during static initialisation already finds a valid,
  // empty hook.
  static CrashHook hook;
  return hook;
}

LogSink& logSink() {
  static LogSink sink;
  return sink;
}

// A line that makes Qt complain while it is being written must not come round again.
thread_local bool inQtHandler = false;

void onQtMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  // The flag is per thread: a Qt message raised while this thread is still logging another goes
  // straight to stderr, where going through log again could recurse without end.
  if (inQtHandler) {
    std::fprintf(stderr, "%s\n", message.toUtf8().constData());
    return;
  }
  inQtHandler = true;
  const QtMessageRoute route = routeQtMessage(type, context.category, message);
  log(route.level, route.tag, route.message);
  inQtHandler = false;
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

// Padding lines the tags up: "INFO  [asr] ready" above "ERROR [asr] ready".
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
  // Handing back the old sink lets a caller put it back afterwards.
  return std::exchange(logSink(), std::move(sink));
}

QtMessageRoute routeQtMessage(QtMsgType type, const char* category, const QString& message) {
  LogLevel level = LogLevel::debug;
  switch (type) {
    case QtDebugMsg:
      level = LogLevel::debug;
      break;
    case QtInfoMsg:
      level = LogLevel::info;
      break;
    case QtWarningMsg:
      level = LogLevel::warn;
      break;
    case QtCriticalMsg:
    case QtFatalMsg:
      level = LogLevel::error;
      break;
  }
  const char* name = category ? category : "default";
  constexpr const char* kOwnPrefix = "tavisor.";
  const std::size_t prefixLength = std::strlen(kOwnPrefix);
  // "tavisor.audio" gives the tag "audio"; a bare "tavisor." leaves nothing for a tag and is
  // treated like a foreign category.
  if (std::strncmp(name, kOwnPrefix, prefixLength) == 0 && name[prefixLength] != '\0')
    return {level, QString::fromLatin1(name + prefixLength), message};
  if (std::strcmp(name, "default") == 0)
    return {level, QStringLiteral("qt"), message};
  return {level, QStringLiteral("qt"), QString::fromLatin1(name) + QStringLiteral(": ") + message};
}

void installQtMessageHandler() {
  qInstallMessageHandler(onQtMessage);
}

}  // namespace tavisor
