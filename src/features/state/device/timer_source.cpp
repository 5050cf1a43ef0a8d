/*
 * Makes timers on the Qt event loop whose lifetime is bound to the returned Subscription. Both
 * after and every go through startTimer, and the two differ only in whether the QTimer deletes
 * itself on firing.
 */
#include "features/state/device/timer_source.h"

#include <QPointer>
#include <QTimer>

namespace tavisor {

namespace {

Subscription startTimer(std::chrono::milliseconds interval, bool single,
                        std::function<void()> fire) {
  auto* timer = new QTimer();
  timer->setSingleShot(single);
  timer->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer, &QTimer::timeout, timer, [timer, single, fire = std::move(fire)] {
    // A single shot is done once it fired: the handle then only forgets it.
    if (single)
      timer->deleteLater();
    fire();
  });
  timer->start(interval);
  // The QPointer turns null once a fired single shot has been deleted, so a handle dropped later
  // finds nothing to stop and touches no freed timer.
  QPointer<QTimer> guard(timer);
  return Subscription([guard] {
    if (guard) {
      guard->stop();
      guard->deleteLater();
    }
  });
}

}  // namespace

TimerSource::~TimerSource() = default;

Subscription QtTimerSource::after(std::chrono::milliseconds delay, std::function<void()> fire) {
  return startTimer(delay, true, std::move(fire));
}

Subscription QtTimerSource::every(std::chrono::milliseconds period, std::function<void()> fire) {
  return startTimer(period, false, std::move(fire));
}

std::shared_ptr<TimerSource> QtTimerSource::shared() {
  static const auto source = std::make_shared<QtTimerSource>();
  return source;
}

}  // namespace tavisor
