/*
 * Shows the setup guide: step rows at the left, one step's view at the right, Back and Continue
 * beneath it. refresh() copies the watched state into members, builds the rows, calls showView()
 * if another step is due, and sets the marks and buttons. Clicks go through go() or moveBy(),
 * which change current_ and refresh again, while tick() invalidates the host's answers at an
 * interval. Skip and Finish both end in finishFrom(), which completes the onboarding and then
 * calls openDashboard_.
 */
#include "features/screens/onboarding/onboarding_page.h"

#include "core/logging.h"
#include "features/screens/dashboard/dashboard_shell.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>
#include <state/consumer.h>

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("onboarding");

}  // namespace

OnboardingPage::OnboardingPage(ProviderScope& scope, std::function<void()> openDashboard,
                               OnboardingOptions options, QWidget* parent)
    : QWidget(parent),
      scope_(scope),
      openDashboard_(std::move(openDashboard)),
      options_(std::move(options)) {
  setObjectName(QStringLiteral("OnboardingPage"));
  // An unset opener falls back to the desktop's own, so showView() can hand openUrl to every step
  // without testing it.
  if (!options_.openUrl)
    options_.openUrl = [](const QUrl& url) { return QDesktopServices::openUrl(url); };

  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* panel = new PaletteBackground(&TavisorPalette::sidebar, this);
  panel->setObjectName(QStringLiteral("stepPanel"));
  panel->setFixedWidth(kPanelWidth);
  auto* side = new QVBoxLayout(panel);
  side->setContentsMargins(18, 48, 18, 18);
  side->setSpacing(0);
  side->addWidget(new ProductMark(44, panel), 0, Qt::AlignLeft);
  side->addSpacing(16);
  auto* name = new PaletteLabel(QStringLiteral("Set up Tavisor"), &TavisorPalette::foreground,
                                uiFont(20, 700), panel);
  name->setObjectName(QStringLiteral("guideName"));
  side->addWidget(name);
  side->addSpacing(4);
  auto* about = new PaletteLabel(QStringLiteral("A few steps, about a minute."),
                                 &TavisorPalette::muted, uiFont(13.5), panel);
  about->setWordWrap(true);
  side->addWidget(about);
  side->addSpacing(22);
  rowsBox_ = new QWidget(panel);
  auto* rows = new QVBoxLayout(rowsBox_);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(4);
  side->addWidget(rowsBox_);
  side->addStretch(1);
  skip_ = new LinkButton(
      QStringLiteral("Skip setup"), &TavisorPalette::muted, uiFont(14),
      [this] { unawaited(finishFrom(this), kTag); }, panel);
  skip_->setObjectName(QStringLiteral("skipSetup"));
  side->addWidget(skip_, 0, Qt::AlignLeft);
  row->addWidget(panel);

  main_ = new QWidget(this);
  auto* column = new QVBoxLayout(main_);
  column->setContentsMargins(40, 48, 40, 28);
  column->setSpacing(0);
  position_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13.5, 500), main_);
  position_->setObjectName(QStringLiteral("position"));
  column->addWidget(position_);
  column->addSpacing(6);
  titleBox_ = new QWidget(main_);
  auto* titleLayout = new QVBoxLayout(titleBox_);
  titleLayout->setContentsMargins(0, 0, 0, 0);
  column->addWidget(titleBox_);
  column->addSpacing(20);
  content_ = new QWidget;
  auto* contentLayout = new QVBoxLayout(content_);
  contentLayout->setContentsMargins(0, 0, 12, 12);
  contentLayout->setSpacing(0);
  scroll_ = new ScrollPage(content_, main_);
  // The stretch gives the spare height to the scrolling part, which keeps the button row at the
  // bottom edge.
  column->addWidget(scroll_, 1);
  column->addSpacing(16);

  auto* bottom = new QHBoxLayout;
  bottom->setContentsMargins(0, 0, 0, 0);
  bottom->setSpacing(14);
  back_ = new PillButton(
      QStringLiteral("Back"), [this] { moveBy(-1); }, std::nullopt, false, main_);
  back_->setObjectName(QStringLiteral("back"));
  bottom->addWidget(back_);
  bottom->addStretch(1);
  later_ = new LinkButton(
      QStringLiteral("Do this later"), &TavisorPalette::muted, uiFont(14), [this] { moveBy(1); },
      main_);
  later_->setObjectName(QStringLiteral("later"));
  bottom->addWidget(later_);
  primary_ = new AccentButton(
      QStringLiteral("Continue"),
      [this] {
        // Whether this is the last step is asked at the click, since the list depends on the
        // platform and is still empty while the page is being built.
        if (viewStep_ && !steps_.isEmpty() && *viewStep_ == steps_.last())
          unawaited(finishFrom(this), kTag);
        else
          moveBy(1);
      },
      main_);
  primary_->setObjectName(QStringLiteral("primary"));
  bottom->addWidget(primary_);
  column->addLayout(bottom);
  row->addWidget(main_, 1);

  // The drag area is in no layout: resizeEvent() gives it its place, and raising it keeps it above
  // the two columns.
  drag_ = new WindowDragArea(this);
  drag_->raise();

  try {
    // Read before the first refresh(), so that the guide opens on the saved step. If this throws,
    // current_ stays empty and refresh() takes the first step.
    current_ = savedSetupStep(*scope_.read(preferencesProvider));
  } catch (...) {
    logWarn(kTag, QStringLiteral("the saved step could not be read (") +
                      typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
  refresh_.setInterval(options_.refresh);
  connect(&refresh_, &QTimer::timeout, this, [this] { tick(); });
  refresh_.start();
  consumer_ = new Consumer(this, scope_, [this] { refresh(); });
  // The first run is made by hand, because it is what registers the watches that later bring the
  // consumer back here.
  refresh();
}

OnboardingPage::~OnboardingPage() {
  refresh_.stop();
  // The view goes before the page's own widgets, so that what it holds ends first.
  delete view_;
  view_ = nullptr;
}

// Permissions and the globe key can be changed in the system's settings while the guide is open,
// so they are asked for again at each tick. Both share one try: if the first throws, the second
// waits for the next tick.
void OnboardingPage::tick() {
  // A read still under way is left to finish: a slow host is not asked again meanwhile.
  try {
    if (!scope_.read(permissionsProvider).isLoading())
      scope_.invalidate(permissionsProvider);
    if (!scope_.read(globeKeyProvider).isLoading())
      scope_.invalidate(globeKeyProvider);
  } catch (...) {
    logWarn(kTag, QStringLiteral("refresh failed (") + typeNameOf(std::current_exception()) +
                      QLatin1Char(')'));
  }
}

// Answers from the members refresh() has just filled and watches nothing itself, so it must run
// after them. A value not yet known counts as not done.
bool OnboardingPage::isDone(SetupStep step) const {
  switch (step) {
    case SetupStep::account:
      return user_.has_value();
    case SetupStep::microphone:
      // Where every program may use the microphone, there must also be one to open.
      return permissions_ && permissions_->microphone == MicrophoneAccess::granted &&
             !noMicrophone_;
    case SetupStep::accessibility:
      return permissions_ && permissions_->accessibility;
    case SetupStep::globeKey:
      // An empty globe_ equals neither value, so the step stays open until the host has answered.
      return globe_ == GlobeKeyAction::doNothing || globe_ == GlobeKeyAction::notApplicable;
    case SetupStep::tryIt:
      return triedIt_;
    case SetupStep::practice:
      return practised_;
    case SetupStep::autopilot:
      return autopilotTried_;
  }
  // The switch has no default, which lets a compiler warn when a new step is left out; this line
  // only serves a value outside the enum.
  return false;
}

void OnboardingPage::refresh() {
  user_ = signedInUser(consumer_->watch(currentUserProvider));
  permissions_ = consumer_->watch(permissionsProvider).valueOrNull();
  noMicrophone_ = false;
  if (permissions_ && permissions_->microphone == MicrophoneAccess::granted) {
    const AsyncValue<QList<MicrophoneEntry>> devices = consumer_->watch(microphonesProvider);
    // Only a list known to be empty counts. With access granted, an empty list leaves the step
    // undone, while one still loading or failed leaves the flag false and the step done.
    noMicrophone_ = devices.hasValue() && devices.value().isEmpty();
  }
  globe_ = consumer_->watch(globeKeyProvider).valueOrNull();
  triedIt_ = consumer_->watch(triedItProvider);
  practised_ = consumer_->watch(practisedProvider);
  autopilotTried_ = consumer_->watch(autopilotTriedProvider);
  const AsyncValue<DesktopFacts> facts = consumer_->watch(desktopFactsProvider);
  // Until the desktop has said what it is, the guide does not know its steps.
  if (!facts.hasValue() && !facts.hasError()) {
    main_->hide();
    return;
  }
  // If the facts failed and hold no value, the mac steps stand in, so the guide appears instead of
  // staying hidden.
  const QList<SetupStep> steps = stepsFor(setupPlatformOf(facts.valueOr(DesktopFacts::mac())));
  if (steps != steps_) {
    steps_ = steps;
    // Rows are made anew only when the list itself differs, and together with steps_, so rows_[i]
    // always belongs to steps_[i] in the marking loop below.
    for (StepRow* row : rows_)
      delete row;
    rows_.clear();
    for (qsizetype i = 0; i < steps_.size(); ++i) {
      const SetupStep step = steps_[i];
      auto* row = new StepRow(int(i + 1), setupStepTitle(step), rowsBox_);
      row->setObjectName(QStringLiteral("step-") + setupStepName(step));
      connect(row, &QAbstractButton::clicked, this, [this, step] { go(step); });
      rowsBox_->layout()->addWidget(row);
      rows_.append(row);
    }
    // New rows join the tab chain at its end, and showView() may not run in this pass to put them
    // in order.
    orderFocus();
  }
  main_->show();
  // A saved step may be absent from this platform's list; then the first is shown and current_ is
  // left alone. The list must not be empty here.
  const SetupStep shown = current_ && steps_.contains(*current_) ? *current_ : steps_.first();
  // The view is kept while its step stays the same, so a refresh does not wipe what it holds, such
  // as text typed in the practice boxes.
  if (shown != viewStep_)
    showView(shown);
  const qsizetype index = steps_.indexOf(shown);
  const bool last = index == steps_.size() - 1;
  for (qsizetype i = 0; i < rows_.size(); ++i) {
    rows_[i]->setDone(isDone(steps_[i]));
    rows_[i]->setShown(i == index);
  }
  // With five steps, index 0 hides Back, and index 4 hides "Do this later" and reads "Finish". In
  // between, "Do this later" shows only while the step is not done; it moves on just as Continue
  // does.
  back_->setVisible(index > 0);
  later_->setVisible(!last && !isDone(shown));
  primary_->setText(last ? QStringLiteral("Finish") : QStringLiteral("Continue"));
  primary_->updateGeometry();
}

void OnboardingPage::showView(SetupStep step) {
  // Must be asked before the delete below, which takes the focused widget with it. With no focus
  // at all isAncestorOf() gets null and answers false.
  const bool hadFocus = view_ && view_->isAncestorOf(QApplication::focusWidget());
  // The old view ends first: its "setup-test" binding is released before a new one is made.
  delete view_;
  view_ = nullptr;
  viewStep_ = step;
  GuideContext context{scope_, options_.openUrl};
  switch (step) {
    case SetupStep::account:
      view_ = new AccountStepView(context, content_);
      break;
    case SetupStep::microphone:
      view_ = new MicrophoneStepView(context, content_);
      break;
    case SetupStep::accessibility:
      view_ = new AccessibilityStepView(context, content_);
      break;
    case SetupStep::globeKey:
      view_ = new GlobeKeyStepView(context, content_);
      break;
    case SetupStep::tryIt:
      view_ = new TryItStepView(context, content_);
      break;
    case SetupStep::practice:
      view_ = new PracticeStepView(context, content_);
      break;
    case SetupStep::autopilot:
      view_ = new AutopilotStepView(context, content_);
      break;
  }
  content_->layout()->addWidget(view_);
  // A child added to a parent that is already visible stays hidden until it is shown.
  view_->show();
  // The scroll area outlives the views, so without this a new step would open at the last one's
  // offset.
  scroll_->verticalScrollBar()->setValue(0);
  // Counted from one: index 2 in a list of seven reads "Step 3 of 7".
  position_->setText(QStringLiteral("Step ") + QString::number(steps_.indexOf(step) + 1) +
                     QStringLiteral(" of ") + QString::number(steps_.size()));
  delete title_;
  title_ = new PageTitle(setupStepTitle(step), nullptr, titleBox_);
  title_->setObjectName(QStringLiteral("title"));
  titleBox_->layout()->addWidget(title_);
  title_->show();
  orderFocus();
  if (hadFocus)
    primary_->setFocus(Qt::OtherFocusReason);
}

// To be called again whenever the rows or the view are replaced, since new widgets are not yet in
// the chain.
void OnboardingPage::orderFocus() {
  // Tab goes down the step list, to "Skip setup", through the step, then along the bottom
  // row: the order the page reads in.
  QList<QWidget*> chain;
  for (StepRow* row : rows_)
    chain << row;
  chain << skip_ << scroll_;
  if (view_) {
    for (QWidget* w : view_->findChildren<QWidget*>()) {
      if (w->focusPolicy() & Qt::TabFocus)
        chain << w;
    }
  }
  chain << back_ << later_ << primary_;
  // Each call places the second widget after the first, so the pairs must run from front to back:
  // a-b, then b-c.
  for (qsizetype i = 1; i < chain.size(); ++i)
    QWidget::setTabOrder(chain[i - 1], chain[i]);
}

void OnboardingPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  if (focusGiven_)
    return;
  focusGiven_ = true;
  // Once the window is up, whatever it gave the focus to as it came up.
  QTimer::singleShot(0, this, [this] { focusContinue(); });
  // The window may be activated after the timer above has fired and move the focus then, so the
  // first activation is waited for too.
  window()->installEventFilter(this);
}

