#pragma once

#include "core/logging.h"

#include <QList>
#include <QStringList>

namespace tavisor::testing {

// Records every log line of every level while it lives.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  QStringList lines() const { return lines_; }
  QStringList lines(LogLevel level) const;
  bool contains(const QString& line) const { return lines_.contains(line); }
  // Whether any line holds `fragment` (for scanning for secrets).
  bool anyContains(const QString& fragment) const;
  void clear() {
    lines_.clear();
    levels_.clear();
  }

 private:
  QStringList lines_;
  QList<LogLevel> levels_;
  LogSink previous_;
};

}  // namespace tavisor::testing
