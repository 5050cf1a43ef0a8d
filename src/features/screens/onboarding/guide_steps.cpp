/*
 * Builds the pages of the setup guide, each a widget that derives from a common step. A
 * constructor fills the column and then calls follow(), which creates the consumer and runs
 * refresh() for the first time. From then on refresh() turns watched providers and a few local
 * flags into texts and visibility, and it runs again whenever a watched value or a flag changes.
 * Requests to the host go through ask(), which marks the step busy, reports a failure and
 * refreshes at the end. The steps that check something by trying it report success to a provider
 * through pass().
 */
#include "features/screens/onboarding/guide_steps.h"

#include "core/logging.h"
#include "features/pages/auth/sign_in_dialog.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/dictation_controller.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "features/state/onboarding/onboarding_state.h"
#include "features/state/onboarding/practice_lines.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/spectrum_bars.h"

#include <async/failure.h>
#include <async/unawaited.h>
#include <preferences/preferences.h>
#include <state/consumer.h>

#include <QAbstractTextDocumentLayout>
#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("onboarding");
const QString kMicrophonePane =
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone");
// A Mac hears the keyboard once Accessibility is on; other desktops have no such step, and
// a desktop without key events (Wayland, no display) gives none at all.
QString keyboardNotHeard(TargetPlatform platform) {
  return platform == TargetPlatform::macOS
             ? QStringLiteral("Tavisor cannot hear the keyboard yet. Check the Accessibility step.")
             : QStringLiteral(
                   "Tavisor cannot hear the keyboard on this desktop. Shortcuts need "
                   "an X11 session.");
}

PaletteLabel* heading(const QString& text, QWidget* parent) {
  auto* label = new PaletteLabel(text, &TavisorPalette::foreground, uiFont(16, 600), parent);
  label->setWordWrap(true);
  return label;
}

// The row is returned without a parent, so the caller has to hand it to setLayout() or
// addLayout(), which takes ownership. Hidden buttons take no room in it, and the stretch at the
// end keeps the visible ones together on the left.
QHBoxLayout* buttonRow(std::initializer_list<QWidget*> buttons) {
  auto* row = new QHBoxLayout;
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(10);
  for (QWidget* button : buttons)
    row->addWidget(button);
  row->addStretch(1);
  return row;
}

GuideKeys keysOf(Consumer& consumer) {
  // These are watch() calls, so a step that calls this from refresh() runs again when the
  // shortcuts, the platform or the desktop facts change. As long as the facts have no value, the
  // Mac's stand in for them.
  return guideKeys(consumer.watch(shortcutsProvider), consumer.watch(hostPlatformProvider),
                   consumer.watch(desktopFactsProvider).valueOr(DesktopFacts::mac()));
}

}  // namespace

GuideStep::GuideStep(GuideContext context, QWidget* parent)
    : QWidget(parent), context_(std::move(context)) {
  column_ = new QVBoxLayout(this);
  column_->setContentsMargins(0, 0, 0, 0);
  column_->setSpacing(14);
}

void GuideStep::follow() {
  // Derived constructors call this after making their own widgets, because the refresh() below
  // already writes to them. It cannot move into the base constructor, where the derived part does
  // not exist yet. The failure text goes in last, under the step's content, and the stretch after
  // it takes up the spare height.
  failure_ = guideBody(QString(), this);
  failure_->setObjectName(QStringLiteral("failure"));
  failure_->setColor(&TavisorPalette::foreground);
  failure_->hide();
  column_->addWidget(failure_);
  column_->addStretch(1);
  // The consumer has to be stored before the first refresh(), which does its watching through it.
  consumer_ = new Consumer(this, context_.scope, [this] { refresh(); });
  refresh();
}

void GuideStep::showFailure(const QString& message, std::exception_ptr error) {
  // The log gets only the type of the error and the step's object name, while the user reads the
  // prepared message.
  logWarn(kTag, objectName() + QStringLiteral(": request failed (") + typeNameOf(error) +
                    QLatin1Char(')'));
  failure_->setText(message);
  failure_->show();
}

void GuideStep::clearFailure() {
  failure_->hide();
}

void GuideStep::listenForTaps(const ShortcutBinding& binding, std::function<void()> onTap) {
  // The old binding goes first: the host holds one "setup-test" at a time.
  taps_.cancel();
  // Noted before the attempt, and kept even if it fails. The refresh() methods compare this with
  // the current shortcut, so a failure that refreshes does not subscribe again and fail in a loop.
  listened_ = binding;
  // An error belonged to the subscription just cancelled; the new one starts without it.
  keyError_.reset();
  const QString notHeard = keyboardNotHeard(consumer_->read(hostPlatformProvider));
  try {
    const std::shared_ptr<AppPlatform> platform = consumer_->read(appPlatformProvider);
    taps_ = platform->shortcutTaps(tapModifiersOf(binding))
                .listen([onTap = std::move(onTap)](const ShortcutTap&) { onTap(); },
                        [this, notHeard](std::exception_ptr) {
                          // This may arrive long after the call, so the step has to be refreshed
                          // to show it.
                          keyError_ = notHeard;
                          refresh();
                        });
  } catch (...) {
    // No refresh() here: the refresh() that called this method reads keyError_ further down and
    // shows the message in the same pass.
    keyError_ = notHeard;
  }
}

