/*
 * Turns a spoken or typed command into actions on the desktop: it gathers the installed apps, the
 * front application and possibly a Numbers table, asks the backend what to do, and then opens an
 * app, carries out a plan or starts a turn-by-turn run. A plan that needs consent waits in
 * pendingPlan_ and a run's question in runQuestion_, until a shortcut or the question timer
 * settles them. Each command raises generation_, and a coroutine carries the Life it began with,
 * so that after a wait alive() tells it whether it still speaks for the current command. Failures
 * are queued as reports, which one sender at a time delivers to the backend.
 */
#include "features/state/autopilot/command_mode.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "features/state/autopilot/autopilot_host.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/device_settings.h"

#include <async/failure.h>
#include <async/timeout.h>
#include <async/unawaited.h>

#include <QCoreApplication>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("dictation");
const QString kUnavailable = QStringLiteral("Autopilot is unavailable right now.");
const QString kLeft = QStringLiteral("Left as it was.");
// Applied only after a failed send: with 7 reports waiting, the 2 oldest are dropped and the
// failed one may be among them.
constexpr qsizetype kKeptReports = 5;

QStringList namesOf(const QList<InstalledApp>& apps) {
  QStringList names;
  for (const InstalledApp& app : apps)
    names << app.name();
  return names;
}

// Builds the request both for a single decision and for each turn of a run. Without a snapshot the
// numbers field keeps its default, so the backend sees no table.
AutopilotRequest requestFor(const QString& command, const QList<InstalledApp>& candidates,
                            const QStringList& capabilities, const CommandContext& context,
                            const std::optional<NumbersSnapshot>& snapshot) {
  AutopilotRequest request;
  request.command = command;
  request.candidates = namesOf(candidates);
  request.capabilities = capabilities;
  request.frontmostId = context.frontId;
  request.frontmostName = context.frontName;
  if (snapshot)
    request.numbers = snapshot->toJson();
  request.selection = context.selection;
  return request;
}

QString typeOf(const std::exception_ptr& error) {
  return typeNameOf(error);
}

// Rethrows the stored error to learn its type. Only an AutopilotException carries a message meant
// for the user; for anything else the result is none and the caller picks its own words.
std::optional<QString> autopilotMessage(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AutopilotException& autopilot) {
    return autopilot.message();
  } catch (...) {
  }
  return std::nullopt;
}

}  // namespace

// Sorts a failure by its type name alone, ignoring case, so a report carries no error text. The
// network words are tried first: "HandshakeException" gives "tls", but a name holding both
// "client" and "tls" gives "network".
QString errorKind(const QString& typeName) {
  const QString lower = typeName.toLower();
  if (lower.contains(QLatin1String("socket")) || lower.contains(QLatin1String("client")))
    return QStringLiteral("network");
  if (lower.contains(QLatin1String("handshake")) || lower.contains(QLatin1String("tls")))
    return QStringLiteral("tls");
  return QStringLiteral("other");
}

CommandMode::CommandMode(CommandSeam seam, CommandLimits limits)
    : seam_(std::move(seam)), limits_(limits) {}

CommandMode::~CommandMode() = default;

// The life is tested first, because generation_ belongs to the object and may be read only while
// that exists. An old generation means that a newer command or abandon() has taken over.
bool CommandMode::alive(const Life& l) const {
  return !l.life.expired() && l.generation == generation_;
}

// Drops everything a command has under way without showing anything. The generation rises before
// the open question is completed, so a run that wakes up with that "no" finds itself outdated and
// stops.
void CommandMode::abandon() {
  ++generation_;
  questionTimer_.cancel();
  requestTimer_.cancel();
  pendingPlan_.reset();
  pendingCandidates_.clear();
  pendingSnapshot_.reset();
  runGoing_ = false;
  stopAsked_ = false;
  // The question is taken out of the member before it is completed, so code resumed by the answer
  // cannot find it and complete it again.
  if (auto question = std::exchange(runQuestion_, std::nullopt))
    question->complete(false);
  runSnapshot_.reset();
}

