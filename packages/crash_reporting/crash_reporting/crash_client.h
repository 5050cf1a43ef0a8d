#pragma once

#include "crash_reporting/crash_event.h"
#include "crash_reporting/crash_options.h"
#include "crash_reporting/dsn.h"

#include <QObject>
#include <QPointer>
#include <QSet>

#include <chrono>
#include <deque>
#include <exception>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;

namespace tavisor {

// What a capture adds to the exception it reports.
struct CaptureHints {
  CrashLevel level = CrashLevel::error;
  QMap<QString, QVariantMap> contexts;
  std::optional<QList<StackFrame>> stacktrace;
  ExceptionMechanism mechanism;
};

// Client of the hosted error tracker. Captures build an event from the scope (user,
// breadcrumbs) and the options, pass it through the before-send hook and queue it; the queue
// is sent one envelope at a time in the background, so no capture waits on the network.
// Sending failures are noted, never thrown. Lives on one thread; captures from other
// threads are handed over to it.
class CrashClient : public QObject {
  Q_OBJECT

 public:
  explicit CrashClient(QObject* parent = nullptr);
  ~CrashClient() override;

  static QString clientName();     // "tavisor-crash"
  static QString clientVersion();  // the program's version

  // Configures the client (again). Returns whether it reports: not when the DSN is empty,
  // nor, with one warn line, when it does not parse. Does no network work itself; events
  // left in the spool by an earlier run are queued. When reporting, also installs the
  // terminate handler.
  bool start(CrashOptions options);
  bool isEnabled() const { return dsn_.has_value(); }
  const CrashOptions& options() const { return options_; }

  // Each returns the id of the queued event, or an empty text when nothing is sent
  // (off, or dropped by the before-send hook).
  QString captureEvent(CrashEvent event);
  QString captureException(std::exception_ptr error, CaptureHints hints = {});
  // A failure nobody caught: one that escaped a task or a slot. `origin` names where.
  QString captureUnhandled(std::exception_ptr error, const QString& origin);

  void addBreadcrumb(Breadcrumb crumb);
  void clearBreadcrumbs();
  void setUser(CrashUser user);
  void clearUser();
  const std::optional<CrashUser>& user() const { return user_; }

  // Runs a nested event loop until every queued event is sent or failed, for at most
  // `timeout`. Returns whether the queue ran empty. For tests and the end of the program,
  // where the client flushes itself for at most the shutdown time-out of its options.
  bool flush(std::chrono::milliseconds timeout);
  int pendingCount() const;

  // Builds the fatal event of the failure being handled (if any) and writes it to the spool
  // at once, without the event loop. Returns the event id or empty. The terminate handler
  // calls it.
  QString spoolFatal(std::exception_ptr error);

 signals:
  void eventSent(const QString& eventId);
  // `reason` names the failure: a network error's name or "HTTP <status>".
  void eventFailed(const QString& eventId, const QString& reason);
  // Dropped unsent: beyond the queue's cap, or while the service asks the client to hold
  // back its events.
  void eventDropped(const QString& eventId);
  void drained();

 private:
  struct Pending {
    QString eventId;
    QByteArray eventJson;
  };

  std::optional<QByteArray> prepare(CrashEvent& event);
  void enqueue(Pending pending);
  void sendNext();
  void finished(QNetworkReply* reply, const QString& eventId);
  void loadSpool();
  void diagnose(CrashDiagnostic level, const QString& message) const;
  void noteFailure(const QString& reason);
  QDateTime now() const;
  bool isRateLimited() const;
  // Reads the service's rate-limit answer; returns whether the reply was one.
  bool holdBackFor(QNetworkReply* reply, int status);
  void dropQueued();
  void flushAtQuit();
  void setConsoleBreadcrumbs(bool on);

  CrashOptions options_;
  std::optional<Dsn> dsn_;
  std::optional<CrashUser> user_;
  QList<Breadcrumb> breadcrumbs_;
  std::deque<Pending> queue_;
  bool sending_ = false;
  bool scheduled_ = false;
  QSet<QString> notedFailures_;
  QDateTime limitedUntil_;
  QNetworkAccessManager* network_ = nullptr;
};

// The stack of the calling thread, caller first, leaving out the innermost `skip` frames.
QList<StackFrame> currentStackTrace(int skip = 0);

}  // namespace tavisor
