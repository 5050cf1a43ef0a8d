#include "core/dictation/overlay_presenter.h"

#include <state/provider_scope.h>

#include <QtTest>

using namespace tavisor;

namespace {

// Records what it is asked to show, to tell an override from the default.
class RecordingPresenter final : public OverlayPresenter {
 public:
  QCoro::Task<void> show(OverlayViewState view) override {
    shown << view;
    co_return;
  }
  void update(const OverlayViewState& view) override { shown << view; }
  QCoro::Task<void> hide() override { co_return; }
  Stream<OverlayAction> actions() const override { return controller.stream(); }

  QList<OverlayViewState> shown;
  StreamController<OverlayAction> controller;
};

}  // namespace

class OverlayPresenterTest : public QObject {
  Q_OBJECT

 private slots:
  void noPresenterCompletesAtOnce() {
    NoOverlayPresenter* presenter = NoOverlayPresenter::instance();
    auto showing = presenter->show(OverlayViewState());
    QVERIFY(showing.isReady());
    presenter->update(OverlayViewState());
    auto hiding = presenter->hide();
    QVERIFY(hiding.isReady());
  }

  void noPresenterHasAnEmptyActionStream() {
    bool done = false;
    int heard = 0;
    Subscription sub = NoOverlayPresenter::instance()->actions().listen(
        [&](const OverlayAction&) { ++heard; }, {}, [&] { done = true; });
    QVERIFY(done);
    QCOMPARE(heard, 0);
  }

  void providerDefaultsToNoPresenter() {
    ProviderScope scope;
    QCOMPARE(scope.read(overlayPresenterProvider),
             static_cast<OverlayPresenter*>(NoOverlayPresenter::instance()));
  }

  void startUpOverrideReplacesTheDefault() {
    RecordingPresenter recording;
    ProviderScope scope({overlayPresenterProvider.overrideWithValue(&recording)});
    OverlayPresenter* presenter = scope.read(overlayPresenterProvider);
    QCOMPARE(presenter, static_cast<OverlayPresenter*>(&recording));
    presenter->update(OverlayViewState(OverlayMode::pill, PillModel(PillPhase::done)));
    QCOMPARE(recording.shown.size(), 1);
  }
};

QTEST_GUILESS_MAIN(OverlayPresenterTest)
#include "overlay_presenter_test.moc"
