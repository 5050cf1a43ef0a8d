#pragma once

#include "crash_reporting/crash_event.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tavisor {

// Session replay. This client records no replays; the rates are kept at 0 and the masks on
// so that turning it on elsewhere can never show what the user typed.
struct ReplayOptions {
  double sessionSampleRate = 0.0;
  double onErrorSampleRate = 0.0;
  bool maskAllText = true;
  bool maskAllImages = true;
};

// Sees every event last before it is sent; nullopt drops it.
using BeforeSend = std::function<std::optional<CrashEvent>(CrashEvent event)>;

// The client's own notes on what it does: debug lines and, for a DSN that does not parse or
// a report that could not be sent, warn lines. They never hold the DSN.
enum class CrashDiagnostic { debug, warn };
using CrashDiagnostics = std::function<void(CrashDiagnostic level, const QString& message)>;

struct CrashOptions {
  QString dsn;  // empty: crash reporting is off and nothing is ever sent
  QString environment;
  QString release;

  bool sendDefaultPii = false;  // off: a user goes out with its id alone
  bool attachScreenshot = false;
  bool attachViewHierarchy = false;
  bool enableConsoleBreadcrumbs = false;  // the program's own printed text as breadcrumbs
  double tracesSampleRate = 0.0;          // this client sends no performance traces
  ReplayOptions replay;

  BeforeSend beforeSend;
  // Empty: warn lines go to stderr, debug lines nowhere.
  CrashDiagnostics diagnostics;

  // Where a fatal event is written when the process is ending, to be sent at the next start.
  // Empty: fatal events of a dying process are lost.
  QString spoolDirectory;

  std::chrono::milliseconds sendTimeout{10000};
  // How long the end of the program waits for events still queued.
  std::chrono::milliseconds shutdownTimeout{2000};
  // The current time, for the service's rate limits. Empty: the system clock.
  std::function<QDateTime()> clock;
  int maxPendingEvents = 8;  // beyond it the oldest waiting event is dropped
  int maxBreadcrumbs = 100;  // beyond it the oldest breadcrumb is dropped
};

}  // namespace tavisor