// Waits for the task or the limit, whichever settles the completer first. On the limit it throws
// TimeoutException and sets timedOut, so the caller can tell this limit from a timeout raised
// inside the task. The timer is not cancelled here; callers do that once they know they are still
// current.
template <typename T>
QCoro::Task<T> CommandMode::within(QCoro::Task<T> task, std::chrono::milliseconds limit,
                                   std::shared_ptr<bool> timedOut) {
  Completer<T> completer;
  detail::settle<T>(std::move(task), completer);
  // A task that has finished already needs no timer, and none is armed for it.
  if (!completer.isCompleted()) {
    // The timer is the command mode's own, so it ends with it.
    requestTimer_ = seam_.timers()->after(limit, [completer, timedOut]() mutable {
      *timedOut = true;
      completer.completeError(TimeoutException(QStringLiteral("limit passed")));
    });
  }
  co_return co_await completer.future();
}

// The offered steps are those of the latest command that got as far as computing its capabilities,
// so command() has to set capabilities_ before any plan is run.
PlanOptions CommandMode::planOptions() const {
  PlanOptions options;
  options.timers = seam_.timers();
  options.timings = limits_.plan;
  options.searchHost = seam_.ref().read(searchHostProvider);
  options.offered = capabilities_;
  return options;
}

// Only the saying face counts as work in progress; a question or a call for the user is shown as a
// notice.
QCoro::Task<void> CommandMode::showFace(CommandFace face, std::optional<QString> message) {
  const PillPhase phase = face == CommandFace::saying ? PillPhase::processing : PillPhase::notice;
  co_await seam_.show(face, PillModel(phase, {}, std::nullopt, std::move(message), true, false));
}

// --- the command ------------------------------------------------------------------------

QCoro::Task<void> CommandMode::flash(QString message, bool notice) {
  // Messages are written for a Mac and reworded here, including those that come from the backend.
  // "Could not find that app on this Mac." thus ends with whatever computer_ holds.
  message.replace(QLatin1String("this Mac"), computer_);
  co_await seam_.flash(std::move(message), notice);
}

QString CommandMode::messageOf(const AutopilotDecision& decision,
                               const QStringList& capabilities) const {
  // Where Numbers cannot be worked, the messages do not offer it.
  if (!capabilities.contains(QStringLiteral("numbers_table"))) {
    const QString reason = decision.reason().value_or(QString());
    if (reason == QLatin1String("not_a_command"))
      return QStringLiteral("Try \"open Calculator\" or \"search the web for cats\".");
    if (reason == QLatin1String("unsupported"))
      return QStringLiteral("Autopilot can open apps and web pages, search and calculate.");
  }
  return decision.message();
}

// Replaces id and name together, so both describe the same desktop entry. An id with no matching
// entry stays as it is, and without an id the name is not touched either.
void CommandMode::nameByEntry(std::optional<QString>& id, std::optional<QString>& name) const {
  if (!id)
    return;
  if (const auto entry = entryForWindowApp(*id, seam_.ref().read(desktopEntriesProvider))) {
    id = entry->id;
    name = entry->name;
  }
}

// Reads what is in front when a question is asked, for stillAsAsked() to compare with later. A
// failed read gives none instead of ending the question.
QCoro::Task<std::optional<QString>> CommandMode::frontForConsent(Life l) {
  try {
    auto front = co_await seam_.ref().read(autopilotHostProvider)->frontmostAppId();
    if (alive(l))
      co_return front;
  } catch (...) {
  }
  co_return std::nullopt;
}

QCoro::Task<bool> CommandMode::stillAsAsked(Life l) {
  // A yes answers for the window and the selection that were there when it was asked.
  try {
    // Both sides of this comparison come straight from the host. context_.frontId would not do,
    // since nameByEntry() may have replaced it with an entry's id. A read that fails counts as a
    // change.
    const auto front = co_await seam_.ref().read(autopilotHostProvider)->frontmostAppId();
    if (!alive(l) || front != consentFront_)
      co_return false;
    // The selection matters only if the command came with one; otherwise the same front
    // application is enough.
    if (context_.selection) {
      const auto selection = co_await seam_.ref().read(appPlatformProvider)->selectedText();
      if (!alive(l) || selection != context_.selection)
        co_return false;
    }
  } catch (...) {
    co_return false;
  }
  co_return true;
}

// Raising the generation first makes whatever an earlier command still has waiting outdated. The
// context is kept in the member as well, because the turns of a run and the consent check read it
// from there.
QCoro::Task<void> CommandMode::runCommand(QString command, CommandContext context) {
  ++generation_;
  nameByEntry(context.frontId, context.frontName);
  context_ = std::move(context);
  co_await this->command(life(), std::move(command), context_);
}

