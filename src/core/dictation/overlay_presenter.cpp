#include "core/dictation/overlay_presenter.h"

namespace tavisor {

OverlayPresenter::~OverlayPresenter() = default;

QCoro::Task<void> NoOverlayPresenter::show(OverlayViewState) {
  co_return;
}

void NoOverlayPresenter::update(const OverlayViewState&) {}

QCoro::Task<void> NoOverlayPresenter::hide() {
  co_return;
}

Stream<OverlayAction> NoOverlayPresenter::actions() const {
  return {};
}

NoOverlayPresenter* NoOverlayPresenter::instance() {
  static NoOverlayPresenter presenter;
  return &presenter;
}

}  // namespace tavisor
