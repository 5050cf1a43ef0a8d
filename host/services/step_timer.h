#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tavisor {

// Runs a step after a delay on the GUI thread. Paced work (typing, scrolling) is a chain of
// these, so the thread keeps serving everything else between the steps; tests put their
// own clock in its place.
using StepTimer = std::function<void(std::chrono::milliseconds delay, std::function<void()> step)>;

// A QTimer per step, dropped with `context`.
inline StepTimer qtStepTimer(QObject* context) {
  return [context](std::chrono::milliseconds delay, std::function<void()> step) {
    QTimer::singleShot(delay, context, std::move(step));
  };
}

}  // namespace tavisor