// Takes one command from text to outcome. Its ways out are a flashed message, a plan through
// askFirst() or carryOut(), a run through runTask(), or silence when a newer command has taken
// over.
QCoro::Task<void> CommandMode::command(Life l, QString command, CommandContext context) {
  Ref ref = seam_.ref();

  // Facts that cannot be read are no reason to give up: the Mac's are used, and they serve here
  // only for the wording of messages.
  DesktopFacts facts = DesktopFacts::mac();
  try {
    facts = co_await ref.future(desktopFactsProvider);
  } catch (...) {
  }
  if (!alive(l))
    co_return;
  computer_ = facts.thisComputer();

  QList<InstalledApp> apps;
  // The exception is kept and dealt with after the handler, because C++ does not allow co_await
  // inside a catch block. The same pattern returns throughout this class.
  std::exception_ptr unreadable;
  try {
    apps = co_await ref.future(installedAppsProvider);
  } catch (...) {
    unreadable = std::current_exception();
  }
  if (!alive(l))
    co_return;
  if (unreadable) {
    logWarn(kTag, QStringLiteral("autopilot could not list apps (") + typeOf(unreadable) +
                      QLatin1Char(')'));
    // Without this the provider could keep handing out the failed result; the next command should
    // list the apps afresh.
    ref.invalidate(installedAppsProvider);
    report(QStringLiteral("apps_unreadable"));
    co_await flash(QStringLiteral("Autopilot could not read the apps on this Mac."), false);
    co_return;
  }
  const QList<InstalledApp> candidates =
      withFrontmost(candidatesFor(command, apps), apps, context.frontName);

  const bool complex = ref.read(autopilotComplexProvider);
  const QStringList capabilities =
      autopilotCapabilities(apps, complex, context.selection.has_value());
  capabilities_ = capabilities;

  std::optional<NumbersSnapshot> snapshot;
  // The table is read only when Numbers is in front and its cells may be set, since reading can
  // make the system ask the user for permission.
  if (context.frontId == kNumbersBundleId &&
      capabilities.contains(QStringLiteral("numbers_set_cells"))) {
    snapshot = co_await readNumbers(l);
    if (!alive(l))
      co_return;
  }

  // A command that looks complex goes straight to a run when runs are enabled. Otherwise the
  // backend is asked for one decision, and a run may still follow if that decision is no help.
  const bool looks = looksComplex(command);
  if (complex && looks) {
    co_await runTask(l, command, candidates, capabilities, snapshot);
    co_return;
  }

  AutopilotRequest request = requestFor(command, candidates, capabilities, context, snapshot);

  AutopilotDecision decision;
  std::exception_ptr failure;
  auto timedOut = std::make_shared<bool>(false);
  try {
    const auto backend = ref.read(backendProvider);
    if (!backend)
      throw StateError(QStringLiteral("no backend"));
    decision =
        co_await within(backend->autopilot(std::move(request), seam_.diagnostics(), complex, looks),
                        limits_.decision, timedOut);
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(l))
    co_return;
  // Cancelled only after the alive check: requestTimer_ is shared, and an outdated command would
  // stop the timer of the one that replaced it.
  requestTimer_.cancel();
  if (failure) {
    // The order matters: a message from Autopilot itself wins over the general text, and the
    // timeout is recognised by the flag before the remaining errors are sorted by type name.
    if (const auto message = autopilotMessage(failure)) {
      co_await flash(*message, false);
    } else if (*timedOut) {
      report(QStringLiteral("request_timeout"));
      logWarn(kTag, QStringLiteral("autopilot timed out"));
      co_await flash(kUnavailable, false);
    } else {
      report(QStringLiteral("request_failed"), false, errorKind(typeOf(failure)));
      logWarn(kTag, QStringLiteral("autopilot unavailable (") + typeOf(failure) + QLatin1Char(')'));
      co_await flash(kUnavailable, false);
    }
    co_return;
  }

  // The backend has just answered, so reports left over from an earlier failed send get another
  // try.
  sendReports();

  // Only what the request offered runs: any other plan is one the backend got wrong.
  if (decision.plan() && !offersEvery(*decision.plan(), capabilities)) {
    logInfo(kTag, QStringLiteral("autopilot rejected a plan with a step it did not offer"));
    // From here the refused plan is treated like a backend that was unsure: it is reported, and
    // then either a run is tried or the message for "unsure" is shown.
    decision = AutopilotDecision::ofReason(QStringLiteral("unsure"));
  }

  if (const auto& plan = decision.plan()) {
    QStringList kinds;
    for (const AutopilotStep& step : *plan)
      kinds << step.kindName();
    logInfo(kTag, QStringLiteral("autopilot plan: ") + kinds.join(QStringLiteral(", ")));
    // Steps that need consent are parked by askFirst(), and this command ends here; the answer
    // arrives later through a shortcut or the question timer.
    if (needsConfirmation(*plan))
      co_await askFirst(*plan, candidates, snapshot);
    else
      co_await carryOut(*plan, candidates, snapshot);
    co_return;
  }

  if (!decision.app()) {
    const QString reason = decision.reason().value_or(QStringLiteral("unsure"));
    if (reason == QLatin1String("unsure"))
      report(QStringLiteral("plan_rejected"));
    // With runs enabled, "unsupported" and "unsure" lead to a run instead of a message. Other
    // reasons, such as "not_a_command", end here with their message.
    if (complex && (reason == QLatin1String("unsupported") || reason == QLatin1String("unsure"))) {
      logInfo(kTag, QStringLiteral("autopilot escalating: ") + reason);
      co_await runTask(l, command, candidates, capabilities, snapshot);
      co_return;
    }
    logInfo(kTag, QStringLiteral("autopilot did nothing: ") + reason);
    co_await flash(messageOf(decision, capabilities), decision.understood());
    co_return;
  }

  const QString name = *decision.app();
  // The backend names an app only by the text it was sent, so the name is looked up among the same
  // candidates. An unknown name opens nothing, and of two apps with the same name the first is
  // taken.
  const auto app = std::find_if(candidates.begin(), candidates.end(),
                                [&](const InstalledApp& a) { return a.name() == name; });
  if (app == candidates.end()) {
    co_await flash(QStringLiteral("Could not find that app on this Mac."), false);
    co_return;
  }
  bool opened = false;
  std::exception_ptr openFailure;
  try {
    opened = co_await ref.read(appOpenerProvider)(*app);
  } catch (...) {
    openFailure = std::current_exception();
  }
  if (!alive(l))
    co_return;
  if (openFailure) {
    logWarn(kTag,
            QStringLiteral("autopilot open failed (") + typeOf(openFailure) + QLatin1Char(')'));
    co_await flash(QStringLiteral("Could not open ") + name + QLatin1Char('.'), false);
    co_return;
  }
  logInfo(kTag, QStringLiteral("autopilot ") +
                    (opened ? QStringLiteral("opened") : QStringLiteral("could not open")) +
                    QStringLiteral(" an app"));
  if (opened)
    co_await flash(QStringLiteral("Opening ") + name, true);
  else
    co_await flash(QStringLiteral("Could not open ") + name + QLatin1Char('.'), false);
}