void OnboardingPage::focusContinue() {
  // Continue is where the keyboard starts, unless the step took the focus itself.
  QWidget* inside = window()->focusWidget();
  // The window's own focus widget is used because it is known even while the window is inactive,
  // when the application has none.
  if (!(inside && view_ && view_->isAncestorOf(inside)))
    primary_->setFocus(Qt::OtherFocusReason);
}

bool OnboardingPage::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window() && event->type() == QEvent::WindowActivate) {
    // Heard once only: on later returns to the window the focus stays where the user left it.
    window()->removeEventFilter(this);
    QTimer::singleShot(0, this, [this] { focusContinue(); });
  }
  return QWidget::eventFilter(watched, event);
}

// The step is shown whether or not it can be stored; the write is not waited for, and a failure to
// start it is only logged.
void OnboardingPage::go(SetupStep step) {
  current_ = step;
  try {
    Preferences* preferences = scope_.read(preferencesProvider);
    unawaited(preferences->setString(kOnboardingStepKey, setupStepName(step)), kTag);
  } catch (...) {
    logWarn(kTag, QStringLiteral("the shown step was not stored (") +
                      typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
  refresh();
}

void OnboardingPage::moveBy(int delta) {
  if (!viewStep_)
    return;
  const qsizetype index = steps_.indexOf(*viewStep_) + delta;
  // A move past either end does nothing: from index 4 of five, +1 gives 5 and returns.
  if (index < 0 || index >= steps_.size())
    return;
  // A button that hides under the keyboard hands the focus on to Continue.
  QWidget* focus = QApplication::focusWidget();
  go(steps_[index]);
  if (focus && !focus->isVisible())
    primary_->setFocus(Qt::TabFocusReason);
}

QCoro::Task<void> OnboardingPage::finish() {
  return finishFrom(this);
}

// Static, with a guarded pointer, because the page can be destroyed while complete() is awaited;
// self is tested again before any member is touched. If complete() throws, the dashboard is not
// opened.
QCoro::Task<void> OnboardingPage::finishFrom(QPointer<OnboardingPage> self) {
  OnboardingDone& done = self->scope_.notifier(onboardingDoneProvider);
  co_await done.complete();
  if (!self)
    co_return;
  // Held by the caller: opening the dashboard lets the page go.
  const std::function<void()> open = self->openDashboard_;
  if (open)
    open();
}

void OnboardingPage::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), tavisorPalette(this).window);
}

void OnboardingPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Follows the page's width at each resize, as no layout does it.
  drag_->setGeometry(0, 0, width(), DashboardShell::kDragHeight);
  drag_->raise();
}

}  // namespace tavisor
