/*
 * Runs one dictation at a time through the stages idle, listening, processing and message. Hotkeys
 * and pill buttons arrive in onKey and onAction; start opens the speech session and the
 * microphone, onFrame passes the audio on, and finish takes the transcript, has it cleaned up and
 * delivers it, or hands it to commands_ in command mode. Failures the user should see go through
 * fail or flash, whose timer leads to reset and back to idle. Since other events run during any
 * wait, a step holds the Turn from nextTurn and checks alive afterwards; a newer turn makes it
 * stop.
 */
#include "features/state/dictation/dictation_controller.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "core/speech/elevenlabs_realtime_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/cleanup_deadline.h"
#include "features/state/dictation/delivery.h"
#include "features/state/dictation/dictation_links.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/tray/tray_status_provider.h"

#include <async/failure.h>
#include <async/unawaited.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <cstdlib>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("dictation");
constexpr int kSampleRate = 16000;

ShortcutBinding escapeBinding() {
  return ShortcutBinding({}, QStringLiteral("Escape"));
}

QString messageFor(AsrFailure kind) {
  switch (kind) {
    case AsrFailure::unauthorized:
      return QStringLiteral("Sign in again to dictate.");
    case AsrFailure::rateLimited:
      return QStringLiteral("Busy right now. Try again in a moment.");
    case AsrFailure::noSpeech:
      return QStringLiteral("Didn\u2019t catch that. Try again.");
    case AsrFailure::network:
      return QStringLiteral("No connection. Check your internet.");
    case AsrFailure::service:
      break;
  }
  return QStringLiteral("Something went wrong. Try again.");
}

// Rethrowing is how the type held by an exception_ptr is found. Anything but an AsrException
// counts as service, such as the StateError for a missing session, and so gets messageFor's
// general sentence.
AsrFailure kindOf(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const AsrException& asr) {
    return asr.kind();
  } catch (...) {
  }
  return AsrFailure::service;
}

