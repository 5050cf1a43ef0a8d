#pragma once

#include "core/dictation/overlay_view_state.h"

#include <async/stream.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>

namespace tavisor {

// How the main engine shows, updates and hides the pill and hears the user's actions in it.
class OverlayPresenter {
 public:
  virtual ~OverlayPresenter();

  // Shows the overlay window with `view`; completes when the host has shown it. A failed
  // call reaches the caller.
  virtual QCoro::Task<void> show(OverlayViewState view) = 0;
  // Sends a new state to a pill that is already shown; nothing waits for it.
  virtual void update(const OverlayViewState& view) = 0;
  virtual QCoro::Task<void> hide() = 0;
  // Broadcast: a listener hears only the actions that arrive after it subscribed.
  virtual Stream<OverlayAction> actions() const = 0;
};

// The presenter when there is no host: shows and hides nothing, completes at once, and
// its action stream is empty (a listener hears its end at once).
class NoOverlayPresenter final : public OverlayPresenter {
 public:
  QCoro::Task<void> show(OverlayViewState view) override;
  void update(const OverlayViewState& view) override;
  QCoro::Task<void> hide() override;
  Stream<OverlayAction> actions() const override;

  // The one instance; it holds nothing, so every scope may share it.
  static NoOverlayPresenter* instance();
};

// The presenter the dictation controller uses. Start-up overrides it with the native one;
// without that it is the NoOverlayPresenter.
inline const Provider<OverlayPresenter*> overlayPresenterProvider(
    QStringLiteral("overlayPresenterProvider"),
    [](Ref) -> OverlayPresenter* { return NoOverlayPresenter::instance(); });

}  // namespace tavisor
