#include "platform/crash/crash_reporting.h"

#include "core/logging.h"

#include <async/failure.h>

#include <QCoreApplication>
#include <QDir>
#include <QPointer>
#include <QStandardPaths>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("crash");

// One client for the process, like the hook that feeds it; owned by the application object.
QPointer<CrashClient>& clientSlot() {
  static QPointer<CrashClient> client;
  return client;
}

CrashClient* ensureClient() {
  auto& client = clientSlot();
  if (!client)
    client = new CrashClient(QCoreApplication::instance());
  return client;
}

bool dropsBreadcrumb(const Breadcrumb& crumb) {
  return crumb.category == QLatin1String("console") || crumb.category == QLatin1String("http") ||
         crumb.category == QLatin1String("ui.input");
}

}  // namespace

CrashOptions crashOptionsFor(const AppConfig& config) {
  CrashOptions options;
  options.dsn = config.crashDsn();
  options.environment = config.flavor();
  if (!config.version().isEmpty())
    options.release = QStringLiteral("tavisor@") + config.version();
  options.sendDefaultPii = false;
  options.attachScreenshot = false;
  options.attachViewHierarchy = false;
  options.enableConsoleBreadcrumbs = false;
  options.tracesSampleRate = 0.0;
  options.replay = ReplayOptions{0.0, 0.0, true, true};
  options.beforeSend = [](CrashEvent event) -> std::optional<CrashEvent> {
    return scrubEvent(std::move(event));
  };
  // Never an error line: that would come straight back as a report.
  options.diagnostics = [](CrashDiagnostic level, const QString& message) {
    if (level == CrashDiagnostic::warn)
      logWarn(kTag, message);
    else
      logDebug(kTag, message);
  };
  const QString data = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
  if (!data.isEmpty())
    options.spoolDirectory = QDir(data).filePath(QStringLiteral("crash-reports"));
  return options;
}

QCoro::Task<void> runWithCrashReporting(std::function<QCoro::Task<void>()> body,
                                        CrashOptions options) {
  setCrashHook([](const QString& line) { reportCrashLine(line); });
  const QString environment = options.environment;
  const bool on = ensureClient()->start(std::move(options));
  logInfo(kTag, on ? QStringLiteral("crash reporting on (%1)").arg(environment)
                   : QStringLiteral("crash reporting off (%1)").arg(environment));
  try {
    co_await body();
  } catch (...) {
    reportUnhandledFailure(std::current_exception(), QStringLiteral("main"));
    throw;
  }
}

void reportCrashLine(const QString& line, std::exception_ptr error,
                     std::optional<QList<StackFrame>> stacktrace) {
  CrashClient* client = clientSlot();
  if (!client)
    return;
  if (!error)
    error = std::make_exception_ptr(StateError(line));
  CaptureHints hints;
  hints.contexts.insert(QStringLiteral("log"), QVariantMap{{QStringLiteral("message"), line}});
  hints.stacktrace = std::move(stacktrace);
  client->captureException(std::move(error), std::move(hints));
}

QCoro::Task<void> setCrashUser(std::optional<QString> userId) {
  // The client is made here if need be, so that a user set early is in its scope at start.
  CrashClient* client = ensureClient();
  if (userId && !userId->isEmpty())
    client->setUser(CrashUser{*userId, {}, {}, {}});
  else
    client->clearUser();
  co_return;
}

CrashEvent scrubEvent(CrashEvent event) {
  event.request.reset();
  QList<Breadcrumb> kept;
  for (const Breadcrumb& crumb : event.breadcrumbs.value_or(QList<Breadcrumb>{})) {
    if (dropsBreadcrumb(crumb))
      continue;
    kept.append(Breadcrumb{crumb.message, crumb.category, crumb.type, crumb.timestamp, crumb.level,
                           QVariantMap{}});
  }
  event.breadcrumbs = std::move(kept);
  return event;
}

void reportUnhandledFailure(std::exception_ptr error, const QString& origin) {
  if (CrashClient* client = clientSlot())
    client->captureUnhandled(std::move(error), origin);
}

CrashClient* crashClient() {
  return clientSlot();
}

}  // namespace tavisor