QCoro::Task<void> GuideStep::ask(QPointer<GuideStep> self, HostCall call, QString failureText,
                                 std::function<void(ProviderScope&)> then) {
  // The arguments are taken by value, so they live in the coroutine's frame after the button's
  // handler has returned. Everything up to the co_await runs within the press itself: the button
  // is disabled and the old failure gone before the host is asked.
  const std::shared_ptr<AppPlatform> platform = self->consumer_->read(appPlatformProvider);
  self->busy_ = true;
  self->clearFailure();
  self->refresh();
  // The error is kept rather than handled in the catch block, because the step may be gone by then
  // and the check for that has to come first, for success and failure alike.
  std::exception_ptr failure;
  try {
    co_await call(platform);
  } catch (...) {
    failure = std::current_exception();
  }
  // The user can leave the step while the host is still answering. The QPointer is null once the
  // widget is destroyed, and nothing of the step may be touched after that.
  if (!self)
    co_return;
  self->busy_ = false;
  if (failure)
    self->showFailure(failureText, failure);
  // This runs after a failure too, so a caller that invalidates a provider here gets the real
  // state read again whatever the request reported.
  if (then)
    then(self->context_.scope);
  // busy_ is a plain member that no provider announces, so without this call a button disabled for
  // the request would stay disabled.
  self->refresh();
}

// --- account ---------------------------------------------------------------------------

AccountStepView::AccountStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("accountStep"));
  column_->addWidget(guideBody(QStringLiteral("Tavisor needs an account to turn your speech into "
                                              "text. No password, just a code by email."),
                               this));
  buttons_ = new QWidget(this);
  auto* signUp = new PillButton(
      QStringLiteral("Sign up"),
      [this] { unawaited(showSignUpDialog(this, context_.scope), QStringLiteral("auth")); },
      std::nullopt, true, buttons_);
  signUp->setObjectName(QStringLiteral("signUp"));
  auto* signIn = new PillButton(
      QStringLiteral("Sign in"),
      [this] { unawaited(showSignInDialog(this, context_.scope), QStringLiteral("auth")); },
      std::nullopt, false, buttons_);
  signIn->setObjectName(QStringLiteral("signIn"));
  auto* row = buttonRow({signUp, signIn});
  buttons_->setLayout(row);
  column_->addWidget(buttons_);
  done_ = new StatusLine(this);
  done_->setObjectName(QStringLiteral("signedIn"));
  column_->addWidget(done_);
  follow();
}

void AccountStepView::refresh() {
  // One optional decides both parts, so the buttons and the signed-in line are not shown together.
  // The address is passed as the value, apart from the lead, so that a narrow window shortens the
  // address and leaves "Signed in as" whole.
  const std::optional<QString> email = shownAccountEmail(
      signedInUser(consumer_->watch(currentUserProvider)), consumer_->watch(keptAccountProvider));
  buttons_->setVisible(!email);
  done_->setVisible(email.has_value());
  if (email)
    done_->setStatus(StatusLine::Form::done, QStringLiteral("Signed in as "), *email);
}

// --- microphone ------------------------------------------------------------------------