// --- consent for a plan -----------------------------------------------------------------

QCoro::Task<void> CommandMode::askFirst(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                                        std::optional<NumbersSnapshot> snapshot) {
  const Life l = life();
  const QString question = confirmationPrompt(steps);
  pendingPlan_ = std::move(steps);
  pendingCandidates_ = std::move(candidates);
  pendingSnapshot_ = std::move(snapshot);
  // Armed before the first wait, so the time limit also covers the preparation of the question. No
  // answer in time counts as a no.
  questionTimer_ = seam_.timers()->after(limits_.question, [this, l] {
    if (alive(l) && pendingPlan_)
      unawaited(dismissPending(), kTag);
  });
  co_await seam_.holdEscape();
  // The plan can be confirmed or dismissed while this waits, so its presence is checked besides
  // the generation; otherwise a question already settled would still appear.
  if (!alive(l) || !pendingPlan_)
    co_return;
  consentFront_ = co_await frontForConsent(l);
  if (!alive(l) || !pendingPlan_)
    co_return;
  co_await showFace(CommandFace::question, question);
}

// The plan is taken out before anything is awaited, so a second press finds nothing to confirm and
// the steps cannot run twice.
QCoro::Task<void> CommandMode::confirmPending() {
  const Life l = life();
  auto steps = std::exchange(pendingPlan_, std::nullopt);
  questionTimer_.cancel();
  if (!steps)
    co_return;
  // The check waits on the host, during which a new command may begin; the candidates and the
  // snapshot are therefore touched only after the alive check below.
  const bool same = co_await stillAsAsked(l);
  if (!alive(l))
    co_return;
  if (!same) {
    logInfo(kTag, QStringLiteral("autopilot left it: the window in front changed"));
    pendingCandidates_.clear();
    pendingSnapshot_.reset();
    co_await flash(kLeft, true);
    co_return;
  }
  co_await carryOut(std::move(*steps), std::exchange(pendingCandidates_, {}),
                    std::exchange(pendingSnapshot_, std::nullopt));
}

