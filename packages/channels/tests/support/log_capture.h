#pragma once

#include <QString>
#include <QStringList>
#include <QtGlobal>

// Collects the lines logged under "tavisor.channels" while it lives; other lines go on to
// the handler that was installed before.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const QStringList& lines() const { return lines_; }
  bool anyContains(const QString& text) const;
  void clear() { lines_.clear(); }

 private:
  static void handle(QtMsgType type, const QMessageLogContext& context, const QString& message);
  QStringList lines_;
  QtMessageHandler previous_ = nullptr;
};