MicrophoneStepView::MicrophoneStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("microphoneStep"));
  column_->addWidget(guideBody(
      QStringLiteral("Tavisor listens only while you dictate, and never saves your audio."), this));
  done_ = new StatusLine(this);
  done_->setObjectName(QStringLiteral("allowed"));
  // The text does not change, so it is set once here and refresh() only shows or hides the line.
  done_->setStatus(StatusLine::Form::done, QStringLiteral("Microphone is allowed"));
  column_->addWidget(done_);
  off_ = guideBody(QStringLiteral("The microphone is turned off for Tavisor. Turn it on in "
                                  "Privacy & Security, then come back."),
                   this);
  off_->setObjectName(QStringLiteral("turnedOff"));
  column_->addWidget(off_);
  settings_ = new PillButton(
      QStringLiteral("Open Microphone settings"),
      [this] {
        // The context may come without a way to open addresses, and then the press does nothing.
        if (context_.openUrl)
          context_.openUrl(QUrl(kMicrophonePane));
      },
      std::nullopt, false, this);
  settings_->setObjectName(QStringLiteral("openSettings"));
  allow_ = new PillButton(
      QStringLiteral("Allow microphone"),
      [this] {
        unawaited(ask(
                      this,
                      [](std::shared_ptr<AppPlatform> platform) -> QCoro::Task<void> {
                        co_await platform->requestMicrophone();
                      },
                      QStringLiteral("Tavisor could not ask for the microphone. Try again in a "
                                     "moment."),
                      [](ProviderScope& scope) { scope.invalidate(permissionsProvider); }),
                  kTag);
      },
      std::nullopt, true, this);
  allow_->setObjectName(QStringLiteral("allowMicrophone"));
  // Allowed is not enough where the desktop grants every program: there must be a device.
  none_ = guideBody(QStringLiteral("No microphone can be opened. Plug one in or turn it on in "
                                   "your sound settings, then check again."),
                    this);
  none_->setObjectName(QStringLiteral("noMicrophone"));
  column_->addWidget(none_);
  recheck_ = new PillButton(
      QStringLiteral("Check again"), [this] { context_.scope.invalidate(microphonesProvider); },
      std::nullopt, true, this);
  recheck_->setObjectName(QStringLiteral("checkMicrophones"));
  // All three share a row, but refresh() shows at most one: the settings button when access is
  // off, the allow button when it is neither granted nor off, and the check button when access is
  // granted but no device is there.
  column_->addLayout(buttonRow({settings_, allow_, recheck_}));
  follow();
}

void MicrophoneStepView::refresh() {
  const std::optional<PlatformPermissions> record =
      consumer_->watch(permissionsProvider).valueOrNull();
  // No record, while it loads or after it failed to load, gives an empty access. That equals none
  // of the states below, so the step offers the allow button.
  const std::optional<MicrophoneAccess> access =
      record ? std::optional(record->microphone) : std::nullopt;
  const bool granted = access == MicrophoneAccess::granted;
  const bool off = access == MicrophoneAccess::denied || access == MicrophoneAccess::restricted;
  const AsyncValue<QList<MicrophoneEntry>> devices = consumer_->watch(microphonesProvider);
  // An empty list counts only once it has arrived. With access granted, a list still loading shows
  // the step as done, a loaded list with one device does the same, and a loaded empty one shows
  // the no-microphone text.
  const bool none = granted && devices.hasValue() && devices.value().isEmpty();
  done_->setVisible(granted && !none);
  off_->setVisible(off);
  none_->setVisible(none);
  recheck_->setVisible(none);
  settings_->setVisible(off);
  allow_->setVisible(!granted && !off);
  allow_->setEnabled(!busy_);
  // Once the system has an answer, an earlier message that asking failed no longer applies.
  if (granted || off)
    clearFailure();
}

// --- accessibility ---------------------------------------------------------------------

AccessibilityStepView::AccessibilityStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("accessibilityStep"));
  column_->addWidget(guideBody(QStringLiteral("Tavisor needs Accessibility to hear the Fn shortcut "
                                              "from any app and to type the text where your "
                                              "cursor is."),
                               this));
  done_ = new StatusLine(this);
  done_->setObjectName(QStringLiteral("accessibilityOn"));
  done_->setStatus(StatusLine::Form::done, QStringLiteral("Accessibility is on"));
  column_->addWidget(done_);
  allow_ = new PillButton(
      QStringLiteral("Allow Accessibility"),
      [this] {
        // Set before ask(), whose first refresh() already uses it: the hint and the waiting line
        // appear with the press. The flag is not taken back on failure, so the button then offers
        // to open the settings again.
        opened_ = true;
        unawaited(ask(this,
                      [](std::shared_ptr<AppPlatform> platform) -> QCoro::Task<void> {
                        co_await platform->promptAccessibility();
                      },
                      QStringLiteral("The Accessibility settings did not open. Try again in a "
                                     "moment."),
                      {}),
                  kTag);
      },
      std::nullopt, true, this);
  allow_->setObjectName(QStringLiteral("allowAccessibility"));
  column_->addLayout(buttonRow({allow_}));
  hint_ = guideBody(QStringLiteral("In the list that opens, switch on Tavisor. You may need to "
                                   "enter your Mac password."),
                    this);
  column_->addWidget(hint_);
  waiting_ = new StatusLine(this);
  waiting_->setObjectName(QStringLiteral("waiting"));
  waiting_->setStatus(StatusLine::Form::waiting,
                      QStringLiteral("Waiting for you to switch it on\u2026"));
  column_->addWidget(waiting_);
  follow();
}