QCoro::Task<void> CommandMode::dismissPending() {
  pendingPlan_.reset();
  pendingCandidates_.clear();
  pendingSnapshot_.reset();
  questionTimer_.cancel();
  co_await flash(kLeft, true);
}

// Runs a whole plan in one go and flashes the result. If a newer command takes over meanwhile, the
// outcome is dropped without a message or a report.
QCoro::Task<void> CommandMode::carryOut(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                                        std::optional<NumbersSnapshot> snapshot) {
  const Life l = life();
  PlanResult result;
  std::exception_ptr failure;
  try {
    const auto host = seam_.ref().read(autopilotHostProvider);
    result = co_await runPlan(
        std::move(steps), std::move(candidates), host, std::move(snapshot),
        [this, l](QString text) -> QCoro::Task<void> {
          if (alive(l))
            co_await needsUser(std::move(text));
        },
        planOptions());
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(l))
    co_return;
  if (failure) {
    logWarn(kTag, QStringLiteral("autopilot plan failed (") + typeOf(failure) + QLatin1Char(')'));
    report(QStringLiteral("plan_failed"), false, errorKind(typeOf(failure)));
    co_await flash(QStringLiteral("Autopilot could not finish that."), false);
    co_return;
  }
  if (!result.ok) {
    report(QStringLiteral("plan_failed"));
    co_await flash(result.message, false);
    co_return;
  }
  co_await flash(result.message, true);
}

// --- a turn-by-turn run -----------------------------------------------------------------

QCoro::Task<void> CommandMode::runTask(Life l, QString command, QList<InstalledApp> candidates,
                                       QStringList capabilities,
                                       std::optional<NumbersSnapshot> snapshot) {
  // While this is set, cancelPressed() asks the run to stop instead of looking for a pending plan.
  runGoing_ = true;
  stopAsked_ = false;
  runSnapshot_ = std::move(snapshot);
  std::exception_ptr error;
  try {
    co_await seam_.holdEscape();
    if (alive(l))
      co_await runTurns(l, std::move(command), std::move(candidates), std::move(capabilities));
  } catch (...) {
    error = std::current_exception();
  }
  // An outdated run leaves the flags and the open question alone, because by now they may belong
  // to its successor.
  if (!alive(l))
    co_return;
  if (error) {
    logWarn(kTag, QStringLiteral("autopilot run failed (") + typeOf(error) + QLatin1Char(')'));
    co_await endRun(l, QStringLiteral("Autopilot could not finish that."), false);
    if (!alive(l))
      co_return;
  }
  // A run that ended through endRun() has cleared these already, and clearing them again does no
  // harm.
  runGoing_ = false;
  stopAsked_ = false;
  if (auto question = std::exchange(runQuestion_, std::nullopt))
    question->complete(false);
}

// The flags fall only after the flash is done, so a cancel press during the closing message still
// counts as taken by the run.
QCoro::Task<void> CommandMode::endRun(Life l, QString message, bool notice) {
  co_await flash(std::move(message), notice);
  if (!alive(l))
    co_return;
  runGoing_ = false;
  stopAsked_ = false;
  if (auto question = std::exchange(runQuestion_, std::nullopt))
    question->complete(false);
}

