#include "support/log_capture.h"

namespace tavisor::testing {

LogCapture::LogCapture() {
  previous_ = setLogSink([this](LogLevel level, const QString& line) {
    lines_ << line;
    levels_ << level;
  });
}

LogCapture::~LogCapture() {
  setLogSink(std::move(previous_));
}

QStringList LogCapture::lines(LogLevel level) const {
  QStringList out;
  for (qsizetype i = 0; i < lines_.size(); ++i) {
    if (levels_[i] == level)
      out << lines_[i];
  }
  return out;
}

bool LogCapture::anyContains(const QString& fragment) const {
  for (const auto& line : lines_) {
    if (line.contains(fragment))
      return true;
  }
  return false;
}

}  // namespace tavisor::testing