void AccessibilityStepView::refresh() {
  const std::optional<PlatformPermissions> record =
      consumer_->watch(permissionsProvider).valueOrNull();
  // A record not yet loaded counts as off.
  const bool on = record && record->accessibility;
  done_->setVisible(on);
  allow_->setVisible(!on);
  allow_->setText(opened_ ? QStringLiteral("Open it again")
                          : QStringLiteral("Allow Accessibility"));
  // The two labels differ in length, so the layout has to ask for the button's size again.
  allow_->updateGeometry();
  hint_->setVisible(!on && opened_);
  waiting_->setVisible(!on && opened_);
  if (on)
    clearFailure();
}

// --- the Globe key ---------------------------------------------------------------------

GlobeKeyStepView::GlobeKeyStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("globeKeyStep"));
  column_->addWidget(guideBody(
      QStringLiteral("You tap \U0001F310 (Fn) to dictate. macOS also has its own action for that "
                     "key, and both would happen at once. Set the Mac\u2019s action to Do Nothing "
                     "so only Tavisor responds."),
      this));
  status_ = new StatusLine(this);
  status_->setObjectName(QStringLiteral("globeStatus"));
  column_->addWidget(status_);
  now_ = guideBody(QString(), this);
  now_->setObjectName(QStringLiteral("rightNow"));
  now_->setColor(&TavisorPalette::foreground);
  column_->addWidget(now_);
  set_ = new PillButton(
      QStringLiteral("Set \U0001F310 to Do Nothing"),
      [this] {
        unawaited(ask(
                      this,
                      [](std::shared_ptr<AppPlatform> platform) -> QCoro::Task<void> {
                        co_await platform->setGlobeKeyDoNothing();
                      },
                      QStringLiteral("\U0001F310 could not be set to Do Nothing. Try again in a "
                                     "moment."),
                      [](ProviderScope& scope) { scope.invalidate(globeKeyProvider); }),
                  kTag);
      },
      std::nullopt, true, this);
  set_->setObjectName(QStringLiteral("setDoNothing"));
  column_->addLayout(buttonRow({set_}));
  logOut_ = guideBody(
      QStringLiteral(
          "If \U0001F310 still does something after this, log out of your Mac and back in."),
      this);
  column_->addWidget(logOut_);
  follow();
}

void GlobeKeyStepView::refresh() {
  const std::optional<GlobeKeyAction> action = consumer_->watch(globeKeyProvider).valueOrNull();
  // There are three cases. Without an action the line says it is checking; doNothing and
  // notApplicable count as settled and show the check mark; for the rest, the line gives way to
  // the sentence about the current action, the button and the log-out note.
  const bool settled =
      action == GlobeKeyAction::doNothing || action == GlobeKeyAction::notApplicable;
  const bool other = action && !settled;
  status_->setVisible(!other);
  if (!action)
    status_->setStatus(StatusLine::Form::waiting, QStringLiteral("Checking\u2026"));
  else if (settled)
    status_->setStatus(StatusLine::Form::done, QStringLiteral("\U0001F310 is set to Do Nothing"));
  now_->setVisible(other);
  if (other) {
    // Reading *action is allowed here because other is true only when there is an action.
    now_->setText(QStringLiteral("Right now, pressing \U0001F310 will also ") +
                  globeKeyPhrase(*action) + QLatin1Char('.'));
  }
  set_->setVisible(other);
  set_->setEnabled(!busy_);
  logOut_->setVisible(other);
  if (settled)
    clearFailure();
}

// --- suspension ------------------------------------------------------------------------

SuspendWhileShown::SuspendWhileShown(QWidget* view, ProviderScope& scope)
    : QObject(view), view_(view), scope_(scope) {
  // The filter sees the view being shown, hidden or moved to another parent, and the two
  // application signals add changes of focus and of the program's state. As a child of the view,
  // this object ends with it.
  view->installEventFilter(this);
  connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this] { sync(); });
  connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, [this] { sync(); });
  // Queued, because the view is still under construction: by the next turn of the event loop it
  // can have its place in a window.
  QMetaObject::invokeMethod(this, &SuspendWhileShown::sync, Qt::QueuedConnection);
}

void SuspendWhileShown::sync() {
  // Works everything out from the present state rather than from the event that led here, so
  // repeated or late calls do no harm. That matters because one switch of windows can queue
  // several of them.
  QWidget* top = view_->window();
  if (top != window_) {
    if (window_)
      window_->removeEventFilter(this);
    window_ = top;
    if (top != view_)
      top->installEventFilter(this);
  }
  // The window is active only while the program is in front.
  const QWindow* handle = top->windowHandle();
  // Either sign of activity is enough, but the view has to be visible too, so a step hidden inside
  // an active window does not hold dictation back. The handle is null until the window has a
  // native counterpart.
  const bool front =
      view_->isVisible() && (top->isActiveWindow() || (handle && handle->isActive()));
  // An active hold is kept and not taken a second time. If taking one fails, hold_ stays inactive
  // and the next sync() tries again.
  if (front && !hold_.isActive()) {
    try {
      hold_ = scope_.notifier(dictationSuspendedProvider).hold();
    } catch (...) {
      logWarn(kTag, QStringLiteral("dictation could not be suspended (") +
                        typeNameOf(std::current_exception()) + QLatin1Char(')'));
    }
  } else if (!front) {
    hold_.cancel();
  }
}