// Each turn sends the request with the evidence of the turn before; the reply asks for a look,
// asks for one step, or ends the run. It leaves through endRun(), or silently once outdated.
QCoro::Task<void> CommandMode::runTurns(Life l, QString command, QList<InstalledApp> candidates,
                                        QStringList capabilities) {
  AutopilotRunState run;
  int stepsDone = 0;
  // One yes covers the rest of the run: later steps of the kinds that need consent are not asked
  // about again.
  bool consented = false;
  for (int t = 0;; ++t) {
    // Looks use up turns as well as steps. With a limit of 3, the requests go out for t = 0, 1 and
    // 2, and the run ends at t = 3 before a fourth.
    if (t == limits_.maxTurns) {
      if (stepsDone > 0)
        co_await endRun(l,
                        QCoreApplication::translate("tavisor::CommandMode",
                                                    "Stopped after %n steps.", nullptr, stepsDone),
                        true);
      else
        co_await endRun(l, QStringLiteral("Autopilot could not get started on that."), false);
      co_return;
    }
    if (stopAsked_) {
      co_await endRun(l, QStringLiteral("Stopped."), true);
      co_return;
    }
    co_await showFace(CommandFace::saying,
                      t == 0 ? std::optional<QString>(QStringLiteral("Thinking it through\u2026"))
                             : std::nullopt);
    if (!alive(l))
      co_return;

    // Built anew each turn, because doStep() and look() update context_ and doStep() also the
    // snapshot.
    AutopilotRequest request =
        requestFor(command, candidates, capabilities, context_, runSnapshot_);
    std::optional<AutopilotDiagnostics> diagnostics;
    if (t == 0)
      diagnostics = seam_.diagnostics();

    RunTurn turn;
    std::exception_ptr failure;
    auto timedOut = std::make_shared<bool>(false);
    try {
      const auto backend = seam_.ref().read(backendProvider);
      if (!backend)
        throw StateError(QStringLiteral("no backend"));
      turn = co_await within(backend->autopilotRun(std::move(request), diagnostics, run),
                             limits_.turn, timedOut);
    } catch (...) {
      failure = std::current_exception();
    }
    if (!alive(l))
      co_return;
    requestTimer_.cancel();
    if (failure) {
      if (const auto message = autopilotMessage(failure)) {
        co_await endRun(l, *message, false);
      } else if (*timedOut) {
        report(QStringLiteral("request_timeout"));
        co_await endRun(l, QStringLiteral("Autopilot took too long to think. Try again."), false);
      } else {
        report(QStringLiteral("request_failed"), false, errorKind(typeOf(failure)));
        logWarn(kTag,
                QStringLiteral("autopilot run failed (") + typeOf(failure) + QLatin1Char(')'));
        co_await endRun(l, kUnavailable, false);
      }
      co_return;
    }
    // The conversation so far is handed back with the next request, together with the id that the
    // coming evidence answers.
    run.turns = turn.turns;
    run.toolUseId = turn.toolUseId;

    if (turn.action == RunAction::look) {
      co_await showFace(CommandFace::saying, turn.say);
      if (!alive(l))
        co_return;
      run.evidence = co_await look(l, turn.app);
      if (!alive(l))
        co_return;
      continue;
    }
    // Anything that is neither a look nor a complete step is the end of the run, and its text is
    // the closing message.
    if (turn.action != RunAction::step || !turn.step) {
      co_await endRun(l, turn.say, true);
      co_return;
    }
    // Checked again because the user may have pressed cancel while the backend was thinking. A
    // step already under way is not interrupted; the stop then takes effect at the head of the
    // next turn.
    if (stopAsked_) {
      co_await endRun(l, QStringLiteral("Stopped."), true);
      co_return;
    }
    const AutopilotStep step = *turn.step;
    // A step outside the offered capabilities ends the run before the user is asked for consent or
    // anything is carried out.
    if (!capabilities.contains(step.actionName())) {
      logInfo(kTag, QStringLiteral("autopilot rejected a step it did not offer"));
      report(QStringLiteral("plan_rejected"));
      co_await endRun(l, QStringLiteral("Autopilot cannot do that here."), false);
      co_return;
    }
    if ((step.is<ReplaceSelectionStep>() || step.is<NumbersSetCellsStep>()) && !consented) {
      const bool yes = co_await askRun(l, confirmationPrompt({step}));
      if (!alive(l))
        co_return;
      // After a no, the front application and the selection are not read at all; both a no and a
      // changed window end with the same message.
      const bool same = yes && co_await stillAsAsked(l);
      if (!alive(l))
        co_return;
      if (!same) {
        co_await endRun(l, kLeft, true);
        co_return;
      }
      consented = true;
    }
    co_await showFace(CommandFace::saying, turn.say);
    if (!alive(l))
      co_return;
    run.evidence = co_await doStep(l, step, candidates);
    if (!alive(l))
      co_return;
    // Grows after each doStep(), whatever its result; looks do not count.
    ++stepsDone;
  }
}