// Waits for a step of a stop or a reset; its failure is logged and does not keep the rest
// from running.
QCoro::Task<void> settled(QCoro::Task<void> step, const char* what) {
  try {
    co_await std::move(step);
  } catch (...) {
    logWarn(kTag, QStringLiteral("%1 failed (").arg(QLatin1String(what)) +
                      typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
}

QCoro::Task<void> guarded(QCoro::Task<void> step) {
  try {
    co_await std::move(step);
  } catch (...) {
    logError(kTag, QStringLiteral("dictation step failed (") +
                       typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
}

}  // namespace

QString dictationStageName(DictationStage stage) {
  switch (stage) {
    case DictationStage::idle:
      return QStringLiteral("idle");
    case DictationStage::listening:
      return QStringLiteral("listening");
    case DictationStage::processing:
      return QStringLiteral("processing");
    case DictationStage::message:
      return QStringLiteral("message");
  }
  return {};
}

std::shared_ptr<AsrProvider> makeRealtimeProvider(GrantSource grantSource) {
  return std::make_shared<ElevenLabsRealtimeProvider>(std::move(grantSource));
}

// commandSeam() runs while members are still being set up, which works because its lambdas only
// keep `this` and read members when called. quitWatch_ is the context object of the connection: Qt
// drops the connection when it is destroyed, so the lambda cannot run on a controller that is
// gone.
DictationController::DictationController(DictationLimits limits)
    : limits_(limits),
      commands_(std::make_unique<CommandMode>(commandSeam(), limits.commands)),
      quitWatch_(std::make_unique<QObject>()) {
  if (QCoreApplication* app = QCoreApplication::instance())
    QObject::connect(app, &QCoreApplication::aboutToQuit, quitWatch_.get(),
                     [this] { keepUndeliveredAtQuit(); });
}

// Saves a text that was transcribed but not yet delivered when the application quits. The
// clipboard is written first, as that needs no waiting; the history save then gets at most
// `limit`.
void DictationController::keepUndeliveredAtQuit(std::chrono::milliseconds limit) {
  if (!undelivered_)
    return;
  // Taken out before nextTurn, which clears undelivered_.
  const QString text = *std::exchange(undelivered_, std::nullopt);
  // What was under way stops: nothing is pasted after this.
  nextTurn();
  logWarn(kTag, QStringLiteral("quit before the text was delivered; kept in the history and left "
                               "on the clipboard"));
  Ref r = ref();
  r.read(clipboardWriterProvider)(text);
  // The loop no longer runs by itself: it runs here until the history is saved.
  struct Saving {
    bool done = false;
    QPointer<QEventLoop> loop;
  };
  // Shared with the coroutine, which may still be running when the limit ends this method. The
  // QPointer is null by then, so the late end touches no destroyed loop.
  auto saving = std::make_shared<Saving>();
  QEventLoop loop;
  saving->loop = &loop;
  unawaited(
      [](Ref r, QString text, std::shared_ptr<Saving> saving) -> QCoro::Task<void> {
        struct Done {
          std::shared_ptr<Saving> saving;
          ~Done() {
            saving->done = true;
            if (saving->loop)
              saving->loop->quit();
          }
        } done{saving};
        co_await addToHistory(r, std::move(text));
      }(r, text, saving),
      kTag);
  // A save that finished without waiting has already called quit on a loop not yet running;
  // entering the loop now would sit out the whole limit.
  if (!saving->done) {
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    loop.exec();
  }
}

DictationController::~DictationController() = default;

// Start, finish, failure, message and reset each take a new turn here. Raising epoch_ makes every
// Turn handed out earlier fail alive, so waits and timers of the previous step end without effect.
DictationController::Turn DictationController::nextTurn() {
  ++epoch_;
  // A text in hand belongs to the turn that ends here.
  undelivered_.reset();
  return turn();
}

// life is tested first: once the controller is gone, self must not be read.
bool DictationController::alive(const Turn& t, const DictationController* self) {
  return !t.life.expired() && self->epoch_ == t.epoch;
}

// Dropping the returned task does not cancel it: a QCoro coroutine starts at once and runs on by
// itself. With no caller to take an exception, guarded logs it.
void DictationController::run(QCoro::Task<void> step) {
  guarded(std::move(step));
}

// Binds the controller to its hotkey service and overlay, and ends idle. The watched providers can
// bring a new build with another service, which is why bindShortcuts and rebind compare theirs
// with hotkeys_ after waiting.
DictationStage DictationController::build(Ref ref) {
  hotkeys_ = ref.watch(hotkeyServiceProvider);
  presenter_ = ref.watch(overlayPresenterProvider);
  timers_ = ref.read(timerSourceProvider);
  keys_ = hotkeys_->events().listen([this](const HotkeyEvent& event) { onKey(event); });
  actions_ =
      presenter_->actions().listen([this](const OverlayAction& action) { onAction(action); });

  // Ends a running dictation without showing anything. The exchanges empty the members before the
  // unawaited calls go out, so a later build starts without an old session or a key still marked
  // as held.
  ref.onDispose([this] {
    // Whatever still runs belongs to a dictation that is gone.
    ++epoch_;
    commands_->abandon();
    keys_.cancel();
    actions_.cancel();
    rebindTimer_.cancel();
    capTimer_.cancel();
    waitTimer_.cancel();
    microphone_.cancel();
    starting_ = false;
    if (auto provider = std::exchange(speechProvider_, nullptr))
      unawaited(provider->close(), kTag);
    providerStart_.reset();
    if (std::exchange(escapeHeld_, false) && hotkeys_)
      unawaited(hotkeys_->backend().unregister(escapeId), kTag);
  });

  ref.listen(shortcutsProvider,
             [this](const DictationShortcuts& shortcuts) { run(hotkeys_->start(shortcuts)); });
  run(bindShortcuts());

  std::weak_ptr<char> life = life_;
  run([](DictationController* self, std::weak_ptr<char> life, Ref ref) -> QCoro::Task<void> {
    try {
      const QString version = co_await ref.future(appVersionProvider);
      if (!life.expired())
        self->appVersion_ = version;
    } catch (...) {
    }
  }(this, life, ref));

  pill_ = PillModel();
  return DictationStage::idle;
}

// --- shortcuts -------------------------------------------------------------------------

QCoro::Task<void> DictationController::bindShortcuts() {
  // Only the life part of this Turn is used. Binding keys is no part of a dictation, so a new
  // epoch must not stop it.
  const Turn t{life_, 0};
  auto service = hotkeys_;
  co_await service->start(ref().read(shortcutsProvider));
  if (t.life.expired() || service != hotkeys_)
    co_return;
  if (service->allRegistered() || rebindTimer_.isActive())
    co_return;
  // Only a denied Accessibility permission is retried, since the user can grant it while the
  // program runs; other failures start no timer.
  const auto statuses = service->statuses();
  const bool denied = std::any_of(statuses.begin(), statuses.end(), [](const auto& entry) {
    return entry.second == HotkeyStatus::accessibilityDenied;
  });
  if (!denied)
    co_return;
  rebindTimer_ = timers_->every(limits_.rebind, [this] {
    if (!rebindRunning_)
      run(rebind());
  });
}

QCoro::Task<void> DictationController::rebind() {
  const Turn t{life_, 0};
  auto service = hotkeys_;
  // Keeps the timer from starting a second attempt while a slow one runs. It must be cleared on
  // failure too, or no later tick would try again; the rethrow then lets guarded log it.
  rebindRunning_ = true;
  try {
    co_await service->ensureBound();
  } catch (...) {
    if (!t.life.expired())
      rebindRunning_ = false;
    throw;
  }
  if (t.life.expired())
    co_return;
  rebindRunning_ = false;
  if (service == hotkeys_ && service->allRegistered())
    rebindTimer_.cancel();
}

QCoro::Task<void> DictationController::holdEscape() {
  if (escapeHeld_)
    co_return;
  // Set before the wait, so a second call during the registration does not register the key again;
  // releaseEscape clears it first for the same reason.
  escapeHeld_ = true;
  auto service = hotkeys_;
  co_await service->backend().registerBinding(escapeId, escapeBinding());
}

QCoro::Task<void> DictationController::releaseEscape() {
  if (!escapeHeld_)
    co_return;
  escapeHeld_ = false;
  auto service = hotkeys_;
  co_await service->backend().unregister(escapeId);
}

// --- events ----------------------------------------------------------------------------

void DictationController::onKey(const HotkeyEvent& event) {
  try {
    if (event.released)
      return;
    if (ref().read(dictationSuspendedProvider)) {
      // Escape still ends a dictation that runs, so the user is never stuck in one.
      if (event.id == escapeId && state() == DictationStage::listening)
        dispatchCancel();
      return;
    }
    if (event.id == QLatin1String("dictate")) {
      toggle(false);
    } else if (event.id == QLatin1String("translate")) {
      toggle(true);
    } else if (event.id == QLatin1String("autopilot")) {
      // commands_ gets the press first, since it may be waiting for an answer. The setting is
      // asked only in idle: with Autopilot turned off mid-dictation, the same key still ends that
      // dictation through toggle.
      if (commands_->autopilotPressed())
        return;
      if (state() == DictationStage::idle && !ref().read(autopilotEnabledProvider)) {
        commands_->report(QStringLiteral("disabled"), true);
        run(flash(QStringLiteral("Autopilot is off. Turn it on in Settings.")));
      } else {
        toggle(false, true);
      }
    } else if (event.id == escapeId) {
      if (!commands_->cancelPressed())
        dispatchCancel();
    }
  } catch (...) {
    logError(kTag, QStringLiteral("hotkey event failed (") + typeNameOf(std::current_exception()) +
                       QLatin1Char(')'));
  }
}

void DictationController::onAction(const OverlayAction& action) {
  try {
    switch (action.type()) {
      // While Autopilot asks, the pill's buttons answer as the shortcut and Escape do.
      case OverlayActionType::finish:
        if (!commands_->autopilotPressed())
          run(finish());
        break;
      case OverlayActionType::cancel:
        if (!commands_->cancelPressed())
          dispatchCancel();
        break;
      case OverlayActionType::pickLanguage:
        run(pickLanguage(action.language()));
        break;
      case OverlayActionType::dismissDropdown:
        break;
    }
  } catch (...) {
    logError(kTag, QStringLiteral("overlay action failed (") +
                       typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
}

void DictationController::dispatchCancel() {
  run(cancel());
}

// In listening, whichever shortcut is pressed finishes the dictation, and both arguments are
// ignored: the mode was fixed by start. Presses during processing or a message do nothing.
void DictationController::toggle(bool translate, bool command) {
  switch (state()) {
    case DictationStage::idle:
      run(start(command, translate));
      break;
    case DictationStage::listening:
      run(finish());
      break;
    case DictationStage::processing:
    case DictationStage::message:
      break;
  }
}

// --- start -----------------------------------------------------------------------------

QCoro::Task<void> DictationController::start(bool command, bool translate) {
  // starting_ covers the time before the stage turns to listening, when a second press would still
  // find idle.
  if (state() != DictationStage::idle || starting_)
    co_return;
  starting_ = true;
  // reset clears starting_ while old steps may still be waiting, and a new start may then set it
  // again. The token lets only the latest start clear it: if start 1 returns while start 2 runs, 1
  // and 2 differ and the flag stays.
  const quint64 token = ++startToken_;
  const Turn t = nextTurn();
  waitTimer_.cancel();
  command_ = command;
  selection_.reset();
  std::exception_ptr failure;
  try {
    co_await startSteps(t, command, translate && !command);
  } catch (...) {
    failure = std::current_exception();
  }
  if (t.life.expired())
    co_return;
  if (startToken_ == token)
    starting_ = false;
  if (!failure)
    co_return;
  if (alive(t, this) && state() == DictationStage::listening) {
    // Never a listening stage without its pill or its session: the dictation ends with a
    // message instead.
    logWarn(kTag, QStringLiteral("start failed (") + typeNameOf(failure) + QLatin1Char(')'));
    co_await fail(failure);
  } else if (alive(t, this)) {
    logWarn(kTag, QStringLiteral("start failed (") + typeNameOf(failure) + QLatin1Char(')'));
  }
}

QCoro::Task<void> DictationController::startSteps(Turn t, bool command, bool translate) {
  auto still = [this, &t] { return alive(t, this); };
  Ref r = ref();

  const auto user = r.read(currentUserProvider);
  if (!user.hasValue() || !user.value()) {
    co_await flash(QStringLiteral("Sign in to Tavisor to dictate."));
    co_return;
  }

  const auto platform = r.read(appPlatformProvider);
  // Both questions are put before the first wait and before the pill is shown, so they concern the
  // app the user was in; the answers are collected further down.
  auto front = platform->frontmostAppId();
  std::optional<QCoro::Task<std::optional<QString>>> selected;
  if (command)
    selected.emplace(platform->selectedText());

  const PlatformPermissions permissions = co_await platform->permissions();
  if (!still())
    co_return;
  if (permissions.microphone != MicrophoneAccess::granted) {
    co_await flash(QStringLiteral("Allow the microphone in Help > Setup."));
    co_return;
  }

  std::optional<LanguageChoice> target;
  if (translate) {
    const auto code = targetCode();
    if (!code) {
      co_await flash(QStringLiteral("Add a language in Settings to translate."));
      co_return;
    }
    target = languageChoice(*code);
  }

  // From here on a press can end the dictation during any wait. That is why the answers go into
  // members only after listening() has been asked again.
  setState(DictationStage::listening);
  samples_ = 0;
  peak_ = 0;
  firstAudio_.reset();

  auto listening = [&] { return still() && state() == DictationStage::listening; };
  const auto frontApp = co_await std::move(front);
  if (!listening())
    co_return;
  frontApp_ = frontApp;
  frontAppName_.reset();
  if (command) {
    const auto name = co_await platform->frontmostAppName();
    if (!listening())
      co_return;
    frontAppName_ = name;
  }
  if (selected) {
    const auto selection = co_await std::move(*selected);
    if (!listening())
      co_return;
    selection_ = selection;
  }
  category_ = categoryOfApp(frontApp_);

  analyser_.reset();
  pill_ = PillModel(PillPhase::listening, QList<double>(SpectrumAnalyzer::kBandCount, 0.0), target,
                    std::nullopt, command, selection_.has_value());
  co_await presenter_->show(view());
  if (!listening())
    co_return;

  unawaited(playCueIfEnabled(r, SoundCue::start), kTag);
  setTray(QStringLiteral("Listening\u2026"));

  const auto backend = r.read(backendProvider);
  if (backend)
    unawaited(backend->warmUp(), kTag);

  const GrantSource grants = [backend]() -> QCoro::Task<DictationGrant> {
    if (!backend)
      throw StateError(QStringLiteral("no backend"));
    co_return co_await backend->fetchDictationGrant();
  };
  const auto provider = r.read(asrFactoryProvider)(grants);
  speechProvider_ = provider;
  // The session opens in the background so that the microphone need not wait for it.
  // providerStart_ carries the outcome to finish, which waits for it before it calls
  // provider->finish().
  Completer<void> started;
  providerStart_ = started.future();
  run(watchStart(t, provider, started));
  // watchStart runs at once up to its first real wait, so a session that fails immediately may
  // already have ended the dictation; the microphone must then stay shut.
  if (!listening())
    co_return;

  stopwatch_.start();
  microphone_ = platform->microphoneFrames(r.read(microphoneProvider))
                    .listen([this](const AudioFrame& frame) { onFrame(frame); },
                            [this, t](std::exception_ptr) {
                              if (alive(t, this) && state() == DictationStage::listening) {
                                run(fail(std::make_exception_ptr(AsrException(
                                    AsrFailure::service, QStringLiteral("microphone")))));
                              }
                            });

  // At the cap the dictation is finished, not cancelled: what was said so far is still
  // transcribed.
  capTimer_ = timers_->after(limits_.cap, [this, t] {
    if (alive(t, this) && state() == DictationStage::listening)
      run(finish());
  });

  co_await holdEscape();
}

// Reports the opening of the session in two ways. While the dictation still listens, a failure
// ends it here; once finish has taken a new turn, alive is false and the failure reaches finish
// through `started`, so it is shown once.
QCoro::Task<void> DictationController::watchStart(Turn t, std::shared_ptr<AsrProvider> provider,
                                                  Completer<void> started) {
  std::exception_ptr failure;
  try {
    co_await provider->start();
    started.complete();
  } catch (...) {
    failure = std::current_exception();
    started.completeError(failure);
  }
  // Only the session of the dictation that is still listening may end it.
  if (failure && alive(t, this) && speechProvider_ == provider &&
      state() == DictationStage::listening) {
    co_await fail(failure);
  }
}

void DictationController::onFrame(const AudioFrame& frame) {
  if (!speechProvider_)
    return;
  if (samples_ == 0 && !firstAudio_) {
    firstAudio_ = stopwatch_.elapsed();
    logInfo(kTag, QStringLiteral("first audio %1ms after start").arg(*firstAudio_));
  }
  // At 16000 samples a second, 48000 of them are the 3.0 s reported with the clean-up request.
  // peak_ is taken in int because the magnitude of -32768 does not fit a signed 16-bit value.
  samples_ += qint64(frame.size());
  for (const qint16 sample : frame)
    peak_ = std::max(peak_, std::abs(int(sample)));
  speechProvider_->sendAudio(std::span<const qint16>(frame));
  pill_ = pill_.copyWith({.levels = analyser_.addFrame(std::span<const qint16>(frame))});
  presenter_->update(view());
}

// --- finish ----------------------------------------------------------------------------

QCoro::Task<void> DictationController::finish() {
  if (state() != DictationStage::listening)
    co_return;
  // Turn and stage change before the first wait. A second press or the cap then finds processing
  // and does nothing, and start steps still waiting give up.
  const Turn t = nextTurn();
  setState(DictationStage::processing);
  Ref r = ref();
  const QDateTime stoppedAt = r.read(clockProvider)();
  QElapsedTimer watch;
  watch.start();

  co_await stopCapture();
  if (!alive(t, this))
    co_return;
  const qint64 microphoneMs = watch.elapsed();

  unawaited(playCueIfEnabled(r, SoundCue::stop), kTag);
  pill_ = pill_.copyWith({.phase = PillPhase::processing});
  presenter_->update(view());
  setTray(QStringLiteral("Processing\u2026"));

  const auto provider = speechProvider_;
  if (!provider || !providerStart_) {
    co_await fail(std::make_exception_ptr(StateError(QStringLiteral("no speech session"))));
    co_return;
  }
  // A copy, as providerStart_ can be cleared while this waits. A short dictation may be over
  // before its session is open, so the start is awaited first.
  Future<void> started = *providerStart_;
  FinalTranscript transcript;
  std::exception_ptr failure;
  try {
    co_await started;
    transcript = co_await provider->finish();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(t, this))
    co_return;
  if (failure) {
    co_await fail(failure);
    co_return;
  }
  if (transcript.isEmpty()) {
    co_await fail(std::make_exception_ptr(AsrException(AsrFailure::noSpeech)));
    co_return;
  }
  if (command_) {
    co_await runCommand(transcript.text);
    co_return;
  }
  const qint64 speechMs = watch.elapsed() - microphoneMs;
  // From here until delivery has returned, a quit would lose the user's words. undelivered_ holds
  // the raw transcript first and the cleaned text once there is one.
  undelivered_ = transcript.text;

  const AccountSettings settings = dictationSettings(r);
  const auto deadline = cleanupDeadline(transcript.text, settings.llmQuality());
  QString text = transcript.text;
  // Clean-up is optional: no backend, an error or a passed deadline all lead to the raw
  // transcript, which is still delivered.
  try {
    const auto backend = r.read(backendProvider);
    if (!backend)
      throw StateError(QStringLiteral("no backend"));
    CleanupRequest request;
    request.transcript = transcript.text;
    request.audioSeconds = double(samples_) / kSampleRate;
    request.deadline = deadline;
    if (pill_.target())
      request.targetLanguage = pill_.target()->code();
    request.detectedLanguage = transcript.language;
    request.appCategory = category_;
    const auto device = r.read(deviceReportProvider);
    if (device.hasValue())
      request.device = device.value();
    const auto timers = timers_;
    text = co_await withDeadline(backend->process(std::move(request)), *timers, deadline);
  } catch (...) {
    logWarn(kTag, QStringLiteral("cleanup unavailable (") + typeNameOf(std::current_exception()) +
                      QStringLiteral("); pasting the raw transcript"));
    text = transcript.text;
  }
  // A quit during the clean-up has already put the text on the clipboard and taken a new turn;
  // pasting now would deliver it a second time.
  if (!alive(t, this))
    co_return;
  // watch runs on from the stop, so each phase is the reading less the earlier phases. Readings of
  // 50, 450, 1250 and 1400 ms give mic 50, speech 400, cleanup 800 and paste 150.
  const qint64 cleanupMs = watch.elapsed() - microphoneMs - speechMs;
  undelivered_ = text;

  const PasteResult result = co_await deliver(text);
  if (!alive(t, this))
    co_return;
  undelivered_.reset();
  const qint64 pasteMs = watch.elapsed() - microphoneMs - speechMs - cleanupMs;
  const qint64 elapsedMs = stoppedAt.msecsTo(r.read(clockProvider)());

  keepInHistory(r, text);
  refreshAccountData(r);

  if (result.ok()) {
    if (frontApp_ != ownBundleId)
      observeForSuggestions(r, text);
    logInfo(kTag, QStringLiteral("pasted ") + redact(text) + QLatin1Char(' ') +
                      QString::number(elapsedMs) + QStringLiteral("ms after stop"));
    logInfo(kTag, QStringLiteral("latency: mic %1, speech %2, cleanup %3, paste %4 ms (peak %5)")
                      .arg(microphoneMs)
                      .arg(speechMs)
                      .arg(cleanupMs)
                      .arg(pasteMs)
                      .arg(peak_));
    pill_ = pill_.copyWith({.phase = PillPhase::done});
    presenter_->update(view());
    waitTimer_ = timers_->after(r.read(pillTimingProvider).done, [this, t] {
      if (alive(t, this))
        run(reset());
    });
    co_return;
  }

  // The clipboard comes before the message, which tells the user that the text is there.
  r.read(clipboardWriterProvider)(text);
  const PasteFailure why = *result.failure();
  logWarn(kTag, QStringLiteral("paste failed (") + pasteFailureName(why) +
                    QStringLiteral("); text left on the clipboard"));
  co_await flash(why == PasteFailure::accessibilityDenied
                     ? QStringLiteral("Allow Accessibility in Help > Setup. Your text is on the "
                                      "clipboard.")
                     : QStringLiteral("Could not paste. Your text is on the clipboard."));
}

QCoro::Task<void> DictationController::runCommand(QString transcript) {
  co_await commands_->runCommand(std::move(transcript),
                                 CommandContext{frontApp_, frontAppName_, selection_});
}

CommandSeam DictationController::commandSeam() {
  CommandSeam seam;
  seam.ref = [this] { return ref(); };
  seam.flash = [this](QString message, bool notice) { return flash(std::move(message), notice); };
  seam.show = [this](CommandFace face, PillModel pill) -> QCoro::Task<void> {
    // saying and question also move the stage; for other faces it stays. A question sits in
    // message, where toggle ignores presses, so onKey has to offer them to commands_ first.
    if (face == CommandFace::saying)
      setState(DictationStage::processing);
    else if (face == CommandFace::question)
      setState(DictationStage::message);
    pill_ = std::move(pill);
    co_await presenter_->show(view());
  };
  seam.holdEscape = [this] { return holdEscape(); };
  seam.diagnostics = [this] {
    // The version provider writes "v1.2.3" for people; the diagnostics add their own "v".
    std::optional<QString> version = appVersion_;
    if (version && version->startsWith(QLatin1Char('v')))
      version = version->mid(1);
    return AutopilotDiagnostics::fromRecording(samples_, peak_, firstAudio_, version);
  };
  seam.isCommand = [this] { return command_; };
  seam.timers = [this] { return timers_; };
  return seam;
}

QCoro::Task<PasteResult> DictationController::deliver(QString text) {
  co_return co_await deliverText(ref().read(appPlatformProvider), std::move(text));
}

// --- cancel, failure, message, reset ---------------------------------------------------

QCoro::Task<void> DictationController::cancel() {
  if (state() != DictationStage::listening)
    co_return;
  commands_->report(QStringLiteral("cancelled"));
  // Resetting stops capture and closes the session; the pill goes at once.
  co_await reset();
}

// Ends a dictation with a message. The session is moved out of the member and closed through the
// local, so nothing that runs during the waits below can use it or close it twice.
QCoro::Task<void> DictationController::fail(std::exception_ptr failure) {
  const Turn t = nextTurn();
  waitTimer_.cancel();
  // Out of listening before anything is awaited: no frame, press or cap acts on it now.
  setState(DictationStage::message);
  auto provider = std::exchange(speechProvider_, nullptr);
  providerStart_.reset();
  auto released = stopCaptureNow();
  std::optional<QCoro::Task<void>> closing;
  if (provider)
    closing.emplace(provider->close());

  const AsrFailure kind = kindOf(failure);
  if (kind == AsrFailure::noSpeech)
    commands_->report(QStringLiteral("no_speech"));
  else
    commands_->report(QStringLiteral("asr_failed"), false, asrFailureName(kind));
  logWarn(kTag, QStringLiteral("dictation failed: ") + asrFailureName(kind) + QStringLiteral(" (") +
                    QString::number(double(samples_) / kSampleRate, 'f', 1) +
                    QStringLiteral("s of audio, peak ") + QString::number(peak_) +
                    QLatin1Char(')'));
  // Both releases are already under way and are only waited for here, each through settled, so a
  // failure of one does not keep the message from showing.
  co_await settled(std::move(released), "releasing Escape");
  if (closing)
    co_await settled(std::move(*closing), "closing the speech session");
  if (!alive(t, this))
    co_return;
  co_await flash(messageFor(kind));
}

// Shows a message and goes back to idle after the message time. It takes a new turn, so the
// caller's own Turn is no longer alive afterwards and the caller should return at once.
QCoro::Task<void> DictationController::flash(QString message, bool notice) {
  const Turn t = nextTurn();
  waitTimer_.cancel();
  setState(DictationStage::message);
  pill_ = PillModel(notice ? PillPhase::notice : PillPhase::error, {}, std::nullopt, message);
  // A pill that cannot be shown must not stop the timer below, or the stage would stay at message
  // and new presses would be ignored.
  try {
    co_await presenter_->show(view());
  } catch (...) {
    logWarn(kTag, QStringLiteral("could not show the message (") +
                      typeNameOf(std::current_exception()) + QLatin1Char(')'));
  }
  if (!alive(t, this))
    co_return;
  waitTimer_ = timers_->after(ref().read(pillTimingProvider).message, [this, t] {
    if (alive(t, this))
      run(reset());
  });
}

QCoro::Task<void> DictationController::stopCaptureNow() {
  capTimer_.cancel();
  microphone_.cancel();
  return releaseEscape();
}

QCoro::Task<void> DictationController::stopCapture() {
  co_await stopCaptureNow();
}

// Brings everything back to idle. All members are changed before the first wait and only locals
// are used after it, so a new dictation may start while the pill is hiding or the old session
// closing, and no alive check is needed.
QCoro::Task<void> DictationController::reset() {
  nextTurn();
  waitTimer_.cancel();
  auto provider = std::exchange(speechProvider_, nullptr);
  providerStart_.reset();
  auto released = stopCaptureNow();
  starting_ = false;
  setState(DictationStage::idle);
  setTray(QStringLiteral("Idle"));
  auto hidden = presenter_->hide();
  std::optional<QCoro::Task<void>> closing;
  if (provider)
    closing.emplace(provider->close());
  co_await settled(std::move(released), "releasing Escape");
  co_await settled(std::move(hidden), "hiding the pill");
  if (closing)
    co_await settled(std::move(*closing), "closing the speech session");
}

// --- languages -------------------------------------------------------------------------

QCoro::Task<void> DictationController::pickLanguage(std::optional<QString> code) {
  // Only a running dictation takes the choice onto its pill, where finish reads the target
  // language; the next update from onFrame brings it to the screen. The choice goes to
  // chooseTargetLanguage in any stage.
  if (state() == DictationStage::listening) {
    pill_ = code ? pill_.copyWith({.target = languageChoice(*code)})
                 : pill_.copyWith({.clearTarget = true});
  }
  co_await chooseTargetLanguage(ref(), std::move(code));
}

std::optional<QString> DictationController::targetCode() {
  return dictationSettings(ref()).translationTarget();
}

OverlayViewState DictationController::view() {
  return OverlayViewState(OverlayMode::pill, pill_, languageChoices(ref()), {});
}

void DictationController::setTray(const QString& status) {
  ref().read(trayStatusProvider)(status);
}

}  // namespace tavisor