bool SuspendWhileShown::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::WindowActivate:
    case QEvent::WindowDeactivate:
    case QEvent::ActivationChange:
    case QEvent::ParentChange:
      // After the change has taken effect.
      QMetaObject::invokeMethod(this, &SuspendWhileShown::sync, Qt::QueuedConnection);
      break;
    default:
      break;
  }
  // The filter only watches: the event goes on to its receiver.
  return QObject::eventFilter(watched, event);
}

// --- the voice-and-key check -----------------------------------------------------------

TryItStepView::TryItStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent), levels_(SpectrumAnalyzer::kBandCount, 0.0) {
  setObjectName(QStringLiteral("tryItStep"));
  // Without this, the tap that tests the key below would also start a dictation.
  suspend_ = new SuspendWhileShown(this, context_.scope);
  column_->addWidget(guideBody(QStringLiteral("Two quick checks."), this));
  column_->addWidget(heading(QStringLiteral("1. Say something"), this));

  auto* inside = new QWidget;
  auto* row = new QHBoxLayout(inside);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(18);
  bars_ = new SpectrumBars(inside, tavisorPalette(this).accent, 5, 4);
  bars_->setObjectName(QStringLiteral("bars"));
  bars_->setLevels(levels_);
  bars_->setFixedHeight(44);
  // The bars keep the width they ask for, so the rest of the row goes to the text beside them.
  bars_->setFixedWidth(bars_->sizeHint().width());
  row->addWidget(bars_);
  voice_ = new StatusLine(inside);
  voice_->setObjectName(QStringLiteral("voice"));
  row->addWidget(voice_, 1);
  auto* box = new Panel(inside, std::nullopt, QMargins(18, 14, 18, 14), 14, this);
  box->setObjectName(QStringLiteral("voiceBox"));
  column_->addWidget(box);

  keyHeading_ = heading(QString(), this);
  keyHeading_->setObjectName(QStringLiteral("keyHeading"));
  column_->addWidget(keyHeading_);
  key_ = new StatusLine(this);
  key_->setObjectName(QStringLiteral("key"));
  column_->addWidget(key_);
  allSet_ = guideBody(QStringLiteral("All set. Press Continue to try some dictation."), this);
  allSet_->setObjectName(QStringLiteral("allSet"));
  allSet_->setColor(&TavisorPalette::foreground);
  column_->addWidget(allSet_);
  follow();

  // This comes after follow() because the consumer is made there, and both error paths need it for
  // refresh(). The device is taken with read(), so choosing another microphone later does not move
  // this stream.
  const std::optional<QString> device = consumer_->read(microphoneProvider);
  try {
    const std::shared_ptr<AppPlatform> platform = consumer_->read(appPlatformProvider);
    // Each audio frame goes through the analyser, and the resulting band levels go to
    // takeLevels().
    microphone_ = platform->microphoneFrames(device).listen(
        [this](const AudioFrame& frame) { takeLevels(analyser_.addFrame(frame)); },
        [this](std::exception_ptr) {
          micError_ = QStringLiteral("The microphone did not start. Check the Microphone step.");
          refresh();
        });
  } catch (...) {
    // A failure can come at once, as an exception from this call, or later through the handler
    // above. Both refresh, since the first refresh() has already run in follow().
    micError_ = QStringLiteral("The microphone did not start. Check the Microphone step.");
    refresh();
  }
}

void TryItStepView::takeLevels(const QList<double>& levels) {
  levels_ = levels;
  bars_->setLevels(levels_);
  // One band above the threshold in a single frame is enough, and heard_ then stays set through
  // later silence. Levels arrive with each frame, so the bars are updated directly and the
  // costlier refresh() runs only for the first sound.
  if (!heard_ &&
      std::any_of(levels.begin(), levels.end(), [](double level) { return level > kHeardAbove; })) {
    heard_ = true;
    refresh();
    checkPassed();
  }
}

void TryItStepView::checkPassed() {
  // Voice and key can succeed in either order, so both paths call this and the later one gets
  // through. Further taps call pass() again.
  if (heard_ && tapped_)
    unawaited(context_.scope.notifier(triedItProvider).pass(), kTag);
}