// Runs the step as a plan of its own and then describes the desktop it left. A failing step does
// not end the run: it comes back as evidence with ok false, so the backend can choose another way.
QCoro::Task<StepEvidence> CommandMode::doStep(Life l, AutopilotStep step,
                                              QList<InstalledApp> candidates) {
  bool ok = false;
  std::exception_ptr failure;
  try {
    const auto host = seam_.ref().read(autopilotHostProvider);
    const PlanResult result = co_await runPlan(
        {step}, std::move(candidates), host, runSnapshot_,
        [this, l](QString text) -> QCoro::Task<void> {
          if (alive(l))
            co_await needsUser(std::move(text));
        },
        planOptions());
    ok = result.ok;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!alive(l))
    co_return StepEvidence{};
  if (failure) {
    logWarn(kTag, QStringLiteral("autopilot step failed (") + typeOf(failure) + QLatin1Char(')'));
    report(QStringLiteral("plan_failed"), false, errorKind(typeOf(failure)));
  }
  if (!ok)
    report(QStringLiteral("plan_failed"));

  const auto platform = seam_.ref().read(appPlatformProvider);
  const auto frontId = co_await platform->frontmostAppId();
  if (!alive(l))
    co_return StepEvidence{};
  auto frontName = co_await platform->frontmostAppName();
  if (!alive(l))
    co_return StepEvidence{};
  // The entry's id goes into the context, while the test for Numbers below uses the id as the
  // platform gave it.
  std::optional<QString> namedId = frontId;
  nameByEntry(namedId, frontName);
  context_.frontId = namedId;
  context_.frontName = frontName;
  if (frontId == kNumbersBundleId) {
    runSnapshot_ = co_await readNumbers(l);
    if (!alive(l))
      co_return StepEvidence{};
  } else {
    // Another application is in front now, so the old table must not go out with the next request.
    runSnapshot_.reset();
  }
  StepEvidence evidence;
  evidence.ok = ok;
  if (!ok)
    evidence.detail = QStringLiteral("failed");
  evidence.frontmost = frontName;
  if (runSnapshot_)
    evidence.numbers = runSnapshot_->toJson();
  co_return evidence;
}

// Photographs the named application's window, or the front one without a name, as evidence for the
// next turn. A missing permission or picture is reported as "cannot_see" and does not end the run.
QCoro::Task<StepEvidence> CommandMode::look(Life l, std::optional<QString> app) {
  const auto platform = seam_.ref().read(appPlatformProvider);
  StepEvidence evidence;
  if (!co_await platform->canSeeScreen()) {
    if (!alive(l))
      co_return evidence;
    // The permission is requested but not waited for with a picture; this turn goes on without
    // one.
    co_await platform->askToSeeScreen();
    logInfo(kTag, QStringLiteral("autopilot cannot see the screen yet"));
    evidence.detail = QStringLiteral("cannot_see");
    co_return evidence;
  }
  if (!alive(l))
    co_return evidence;
  // Without a name the front application is photographed: read which one it is first.
  std::optional<QString> frontName;
  if (!app)
    frontName = co_await platform->frontmostAppName();
  const auto photo = co_await platform->photographWindow(app);
  if (!alive(l))
    co_return evidence;
  // With a named application, or without a picture, the front one is read after the attempt, so
  // the context holds the latest state.
  if (app || !photo)
    frontName = co_await platform->frontmostAppName();
  if (!alive(l))
    co_return evidence;
  context_.frontName = frontName;
  evidence.ok = photo.has_value();
  if (!photo)
    evidence.detail = QStringLiteral("cannot_see");
  // The application in the picture; with no picture, the one actually in front.
  evidence.frontmost = photo && app ? app : frontName;
  evidence.photo = photo;
  co_return evidence;
}

// Gives none for a refusal, a failure or an outdated command, and callers then go on without a
// table. Only "denied" prevents the attempt; states such as "notRunning" or "unknown" still try
// with the short limit.
QCoro::Task<std::optional<NumbersSnapshot>> CommandMode::readNumbers(Life l) {
  try {
    const auto host = seam_.ref().read(autopilotHostProvider);
    const QString status = co_await host->automationStatus(kNumbersBundleId);
    if (!alive(l) || status == QLatin1String("denied"))
      co_return std::nullopt;
    // When the system is going to ask, the user is told first and the script gets 60 seconds
    // instead of 4, enough time to answer the dialog.
    const bool asking = status == QLatin1String("ask");
    if (asking) {
      co_await needsUser(QStringLiteral("Click OK so Tavisor can use Numbers."));
      if (!alive(l))
        co_return std::nullopt;
    }
    // The system's consent dialog holds the script until the user answers it.
    auto snapshot = co_await host->numbersSnapshot(asking ? AutopilotHost::kSnapshotAskLimit
                                                          : AutopilotHost::kSnapshotLimit);
    if (!alive(l))
      co_return std::nullopt;
    logInfo(kTag, QStringLiteral("autopilot read a Numbers table: ") +
                      (snapshot ? QStringLiteral("true") : QStringLiteral("false")));
    co_return snapshot;
  } catch (...) {
    if (alive(l))
      logWarn(kTag, QStringLiteral("autopilot could not read Numbers (") +
                        typeOf(std::current_exception()) + QLatin1Char(')'));
  }
  co_return std::nullopt;
}

