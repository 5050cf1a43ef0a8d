#pragma once

#include <QObject>
#include <QWidget>

#include <functional>

namespace tavisor {

// Runs `work` once the first frame that shows something inside `view` has been delivered
// and what others queued on seeing that frame has run (the host reports the frame and
// starts its own work then), on the next turn when `view` is not on screen (no frame will
// come), and at the latest after a few seconds (a window kept from drawing). Ends with
// `owner`.
void afterFirstFrame(QWidget* view, QObject* owner, std::function<void()> work);

}  // namespace tavisor