void TryItStepView::refresh() {
  const GuideKeys keys = keysOf(*consumer_);
  const ShortcutBinding dictate = consumer_->watch(shortcutsProvider).dictate;
  // The first refresh subscribes and a changed shortcut moves the subscription. Without the
  // comparison, each refresh would cancel the listener and start a new one.
  if (listened_ != dictate) {
    listenForTaps(dictate, [this] {
      tapped_ = true;
      refresh();
      checkPassed();
    });
  }
  // The bars hold a plain colour rather than a reference into the palette, so the current accent
  // has to be handed over again.
  bars_->setColor(tavisorPalette(this).accent);
  // The order sets the priority: an error hides an earlier success, and the prompt shows only when
  // there is neither.
  if (micError_)
    voice_->setStatus(StatusLine::Form::note, *micError_);
  else if (heard_)
    voice_->setStatus(StatusLine::Form::done, QStringLiteral("We can hear you"));
  else
    voice_->setStatus(StatusLine::Form::note, QStringLiteral("The bars move with your voice."));
  keyHeading_->setText(QStringLiteral("2. Tap ") + keys.tapTarget(keys.dictate));
  // Keys such as "Ctrl" and "Space" would read "Ctrl+Space" in the messages below.
  const QString named = keys.dictate.join(QLatin1Char('+'));
  if (keyError_)
    key_->setStatus(StatusLine::Form::note, *keyError_);
  else if (tapped_)
    key_->setStatus(StatusLine::Form::done, named + QStringLiteral(" works"));
  else
    key_->setStatus(StatusLine::Form::waiting,
                    QStringLiteral("Press and release ") + named + QStringLiteral("\u2026"));
  allSet_->setVisible(heard_ && tapped_);
}

// --- practice --------------------------------------------------------------------------

PracticeStepView::PracticeStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("practiceStep"));
  intro_ = guideBody(QString(), this);
  intro_->setObjectName(QStringLiteral("intro"));
  column_->addWidget(intro_);
  signIn_ = guideBody(QStringLiteral("Sign in first (step 1). Dictation needs an account."), this);
  signIn_->setObjectName(QStringLiteral("signInFirst"));
  signIn_->setColor(&TavisorPalette::foreground);
  column_->addWidget(signIn_);

  const QList<PracticeLine>& lines = practiceLines();
  // cards_ is filled in the order of practiceLines(), and passes(), changed() and refresh() use
  // one index for both lists. A card left out or moved would be checked against another card's
  // line.
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const PracticeLine& line = lines[i];
    auto* inside = new QWidget;
    auto* card = new QVBoxLayout(inside);
    card->setContentsMargins(0, 0, 0, 0);
    card->setSpacing(8);
    card->addWidget(heading(QString::number(i + 1) + QStringLiteral(". ") + line.title, inside));
    auto* sayRow = new QHBoxLayout;
    sayRow->setSpacing(6);
    auto* sayLabel =
        new PaletteLabel(QStringLiteral("Say:"), &TavisorPalette::muted, uiFont(14.5), inside);
    sayRow->addWidget(sayLabel, 0, Qt::AlignTop);
    auto* say = new PaletteLabel(QLatin1Char('"') + line.say + QLatin1Char('"'),
                                 &TavisorPalette::accentText, uiFont(14.5, 600), inside);
    say->setWordWrap(true);
    sayRow->addWidget(say, 1);
    card->addLayout(sayRow);

    Card c;
    c.box = new QPlainTextEdit(inside);
    c.box->setObjectName(QStringLiteral("box-") + QString::number(i + 1));
    c.box->setPlaceholderText(QStringLiteral("Your words appear here"));
    // Tab moves on to the next control instead of typing a tab into the text.
    c.box->setTabChangesFocus(true);
    c.box->setFont(uiFont(14.5));
    c.box->setAccessibleName(line.title);
    const int lineHeight = QFontMetrics(c.box->font()).lineSpacing();
    // The frame and the document's margin count at top and bottom, plus 2 spare pixels. With a
    // frame of 1 and a margin of 4 this is 12, so with lines of 20 the box is 52 high at two lines
    // and 132 at six.
    const int frame = 2 * (c.box->frameWidth() + int(c.box->document()->documentMargin())) + 2;
    c.box->setFixedHeight(2 * lineHeight + frame);
    // The lambdas capture this pointer because c ends with each pass of the loop; the widget lives
    // on under its parent.
    QPlainTextEdit* box = c.box;
    // Two lines at first, growing with the text up to six.
    connect(box->document(), &QTextDocument::contentsChanged, box, [box, lineHeight, frame] {
      const int lines = std::clamp(box->document()->lineCount(), 2, 6);
      box->setFixedHeight(lines * lineHeight + frame);
    });
    card->addWidget(c.box);
    c.success = new StatusLine(inside);
    c.success->setObjectName(QStringLiteral("success-") + QString::number(i + 1));
    c.success->setStatus(StatusLine::Form::done, line.success);
    card->addWidget(c.success);
    c.retryRow = new QWidget(inside);
    auto* retry = new QHBoxLayout(c.retryRow);
    retry->setContentsMargins(0, 0, 0, 0);
    retry->setSpacing(10);
    c.retry = guideBody(line.retry, c.retryRow);
    c.retry->setObjectName(QStringLiteral("retry-") + QString::number(i + 1));
    retry->addWidget(c.retry, 1);
    c.clear = new LinkButton(
        QStringLiteral("Clear"), &TavisorPalette::accentText, uiFont(14, 500),
        [box] {
          // Clearing fires textChanged, and changed() then hides this retry row. The focus goes
          // back to the box so that the next dictation lands there.
          box->clear();
          box->setFocus(Qt::OtherFocusReason);
        },
        c.retryRow);
    c.clear->setObjectName(QStringLiteral("clear-") + QString::number(i + 1));
    retry->addWidget(c.clear, 0, Qt::AlignTop);
    card->addWidget(c.retryRow);
    // Each connection needs its own number, captured by value, as i moves on with the loop.
    const int index = int(i);
    connect(c.box, &QPlainTextEdit::textChanged, this, [this, index] { changed(index); });
    auto* panel = new Panel(inside, std::nullopt, QMargins(18, 16, 18, 16), 14, this);
    panel->setObjectName(QStringLiteral("card-") + QString::number(i + 1));
    column_->addWidget(panel);
    cards_.append(c);
  }
  footer_ = guideBody(QString(), this);
  footer_->setObjectName(QStringLiteral("footer"));
  column_->addWidget(footer_);
  follow();
}

