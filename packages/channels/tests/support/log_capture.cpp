/*
 * Swaps Qt's process-wide message handler for a static one, which finds the living capture through
 * a single file-level pointer, so captures must not overlap.
 */
#include "support/log_capture.h"

#include <cstring>

namespace {
LogCapture* current = nullptr;
}

LogCapture::LogCapture() {
  // Set before the handler is installed, so the first message already finds its capture.
  current = this;
  previous_ = qInstallMessageHandler(&LogCapture::handle);
}

LogCapture::~LogCapture() {
  qInstallMessageHandler(previous_);
  current = nullptr;
}

bool LogCapture::anyContains(const QString& text) const {
  for (const QString& line : lines_) {
    if (line.contains(text))
      return true;
  }
  return false;
}

void LogCapture::handle(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (current && context.category && std::strcmp(context.category, "tavisor.channels") == 0) {
    current->lines_ << message;
    return;
  }
  if (current && current->previous_)
    current->previous_(type, context, message);
}
