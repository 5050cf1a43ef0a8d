#pragma once

#include <QAbstractAnimation>
#include <QAnimationDriver>
#include <QCoreApplication>
#include <QEvent>

#include <chrono>

namespace tavisor::testing {

// Drives every Qt animation of the test from a clock of its own while it lives: nothing
// moves until the test moves the clock, so what a picture shows after a blend does not
// depend on how busy the machine is.
class AnimationClock : public QAnimationDriver {
 public:
  AnimationClock() { install(); }
  ~AnimationClock() override { uninstall(); }
  AnimationClock(const AnimationClock&) = delete;
  AnimationClock& operator=(const AnimationClock&) = delete;

  qint64 elapsed() const override { return now_; }

  // Animations just started join the timer from the event loop: they are let in first.
  void advanceBy(std::chrono::milliseconds step) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::MetaCall);
    now_ += step.count();
    advance();
  }
  // Past the end of every animation under way, and of any that one's end starts: what is
  // on screen has settled.
  void settle() {
    for (int i = 0; i < 3; ++i)
      advanceBy(std::chrono::seconds(60));
  }

 private:
  qint64 now_ = 0;
};

}  // namespace tavisor::testing