QList<QPlainTextEdit*> PracticeStepView::boxes() const {
  QList<QPlainTextEdit*> list;
  for (const Card& card : cards_)
    list.append(card.box);
  return list;
}

int PracticeStepView::passes() const {
  int count = 0;
  // Counts the texts as they stand now: editing a box that had passed can lower the number again.
  for (qsizetype i = 0; i < cards_.size(); ++i)
    count += practiceLines()[i].check(cards_[i].box->toPlainText()) ? 1 : 0;
  return count;
}

void PracticeStepView::showEvent(QShowEvent* event) {
  GuideStep::showEvent(event);
  // Only the first showing moves the focus; when the user comes back to the step it is left alone.
  if (!focused_ && !cards_.isEmpty()) {
    focused_ = true;
    cards_.first().box->setFocus(Qt::OtherFocusReason);
  }
}

void PracticeStepView::changed(int index) {
  // The text of a box is not provider state, so the consumer does not notice it and the refresh
  // has to be asked for here.
  refresh();
  // All boxes have to pass at the same moment. Nothing here takes the pass back if a text is
  // changed afterwards.
  if (passes() == cards_.size())
    unawaited(context_.scope.notifier(practisedProvider).pass(), kTag);
  // With three cards, a pass in the first moves the focus to the second, and the last card has
  // nowhere to go on to. The user can thus dictate line after line without clicking.
  if (practiceLines()[index].check(cards_[index].box->toPlainText()) && index + 1 < cards_.size())
    cards_[index + 1].box->setFocus(Qt::OtherFocusReason);
}

void PracticeStepView::refresh() {
  const GuideKeys keys = keysOf(*consumer_);
  const QString lead = keys.spoken(keys.dictate);
  intro_->setText(
      QStringLiteral("Click in a box, tap ") + lead + QStringLiteral(", say the line, and tap ") +
      lead + QStringLiteral(" again. Tavisor writes what you meant, not every word you said."));
  signIn_->setVisible(!signedInUser(consumer_->watch(currentUserProvider)));
  for (qsizetype i = 0; i < cards_.size(); ++i) {
    const Card& card = cards_[i];
    const QString text = card.box->toPlainText();
    // A box with nothing left after trimming shows neither message, so untouched cards stay
    // neutral. A filled one shows exactly one of the two.
    const bool filled = !trimPracticeText(text).isEmpty();
    const bool passes = practiceLines()[i].check(text);
    card.success->setVisible(filled && passes);
    card.retryRow->setVisible(filled && !passes);
  }
  footer_->setText(passes() == cards_.size()
                       ? QStringLiteral("You have tried everything. Press Finish.")
                       : QStringLiteral("Tip: hold ") + keys.translate.join(QLatin1Char('+')) +
                             QStringLiteral(" any time to see every shortcut, including "
                                            "translation."));
}

// --- Autopilot -------------------------------------------------------------------------

