#pragma once

#include <QTimer>
#include <QWidget>

#include <chrono>

class QLabel;

namespace tavisor {

// Short notices at the bottom of a window, one at a time; a new one replaces the old.
class SnackBarHost : public QWidget {
  Q_OBJECT

 public:
  // The window's host, made on first use.
  static SnackBarHost* of(QWidget* widget);

  void show(const QString& message);
  QString message() const;
  bool showing() const { return isVisible(); }
  void setDuration(std::chrono::milliseconds duration) { duration_ = duration; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  explicit SnackBarHost(QWidget* window);
  void place();

  QLabel* label_;
  QTimer hideTimer_;
  std::chrono::milliseconds duration_{4000};
};

}  // namespace tavisor
