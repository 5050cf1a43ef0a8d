#include "features/pages/dictation/timer_source.h"

#include <QTimer>

namespace tavisor {

namespace {

// The callback may drop its own handle: the function stays alive while it runs and the
// timer is deleted on a later turn, never inside its own signal.
class QtTimerHandle final : public TimerHandle {
 public:
  QtTimerHandle(std::chrono::milliseconds interval, bool repeating, std::function<void()> fire)
      : timer_(new QTimer) {
    timer_->setTimerType(Qt::PreciseTimer);
    timer_->setSingleShot(!repeating);
    timer_->setInterval(interval);
    auto shared = std::make_shared<std::function<void()>>(std::move(fire));
    QObject::connect(timer_, &QTimer::timeout, timer_, [shared] {
      const auto keep = shared;
      (*keep)();
    });
    timer_->start();
  }
  ~QtTimerHandle() override {
    timer_->stop();
    timer_->deleteLater();
  }

 private:
  QTimer* timer_;
};

class SystemTimerSource final : public TimerSource {
 public:
  std::unique_ptr<TimerHandle> start(std::chrono::milliseconds interval, bool repeating,
                                     std::function<void()> fire) override {
    return std::make_unique<QtTimerHandle>(interval, repeating, std::move(fire));
  }
};

}  // namespace

std::shared_ptr<TimerSource> TimerSource::system() {
  static const auto source = std::make_shared<SystemTimerSource>();
  return source;
}

}  // namespace tavisor
