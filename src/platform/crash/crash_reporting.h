#pragma once

#include "core/app_config.h"

#include <crash_reporting/crash_client.h>
#include <crash_reporting/crash_event.h>
#include <crash_reporting/crash_options.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <exception>
#include <functional>
#include <optional>

namespace tavisor {

// The crash-reporting options of a configuration: its DSN, its flavor as the environment,
// no personal data, screenshots, view hierarchy or printed text, tracing and replay off,
// `scrubEvent` before sending, the client's notes logged under "crash", and a spool for the
// fatal event of a dying process.
CrashOptions crashOptionsFor(const AppConfig& config);

// Sets the crash hook, starts the client and runs `body` inside it; completes when the body
// has. A failure that escapes the body is reported as unhandled and passed on. The client
// never waits on the network, and a DSN that is missing or does not parse leaves reporting
// off while the body runs all the same.
QCoro::Task<void> runWithCrashReporting(
    std::function<QCoro::Task<void>()> body,
    CrashOptions options = crashOptionsFor(AppConfig::builtIn()));

// The crash hook: hands one exception event to the client without waiting. The error is
// `error`, or a StateError whose message is the line; the event carries the context "log"
// with the field "message" = the line.
void reportCrashLine(const QString& line, std::exception_ptr error = nullptr,
                     std::optional<QList<StackFrame>> stacktrace = std::nullopt);

// Tags all later events with the user's id alone, or with no user when none.
QCoro::Task<void> setCrashUser(std::optional<QString> userId);

// Removes request data, drops console, HTTP and text-input breadcrumbs and the data of every
// other one; the event leaves with a list of breadcrumbs, possibly empty.
CrashEvent scrubEvent(CrashEvent event);

// Reports a failure that escaped a task or a slot; `origin` names which ("task", "slot").
// Does nothing before crash reporting has started.
void reportUnhandledFailure(std::exception_ptr error, const QString& origin);

// The process's client, null until crash reporting is first used.
CrashClient* crashClient();

}  // namespace tavisor
