#pragma once

#include "core/account/app_category.h"
#include "core/dictation/overlay_presenter.h"
#include "core/dictation/overlay_view_state.h"
#include "core/dictation/pill_model.h"
#include "core/dictation/shortcuts.h"
#include "core/speech/asr_provider.h"
#include "features/state/autopilot/command_mode.h"
#include "features/state/device/timer_source.h"
#include "features/state/dictation/spectrum_analyzer.h"
#include "features/state/personalization/app_categories.h"
#include "platform/app/app_platform.h"
#include "platform/hotkey/hotkey_service.h"

#include <async/completer.h>
#include <async/subscription.h>
#include <state/notifier.h>
#include <state/provider.h>
#include <tavisor_paste/paste_result.h>

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QElapsedTimer>
#include <QString>

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

enum class DictationStage { idle, listening, processing, message };
// "idle", "listening", "processing", "message".
QString dictationStageName(DictationStage stage);

// While true, every shortcut is ignored (but Escape still cancels a running dictation).
// The setup guide's voice-and-key check holds it.
class DictationSuspended : public Notifier<bool> {
 public:
  bool build(Ref) override { return false; }
  void set(bool suspended) { setState(suspended); }

  // Suspends dictation until the handle ends, however its holder goes; holds nest, and one
  // that outlives the notifier ends without touching it.
  Subscription hold() {
    ++*holds_;
    set(true);
    return Subscription([this, weak = std::weak_ptr<int>(holds_)] {
      if (const std::shared_ptr<int> holds = weak.lock(); holds && --*holds == 0)
        set(false);
    });
  }

 private:
  std::shared_ptr<int> holds_ = std::make_shared<int>(0);
};

inline const NotifierProvider<DictationSuspended> dictationSuspendedProvider(
    QStringLiteral("dictationSuspendedProvider"));

// How long the pill shows its done face and a message.
struct PillTiming {
  std::chrono::milliseconds done{700};
  std::chrono::milliseconds message{2400};
};

inline const Provider<PillTiming> pillTimingProvider(QStringLiteral("pillTimingProvider"),
                                                     [](Ref) { return PillTiming{}; });

// Makes the speech session of one dictation over a source of its grant.
using AsrFactory = std::function<std::shared_ptr<AsrProvider>(GrantSource grantSource)>;

std::shared_ptr<AsrProvider> makeRealtimeProvider(GrantSource grantSource);

inline const Provider<AsrFactory> asrFactoryProvider(QStringLiteral("asrFactoryProvider"), [](Ref) {
  return AsrFactory(makeRealtimeProvider);
});

// The time limits of a dictation.
struct DictationLimits {
  // A dictation that runs this long finishes by itself.
  std::chrono::milliseconds cap = std::chrono::seconds(300);
  // While the keyboard tap lacks Accessibility, the shortcuts are bound again this often.
  std::chrono::milliseconds rebind = std::chrono::seconds(3);
  // Autopilot's decision, run turns and questions.
  CommandLimits commands;
};

// The engine of the program: a shortcut press becomes text in the front application. It
// listens to the hotkey service and to the pill's actions; a dictate or translate press
// checks sign-in, the microphone and a target language, shows the pill, streams the
// microphone to a speech session and the spectrum analyser; the second press (the pill's
// Finish, or the cap) collects the transcript, has it cleaned up within its deadline (raw
// on any failure), delivers it, keeps it in the history and shows the done face. Failures
// and refusals show a message on the pill.
//
// Every behaviour that spans awaits holds the turn it began in and stops when a newer one
// took over, so a late answer of an old step never acts on a newer dictation.
class DictationController : public Notifier<DictationStage> {
 public:
  explicit DictationController(DictationLimits limits = {});
  ~DictationController() override;

  DictationStage build(Ref ref) override;

  // Idle only: checks, then shows the pill and starts listening.
  QCoro::Task<void> start(bool command, bool translate);
  // Listening only: stops, collects, cleans up and delivers.
  QCoro::Task<void> finish();
  // Listening only: drops the dictation without a cue.
  QCoro::Task<void> cancel();

  // At the program's quit (done by itself when the application quits): a text collected but
  // not yet delivered (the cleanup or the paste still awaited) is kept in the history and
  // left on the clipboard, the raw transcript when the cleanup had not answered. Waits at
  // most `limit` for the history to be saved, the event loop running meanwhile.
  void keepUndeliveredAtQuit(std::chrono::milliseconds limit = std::chrono::seconds(3));

  // What the pill shows now.
  const PillModel& pill() const { return pill_; }
  // Whether Escape is bound as "cancel".
  bool escapeHeld() const { return escapeHeld_; }
  bool starting() const { return starting_; }
  bool hasSpeechProvider() const { return static_cast<bool>(speechProvider_); }
  bool capturing() const { return microphone_.isActive(); }
  bool capArmed() const { return capTimer_.isActive(); }
  bool waiting() const { return waitTimer_.isActive(); }
  bool rebinding() const { return rebindTimer_.isActive(); }
  const CommandMode& commandMode() const { return *commands_; }

  static inline const QString ownBundleId = kOwnBundleIdentifier;
  static inline const QString escapeId = QStringLiteral("cancel");

 private:
  // The behaviour a continuation belongs to; stale once a newer one began or the controller
  // has gone.
  struct Turn {
    std::weak_ptr<char> life;
    quint64 epoch = 0;
  };
  Turn turn() const { return {life_, epoch_}; }
  Turn nextTurn();
  static bool alive(const Turn& t, const DictationController* self);

  void onKey(const HotkeyEvent& event);
  void onAction(const OverlayAction& action);
  void toggle(bool translate, bool command = false);
  // Escape and the pill's Cancel.
  void dispatchCancel();
  // Starts a step nobody awaits; what it throws is logged at error level.
  static void run(QCoro::Task<void> step);

  QCoro::Task<void> startSteps(Turn t, bool command, bool translate);
  QCoro::Task<void> watchStart(Turn t, std::shared_ptr<AsrProvider> provider,
                               Completer<void> started);
  void onFrame(const AudioFrame& frame);
  QCoro::Task<void> runCommand(QString transcript);
  CommandSeam commandSeam();
  QCoro::Task<PasteResult> deliver(QString text);

  QCoro::Task<void> flash(QString message, bool notice = false);
  QCoro::Task<void> fail(std::exception_ptr failure);
  QCoro::Task<void> reset();
  QCoro::Task<void> stopCapture();
  // The part of stopping that happens at once; the result waits for the release of Escape.
  QCoro::Task<void> stopCaptureNow();
  QCoro::Task<void> pickLanguage(std::optional<QString> code);

  QCoro::Task<void> holdEscape();
  QCoro::Task<void> releaseEscape();
  QCoro::Task<void> bindShortcuts();
  QCoro::Task<void> rebind();

  std::optional<QString> targetCode();
  OverlayViewState view();
  void setTray(const QString& status);

  DictationLimits limits_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
  quint64 epoch_ = 0;
  quint64 startToken_ = 0;

  std::shared_ptr<HotkeyService> hotkeys_;
  OverlayPresenter* presenter_ = nullptr;
  std::shared_ptr<TimerSource> timers_;
  Subscription keys_;
  Subscription actions_;

  SpectrumAnalyzer analyser_;
  PillModel pill_;
  std::shared_ptr<AsrProvider> speechProvider_;
  std::optional<Future<void>> providerStart_;
  Subscription microphone_;
  Subscription capTimer_;
  Subscription rebindTimer_;
  // The done face or the message: one wait at a time.
  Subscription waitTimer_;
  bool rebindRunning_ = false;
  bool escapeHeld_ = false;
  qint64 samples_ = 0;
  int peak_ = 0;
  std::optional<qint64> firstAudio_;
  QElapsedTimer stopwatch_;
  bool starting_ = false;
  bool command_ = false;
  std::optional<QString> selection_;
  std::optional<QString> frontApp_;
  std::optional<QString> frontAppName_;
  std::optional<AppCategory> category_;
  std::optional<QString> appVersion_;
  std::unique_ptr<CommandMode> commands_;
  // The text of the dictation in hand between its transcript and its delivery.
  std::optional<QString> undelivered_;
  std::unique_ptr<QObject> quitWatch_;
};

inline const NotifierProvider<DictationController> dictationControllerProvider(
    QStringLiteral("dictationControllerProvider"));

}  // namespace tavisor
