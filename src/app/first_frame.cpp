#include "app/first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>

#include <chrono>

namespace tavisor {

namespace {

class FirstFrameWatch : public QObject {
 public:
  FirstFrameWatch(QWidget* view, QObject* owner, std::function<void()> work)
      : QObject(owner), view_(view), work_(std::move(work)) {
    if (view && view->isVisible()) {
      qApp->installEventFilter(this);
      QTimer::singleShot(kFirstFrameLimit, this, &FirstFrameWatch::run);
    } else {
      QMetaObject::invokeMethod(this, &FirstFrameWatch::run, Qt::QueuedConnection);
    }
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Paint && !done_ && view_ && watched->isWidgetType() &&
        view_->isAncestorOf(static_cast<QWidget*>(watched))) {
      done_ = true;
      qApp->removeEventFilter(this);
      // After this paint, the rest of its frame and what the host queued on seeing the
      // frame (its own work after the first frame): one turn of the loop, then another.
      QMetaObject::invokeMethod(
          this,
          [this] { QMetaObject::invokeMethod(this, &FirstFrameWatch::run, Qt::QueuedConnection); },
          Qt::QueuedConnection);
    }
    return QObject::eventFilter(watched, event);
  }

 private:
  static constexpr std::chrono::milliseconds kFirstFrameLimit{3000};

  void run() {
    if (ran_)
      return;
    ran_ = true;
    qApp->removeEventFilter(this);
    std::function<void()> work = std::move(work_);
    deleteLater();
    if (work)
      work();
  }

  QPointer<QWidget> view_;
  std::function<void()> work_;
  bool done_ = false;
  bool ran_ = false;
};

}  // namespace

void afterFirstFrame(QWidget* view, QObject* owner, std::function<void()> work) {
  new FirstFrameWatch(view, owner, std::move(work));
}

}  // namespace tavisor