AutopilotStepView::AutopilotStepView(GuideContext context, QWidget* parent)
    : GuideStep(std::move(context), parent) {
  setObjectName(QStringLiteral("autopilotStep"));
  // Dictation is not held here: the chord's tap also reaches the controller, so the user can
  // try a command right away.
  try {
    Preferences* preferences = context_.scope.read(preferencesProvider);
    // Stored as soon as the step is built, whether or not the user tries the chord. The write is
    // not awaited, and a failure is only logged, so the step works without it.
    unawaited(preferences->setBool(kAutopilotIntroducedKey, true), kTag);
  } catch (...) {
    logWarn(kTag, QStringLiteral("the Autopilot introduction was not stored (") +
                      typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
  intro_ = guideBody(QString(), this);
  intro_->setObjectName(QStringLiteral("intro"));
  column_->addWidget(intro_);
  caps_ = new QWidget(this);
  caps_->setObjectName(QStringLiteral("caps"));
  // The layout installs itself on caps_, and refresh() relies on that when it casts
  // caps_->layout() to this type.
  new FlowLayout(caps_, 6);
  column_->addWidget(caps_);
  key_ = new StatusLine(this);
  key_->setObjectName(QStringLiteral("key"));
  column_->addWidget(key_);
  privacy_ = guideBody(QString(), this);
  privacy_->setObjectName(QStringLiteral("privacy"));
  column_->addWidget(privacy_);
  follow();
}

void AutopilotStepView::refresh() {
  const GuideKeys keys = keysOf(*consumer_);
  const ShortcutBinding autopilot = consumer_->watch(shortcutsProvider).autopilot;
  if (listened_ != autopilot) {
    listenForTaps(autopilot, [this] {
      tapped_ = true;
      // The result goes to a provider as well as to tapped_, so that it can outlast this view;
      // refresh() reads both.
      unawaited(context_.scope.notifier(autopilotTriedProvider).pass(), kTag);
      refresh();
    });
  }
  const DesktopFacts facts = consumer_->watch(desktopFactsProvider).valueOr(DesktopFacts::mac());
  // Where Right Ctrl stands in for fn, the chord's Control is the other Ctrl key.
  QStringList chord = keys.autopilot;
  if (chord.contains(QStringLiteral("Right Ctrl"))) {
    // A chord of "Right Ctrl" and "Ctrl" becomes "Right Ctrl" and "Left Ctrl". Only a key named
    // exactly "Ctrl" is changed, so the first one stays as it is. The caps and the sentences below
    // use this changed copy.
    for (QString& key : chord) {
      if (key == QLatin1String("Ctrl"))
        key = QStringLiteral("Left Ctrl");
    }
  }
  // Numbers is a Mac program: elsewhere the example is one that works there too.
  intro_->setText(QStringLiteral("Autopilot does things when you ask. Tap ") +
                  keys.spoken(chord, QStringLiteral(" + ")) +
                  (facts.isMac ? QStringLiteral(", say \"open Calculator and add 5 and 6\" or "
                                                "\"make a Numbers table with Name and Email\", "
                                                "then tap them again.")
                               : QStringLiteral(", say \"open Calculator and add 5 and 6\" or "
                                                "\"search the web for cats\", then tap them "
                                                "again.")));
  auto* flow = static_cast<FlowLayout*>(caps_->layout());
  QStringList shownCaps;
  // Children are found in the order they were created, which is the order of the chord, so the two
  // lists can be compared directly. The caps are rebuilt only when they differ, not on each
  // refresh.
  for (KeyCap* cap : caps_->findChildren<KeyCap*>())
    shownCaps << cap->key();
  if (shownCaps != chord) {
    // findChildren() returns a list of its own, so deleting the caps does not disturb the loop.
    // Each one leaves the layout before it is deleted.
    for (KeyCap* cap : caps_->findChildren<KeyCap*>()) {
      flow->removeWidget(cap);
      delete cap;
    }
    for (const QString& key : chord)
      flow->addWidget(new KeyCap(key, caps_));
  }
  const QString named = chord.join(QStringLiteral(" + "));
  // tapped_ gives the answer at once for a tap made here, and the provider adds one recorded
  // before this view was built.
  const bool tried = tapped_ || consumer_->watch(autopilotTriedProvider);
  if (keyError_)
    key_->setStatus(StatusLine::Form::note, *keyError_);
  else if (tried)
    key_->setStatus(StatusLine::Form::done, named + QStringLiteral(" works"));
  else
    key_->setStatus(StatusLine::Form::waiting, QStringLiteral("Press and release ") + named +
                                                   QStringLiteral(" together\u2026"));
  // Because the setting is watched, switching Autopilot on or off while the step is open changes
  // this sentence.
  privacy_->setText(consumer_->watch(autopilotEnabledProvider)
                        ? QStringLiteral("Only what you say and the names of a few matching apps "
                                         "leave ") +
                              facts.thisComputer() +
                              QStringLiteral(", and only apps installed here are ever opened.")
                        : QStringLiteral("Autopilot is off. Turn it on in Settings > Autopilot."));
}

}  // namespace tavisor
