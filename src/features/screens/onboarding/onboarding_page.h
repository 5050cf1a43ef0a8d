#pragma once

#include "features/screens/onboarding/guide_steps.h"
#include "features/state/auth/auth_service.h"
#include "features/state/onboarding/onboarding_state.h"

#include <qcoro/qcorotask.h>
#include <QList>
#include <QTimer>
#include <QUrl>
#include <QWidget>

#include <chrono>
#include <functional>
#include <optional>

namespace tavisor {

class Consumer;
class LinkButton;
class PaletteLabel;
class PageTitle;
class PillButton;
class ProviderScope;
class ScrollPage;
class WindowDragArea;

struct OnboardingOptions {
  // How often the permissions and the Globe key are read again while the guide is shown.
  std::chrono::milliseconds refresh{1000};
  // Opens a settings pane's address; the system's browser opener unless told.
  std::function<bool(const QUrl&)> openUrl;
};

// Route "/welcome": the setup guide. The step list at the left, the shown step at the right
// with Back, "Do this later" and Continue (Finish on the last step) below it. It reopens on
// the step it showed last; Finish and "Skip setup" end it and open the dashboard.
class OnboardingPage : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPanelWidth = 260;

  OnboardingPage(ProviderScope& scope, std::function<void()> openDashboard,
                 OnboardingOptions options = {}, QWidget* parent = nullptr);
  ~OnboardingPage() override;

  // The steps of this desktop; empty until the desktop has said what it is.
  const QList<SetupStep>& steps() const { return steps_; }
  // The step shown, once the steps are known.
  std::optional<SetupStep> shownStep() const { return viewStep_; }
  QWidget* stepView() const { return view_; }
  bool isDone(SetupStep step) const;
  QList<StepRow*> stepRows() const { return rows_; }
  ScrollPage* scrollArea() const { return scroll_; }

  // Shows a step and stores it as the one to reopen on.
  void go(SetupStep step);
  // Marks the guide done, then opens the dashboard if the guide is still shown.
  QCoro::Task<void> finish();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void orderFocus();
  void focusContinue();
  void refresh();
  void tick();
  void showView(SetupStep step);
  void moveBy(int delta);
  static QCoro::Task<void> finishFrom(QPointer<OnboardingPage> self);

  ProviderScope& scope_;
  std::function<void()> openDashboard_;
  OnboardingOptions options_;
  Consumer* consumer_;
  QTimer refresh_;
  std::optional<SetupStep> current_;
  std::optional<SetupStep> viewStep_;
  QList<SetupStep> steps_;
  QList<StepRow*> rows_;
  QWidget* rowsBox_;
  QWidget* main_;
  PaletteLabel* position_;
  PageTitle* title_ = nullptr;
  QWidget* titleBox_;
  ScrollPage* scroll_;
  QWidget* content_;
  QWidget* view_ = nullptr;
  PillButton* back_;
  LinkButton* later_;
  PillButton* primary_;
  LinkButton* skip_;
  WindowDragArea* drag_;
  // The values a step's goal is judged by, as last seen.
  std::optional<AuthUser> user_;
  std::optional<PlatformPermissions> permissions_;
  bool noMicrophone_ = false;  // allowed, but the desktop lists no device
  std::optional<GlobeKeyAction> globe_;
  bool triedIt_ = false;
  bool practised_ = false;
  bool autopilotTried_ = false;
  bool focusGiven_ = false;
};

}  // namespace tavisor
