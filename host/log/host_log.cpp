#include "log/host_log.h"

#include <QtGlobal>

#include <cstdio>
#include <utility>

namespace tavisor {

namespace {

HostLogSink& sink() {
  static HostLogSink current = nullptr;
  return current;
}

QString levelName(HostLogLevel level) {
  switch (level) {
    case HostLogLevel::debug:
      return QStringLiteral("DEBUG");
    case HostLogLevel::info:
      return QStringLiteral("INFO");
    case HostLogLevel::warn:
      return QStringLiteral("WARN");
    case HostLogLevel::error:
      return QStringLiteral("ERROR");
  }
  return QStringLiteral("ERROR");
}

}  // namespace

QString formatHostLogLine(HostLogLevel level, const QString& tag, const QString& message) {
  return levelName(level).leftJustified(5, u' ') + QStringLiteral(" [") + tag +
         QStringLiteral("] ") + message;
}

void hostLog(HostLogLevel level, const QString& tag, const QString& message) {
  try {
    const QString line = formatHostLogLine(level, tag, message);
    if (HostLogSink current = sink())
      current(level, line);
    if (level == HostLogLevel::warn || level == HostLogLevel::error) {
      std::fprintf(stderr, "%s\n", line.toUtf8().constData());
      std::fflush(stderr);
    }
  } catch (...) {
    // Logging must never take its caller down.
  }
}

void installHostQtMessageHandler() {
  qInstallMessageHandler(
      [](QtMsgType type, const QMessageLogContext& context, const QString& message) {
        HostLogLevel level = HostLogLevel::debug;
        switch (type) {
          case QtDebugMsg:
            level = HostLogLevel::debug;
            break;
          case QtInfoMsg:
            level = HostLogLevel::info;
            break;
          case QtWarningMsg:
            level = HostLogLevel::warn;
            break;
          case QtCriticalMsg:
          case QtFatalMsg:
            level = HostLogLevel::error;
            break;
        }
        const QString category = QString::fromLatin1(context.category ? context.category : "");
        hostLog(level, QStringLiteral("qt"),
                category.isEmpty() || category == QLatin1String("default")
                    ? message
                    : category + QStringLiteral(": ") + message);
      });
}

HostLogSink setHostLogSink(HostLogSink next) {
  return std::exchange(sink(), next);
}

}  // namespace tavisor
