#pragma once

#include "core/autopilot/autopilot_step.h"
#include "core/autopilot/numbers_snapshot.h"
#include "features/state/autopilot/autopilot_host.h"
#include "features/state/autopilot/installed_apps.h"
#include "features/state/device/timer_source.h"

#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// How a plan ended: the line the pill shows, and whether every step succeeded.
struct PlanResult {
  QString message;
  bool ok = false;

  bool operator==(const PlanResult&) const = default;
};

// Shows the user a line while the runner waits on the system (a permission question).
using NeedsUser = std::function<QCoro::Task<void>(QString text)>;

// The waits of a plan.
struct PlanTimings {
  // An opened application is awaited in front this long, read again this often, and given
  // this much more once it is there.
  std::chrono::milliseconds frontLimit{5000};
  std::chrono::milliseconds frontPoll{150};
  std::chrono::milliseconds frontSettle{300};
  // A launched Numbers is awaited this long, asked again this often.
  std::chrono::milliseconds launchLimit{10000};
  std::chrono::milliseconds launchPoll{250};
  // A calculator is read back this many times at most, this far apart, until it shows the
  // answer: some compute after the key, and show the expression meanwhile.
  int readBackTries = 3;
  std::chrono::milliseconds readBackPause{300};
};

struct PlanOptions {
  std::shared_ptr<TimerSource> timers = QtTimerSource::shared();
  PlanTimings timings;
  // The web search engine: https://<host>/search?q=<query>.
  QString searchHost = QStringLiteral("www.google.com");
  // The capabilities the request offered: a plan with a step of any other kind runs none of
  // its steps. None: every kind.
  std::optional<QStringList> offered;
};

// Carries out the steps in order on `host`; none of them when one was not offered. A failed step
// ends the run with its message; after the last step the message is the last step's own. What the
// host throws passes on.
QCoro::Task<PlanResult> runPlan(QList<AutopilotStep> steps, QList<InstalledApp> candidates,
                                std::shared_ptr<AutopilotHost> host,
                                std::optional<NumbersSnapshot> snapshot, NeedsUser needsUser,
                                PlanOptions options = {});

// The step kinds offered to the backend, in a fixed order: the Numbers ones only with an
// application bundle named Numbers installed, scroll only for complex tasks, replace_selection only
// with a selection.
QStringList autopilotCapabilities(const QList<InstalledApp>& apps, bool complexTasks,
                                  bool hasSelection);

// Whether every step's kind is among `capabilities`.
bool offersEvery(const QList<AutopilotStep>& steps, const QStringList& capabilities);

// Whether a command reads as a task of several steps: a joining phrase ("then", "after
// that", "for each", ...) or 16 words or more.
bool looksComplex(const QString& command);

// Whether any step replaces the selection or changes Numbers cells.
bool needsConfirmation(const QList<AutopilotStep>& steps);

// The question asked before such a plan runs.
QString confirmationPrompt(const QList<AutopilotStep>& steps);

// The search page of `query` on `host`, the query form-encoded.
QUrl searchAddress(const QString& host, const QString& query);

// The web search engine of the plans.
inline const Provider<QString> searchHostProvider(QStringLiteral("searchHostProvider"),
                                                  [](Ref) { return PlanOptions().searchHost; });

}  // namespace tavisor