// Waits inside the run for a yes or no. The completer is shared with runQuestion_ from the start,
// so an answer given before the question is on screen is kept and read by the wait at the end.
QCoro::Task<bool> CommandMode::askRun(Life l, QString question) {
  Completer<bool> answer;
  runQuestion_ = answer;
  questionTimer_ = seam_.timers()->after(limits_.question, [this, l] {
    if (alive(l))
      answerRun(false);
  });
  co_await seam_.holdEscape();
  if (!alive(l))
    co_return false;
  consentFront_ = co_await frontForConsent(l);
  if (!alive(l))
    co_return false;
  co_await showFace(CommandFace::question, question);
  try {
    co_return co_await answer.future();
  } catch (...) {
  }
  co_return false;
}

// The first answer counts, whether from a shortcut or the timer: it empties runQuestion_, and
// later calls find nothing to complete.
void CommandMode::answerRun(bool answer) {
  questionTimer_.cancel();
  if (auto question = std::exchange(runQuestion_, std::nullopt))
    question->complete(answer);
}

QCoro::Task<void> CommandMode::needsUser(QString text) {
  co_await showFace(CommandFace::needsUser, std::move(text));
  const auto platform = seam_.ref().read(appPlatformProvider);
  co_await platform->playCue(SoundCue::attention);
}

// --- the shortcuts ------------------------------------------------------------------------

bool CommandMode::autopilotPressed() {
  // The Autopilot shortcut doubles as "yes" while something is being asked. The result tells the
  // caller whether the press was used up; false means no question was open.
  if (runQuestion_) {
    answerRun(true);
    return true;
  }
  if (!pendingPlan_)
    return false;
  unawaited(confirmPending(), kTag);
  return true;
}

bool CommandMode::cancelPressed() {
  // From the narrowest to the widest: an open question is answered with no, a run without a
  // question is asked to stop, and only then is a pending plan dismissed.
  if (runQuestion_) {
    answerRun(false);
    return true;
  }
  if (runGoing_) {
    // Only a request: runTurns() looks at the flag between its waits and ends the run itself.
    stopAsked_ = true;
    return true;
  }
  if (!pendingPlan_)
    return false;
  unawaited(dismissPending(), kTag);
  return true;
}

// --- reports ------------------------------------------------------------------------------

void CommandMode::report(QString stage, bool always, std::optional<QString> detail) {
  // Unless forced, a report is made only while the seam says that a command is going on; a seam
  // without that callback counts as no.
  if (!always && !(seam_.isCommand && seam_.isCommand()))
    return;
  // The diagnostics are taken now, since by the time the report is sent they may describe
  // something else.
  reports_.push_back(Report{std::move(detail), seam_.diagnostics(), std::move(stage)});
  sendReports();
}

void CommandMode::sendReports() {
  // One sender at a time: a report that comes while another is on its way waits its turn.
  if (sending_ || reports_.empty() || !seam_.ref().read(backendProvider))
    return;
  sending_ = true;
  unawaited(drainReports(life()), kTag);
}

// Sends from the front of the queue and removes a report only once it has gone out, so order is
// kept and a failed one stays for the next attempt.
QCoro::Task<void> CommandMode::drainReports(Life l) {
  // Reports outlive a command: only the object's end stops them.
  const std::weak_ptr<char> object = l.life;
  while (!object.expired() && !reports_.empty()) {
    const auto backend = seam_.ref().read(backendProvider);
    if (!backend)
      break;
    // A copy, because report() can add to the queue while the send is awaited.
    const Report next = reports_.front();
    bool sent = true;
    try {
      co_await backend->reportAutopilot(next.stage, next.detail, next.diagnostics);
    } catch (...) {
      sent = false;
    }
    // The object may have ended during the send, so no member, not even sending_, may be touched
    // before this check.
    if (object.expired())
      co_return;
    if (!sent) {
      // What failed and what came after stay, the newest few, for the next report.
      while (qsizetype(reports_.size()) > kKeptReports)
        reports_.pop_front();
      break;
    }
    reports_.pop_front();
  }
  // Every way out of the loop has to release the sender while the object lives, or no later report
  // would ever start one.
  if (!object.expired())
    sending_ = false;
}

}  // namespace tavisor
