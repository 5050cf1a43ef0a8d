#include "shell/first_paint_probe.h"

#include <QCoreApplication>
#include <QEvent>
#include <QWidget>

#include <cstdio>

namespace tavisor {

FirstPaintProbe::FirstPaintProbe(QWidget* window, QObject* parent)
    : QObject(parent), window_(window) {
  QCoreApplication::instance()->installEventFilter(this);
}

bool FirstPaintProbe::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && window_ && watched->isWidgetType() &&
      static_cast<QWidget*>(watched)->window() == window_) {
    QCoreApplication::instance()->removeEventFilter(this);
    // After this paint has been delivered, so the frame is complete.
    QMetaObject::invokeMethod(
        this,
        [] {
          std::fputs("painted\n", stdout);
          std::fflush(stdout);
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavisor
