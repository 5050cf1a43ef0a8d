#pragma once

#include "core/autopilot/autopilot_decision.h"
#include "core/autopilot/autopilot_diagnostics.h"
#include "core/autopilot/autopilot_step.h"
#include "core/autopilot/numbers_snapshot.h"
#include "core/autopilot/step_evidence.h"
#include "core/dictation/pill_model.h"
#include "features/state/autopilot/installed_apps.h"
#include "features/state/autopilot/plan_runner.h"
#include "features/state/device/timer_source.h"

#include <async/completer.h>
#include <async/subscription.h>
#include <state/provider_scope.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// The time limits of a command.
struct CommandLimits {
  std::chrono::milliseconds decision{12000};
  std::chrono::milliseconds turn{90000};
  std::chrono::milliseconds question{20000};
  int maxTurns = 12;
  PlanTimings plan;
};

// What Autopilot shows on the pill while it works.
enum class CommandFace {
  saying,     // working: the processing stage
  question,   // waits for an answer: the message stage
  needsUser,  // the system is about to ask something: the stage stays
};

// What the command mode needs of the dictation controller that owns it.
struct CommandSeam {
  std::function<Ref()> ref;
  // A final message, shown for the message time, then the reset.
  std::function<QCoro::Task<void>(QString message, bool notice)> flash;
  // Puts a face up through the overlay presenter.
  std::function<QCoro::Task<void>(CommandFace face, PillModel pill)> show;
  // Binds Escape as "cancel" when it is not bound.
  std::function<QCoro::Task<void>()> holdEscape;
  // The recording of the current dictation.
  std::function<AutopilotDiagnostics()> diagnostics;
  // Whether the current dictation is a command.
  std::function<bool()> isCommand;
  std::function<std::shared_ptr<TimerSource>()> timers;
};

// What the controller read when the command's dictation began.
struct CommandContext {
  std::optional<QString> frontId;
  std::optional<QString> frontName;
  std::optional<QString> selection;
};

// "network" for socket and client failures, "tls" for handshakes, else "other", from the
// failure's type name.
QString errorKind(const QString& typeName);

// Autopilot's command mode: a transcript of the Autopilot shortcut becomes a decision or a
// turn-by-turn run of the backend's "autopilot" function, consent on the pill where the
// selection or Numbers cells change, the steps on the automation host, and a line on the
// pill; how it ended is reported.
class CommandMode {
 public:
  CommandMode(CommandSeam seam, CommandLimits limits = {});
  ~CommandMode();
  CommandMode(const CommandMode&) = delete;
  CommandMode& operator=(const CommandMode&) = delete;

  // The processing stage of a command dictation with a transcript.
  QCoro::Task<void> runCommand(QString command, CommandContext context);

  // The Autopilot shortcut: answers a run question yes or carries out the pending plan.
  // False when there was neither.
  bool autopilotPressed();
  // Escape: answers a run question no, stops a run, or dismisses the pending plan. False
  // when there was none of these.
  bool cancelPressed();

  // Queues a report and sends the queue; only during a command unless `always`.
  void report(QString stage, bool always = false, std::optional<QString> detail = std::nullopt);

  // The controller's state went away: nothing that still runs acts any more.
  void abandon();

  bool hasPendingPlan() const { return pendingPlan_.has_value(); }
  bool runGoing() const { return runGoing_; }
  bool questionOpen() const { return runQuestion_.has_value(); }
  qsizetype queuedReports() const { return qsizetype(reports_.size()); }
  bool sendingReports() const { return sending_; }

 private:
  struct Report {
    std::optional<QString> detail;
    AutopilotDiagnostics diagnostics;
    QString stage;
  };
  struct Life {
    std::weak_ptr<char> life;
    quint64 generation = 0;
  };
  Life life() const { return {life_, generation_}; }
  bool alive(const Life& l) const;

  QCoro::Task<void> command(Life l, QString command, CommandContext context);
  QCoro::Task<void> askFirst(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                             std::optional<NumbersSnapshot> snapshot);
  QCoro::Task<void> confirmPending();
  QCoro::Task<void> dismissPending();
  QCoro::Task<void> carryOut(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                             std::optional<NumbersSnapshot> snapshot);
  QCoro::Task<void> runTask(Life l, QString command, QList<InstalledApp> candidates,
                            QStringList capabilities, std::optional<NumbersSnapshot> snapshot);
  QCoro::Task<void> runTurns(Life l, QString command, QList<InstalledApp> candidates,
                             QStringList capabilities);
  QCoro::Task<StepEvidence> doStep(Life l, AutopilotStep step, QList<InstalledApp> candidates);
  QCoro::Task<StepEvidence> look(Life l, std::optional<QString> app);
  QCoro::Task<std::optional<NumbersSnapshot>> readNumbers(Life l);
  QCoro::Task<bool> askRun(Life l, QString question);
  void answerRun(bool answer);
  QCoro::Task<void> needsUser(QString text);
  QCoro::Task<void> endRun(Life l, QString message, bool notice);
  void sendReports();
  QCoro::Task<void> drainReports(Life l);

  QCoro::Task<void> showFace(CommandFace face, std::optional<QString> message);
  // A final message, the machine named as this desktop names it.
  QCoro::Task<void> flash(QString message, bool notice);
  // What the user is told of a decision without a plan, naming only what is offered here.
  QString messageOf(const AutopilotDecision& decision, const QStringList& capabilities) const;
  // The front application read for a consent question.
  QCoro::Task<std::optional<QString>> frontForConsent(Life l);
  // Whether the application and the selection a consent question was about are still in
  // front and selected.
  QCoro::Task<bool> stillAsAsked(Life l);
  // The front application as the desktop's entries name it, as the candidates are named.
  void nameByEntry(std::optional<QString>& id, std::optional<QString>& name) const;
  PlanOptions planOptions() const;
  // `task` within `limit`; past it, fails with a timeout and its late answer is dropped.
  template <typename T>
  QCoro::Task<T> within(QCoro::Task<T> task, std::chrono::milliseconds limit,
                        std::shared_ptr<bool> timedOut);

  CommandSeam seam_;
  CommandLimits limits_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
  quint64 generation_ = 0;

  CommandContext context_;
  // The words for the machine ("this Mac", "this computer") and the capabilities offered in
  // the current command's request.
  QString computer_ = QStringLiteral("this Mac");
  QStringList capabilities_;
  std::optional<QString> consentFront_;
  std::optional<QList<AutopilotStep>> pendingPlan_;
  QList<InstalledApp> pendingCandidates_;
  std::optional<NumbersSnapshot> pendingSnapshot_;
  Subscription questionTimer_;
  Subscription requestTimer_;
  bool runGoing_ = false;
  bool stopAsked_ = false;
  std::optional<Completer<bool>> runQuestion_;
  std::optional<NumbersSnapshot> runSnapshot_;
  std::deque<Report> reports_;
  bool sending_ = false;
};

}  // namespace tavisor
