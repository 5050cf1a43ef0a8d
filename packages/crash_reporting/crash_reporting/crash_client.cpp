/*
 * Turns errors into events, encodes them as JSON and posts them one at a time to the address in a
 * DSN. A captured event goes through prepare into a queue; sendNext posts the front one and
 * finished calls it again, until the queue is empty and drained is emitted. An exception that ends
 * the process is written to a spool directory instead, and the next start loads it into the same
 * queue. Captures do nothing until start has parsed a DSN. Events and breadcrumbs from other
 * threads are handed to the client's own thread, where the queue is used.
 */
#include "crash_reporting/crash_client.h"

#include "crash_reporting/client_version.h"
#include "crash_reporting/debug_images.h"
#include "crash_reporting/envelope.h"

#include <async/failure.h>

#include <files/saved_file.h>

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QThread>
#include <QTimer>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace tavisor {

namespace {

// A larger spool file is not read at all but set aside like an unreadable one.
constexpr qint64 kMaxSpoolFileBytes = 1024 * 1024;
// The service answers a sent event with a few bytes: an answer past this is cut off.
constexpr qint64 kMaxAnswerBytes = 64 * 1024;
// How long the service's "too many requests" holds events back when it does not say.
constexpr qint64 kDefaultRetryAfterMs = 60 * 1000;

// The terminate handler and the console hook are process-wide by nature: one client at a
// time owns each.
std::atomic<CrashClient*> terminateClient{nullptr};
std::terminate_handler previousTerminate = nullptr;
// Lets only the first entry write a report. A second one, from another thread or from a failure
// during the writing, goes straight on to ending the process.
std::atomic_flag terminating = ATOMIC_FLAG_INIT;

// Runs while the process is dying, so it only writes a file and starts no network traffic. The
// earlier handler then gets its turn, and abort() covers the case that there is none or that it
// returns.
[[noreturn]] void onTerminate() {
  if (!terminating.test_and_set()) {
    if (CrashClient* client = terminateClient.load()) {
      try {
        client->spoolFatal(std::current_exception());
      } catch (...) {
        // Nothing more can be done for a dying process.
      }
    }
  }
  if (previousTerminate)
    previousTerminate();
  std::abort();
}

// The handler is installed once per process; later calls only change the client. Installing it
// again would store onTerminate as its own predecessor, and it would then call itself without end.
// The client that started last gets the report.
void installTerminateHandler(CrashClient* client) {
  static bool installed = false;
  if (!installed) {
    installed = true;
    previousTerminate = std::set_terminate(onTerminate);
  }
  terminateClient.store(client);
}

// Here the first client to ask keeps the hook until it lets go, unlike terminateClient, where the
// last one to start takes over.
std::atomic<CrashClient*> consoleClient{nullptr};
QtMessageHandler previousMessageHandler = nullptr;

CrashLevel levelOf(QtMsgType type) {
  switch (type) {
    case QtDebugMsg:
      return CrashLevel::debug;
    case QtInfoMsg:
      return CrashLevel::info;
    case QtWarningMsg:
      return CrashLevel::warning;
    case QtCriticalMsg:
      return CrashLevel::error;
    case QtFatalMsg:
      return CrashLevel::fatal;
  }
  return CrashLevel::info;
}

// Records the message as a breadcrumb and still passes it to the earlier handler, so normal
// console output goes on.
void onMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (CrashClient* client = consoleClient.load()) {
    Breadcrumb crumb;
    crumb.message = message;
    crumb.category = QStringLiteral("console");
    // Taken here because a message from another thread may wait some time before addBreadcrumb
    // stores it.
    crumb.timestamp = QDateTime::currentDateTimeUtc();
    crumb.level = levelOf(type);
    client->addBreadcrumb(std::move(crumb));
  }
  if (previousMessageHandler)
    previousMessageHandler(type, context, message);
}

CrashException exceptionFrom(const std::exception_ptr& error, ExceptionMechanism mechanism) {
  CrashException exception;
  exception.type = typeNameOf(error);
  exception.value = messageOf(error);
  exception.mechanism = std::move(mechanism);
  return exception;
}

// Accepts exactly 32 lowercase hex digits. It is applied to ids read back from disk, which need
// not come from newCrashEventId.
bool isEventId(const QString& id) {
  return id.size() == 32 && std::all_of(id.begin(), id.end(), [](QChar c) {
           return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f');
         });
}

// An HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT"), which RFC 2822 parsing reads once its
// zone is written as an offset.
QDateTime httpDate(QByteArray text) {
  // The example above becomes "Sun, 06 Nov 1994 08:49:37 +0000". Text in another form gives an
  // invalid QDateTime, which the caller has to check for.
  if (text.endsWith(" GMT") || text.endsWith(" UTC"))
    text = text.chopped(4) + " +0000";
  return QDateTime::fromString(QString::fromLatin1(text), Qt::RFC2822Date);
}

// An empty result means success. The mark for an oversized answer is looked at first, since
// cutting the answer off also leaves an ordinary abort error on the reply. Without an HTTP answer
// the status is 0, so the network error decides.
QString failureReason(QNetworkReply* reply) {
  if (reply->property("tavisorTooLarge").toBool())
    return QStringLiteral("AnswerTooLarge");
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (status >= 300)
    return QStringLiteral("HTTP %1").arg(status);
  if (reply->error() != QNetworkReply::NoError) {
    const char* key = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply->error());
    return key ? QString::fromLatin1(key) : QStringLiteral("NetworkError");
  }
  return {};
}

}  // namespace

CrashClient::CrashClient(QObject* parent) : QObject(parent) {}

CrashClient::~CrashClient() {
  // Replies still under way die with the manager; none may call back into a half-gone client.
  queue_.clear();
  if (network_) {
    for (QNetworkReply* reply : network_->findChildren<QNetworkReply*>()) {
      // Must come before abort(), which emits finished at once and would otherwise run finished()
      // and start the next send.
      reply->disconnect(this);
      reply->abort();
    }
  }
  // The exchange clears the pointer only if it still names this client, so a client that started
  // later keeps its registration. A variable is needed because a failed exchange writes the
  // current value into it.
  CrashClient* self = this;
  terminateClient.compare_exchange_strong(self, nullptr);
  setConsoleBreadcrumbs(false);
}

QString CrashClient::clientName() {
  return QStringLiteral("tavisor-crash");
}

QString CrashClient::clientVersion() {
  return QStringLiteral(TAVISOR_CRASH_CLIENT_VERSION);
}

// May be called again with other options: the old DSN, rate limit and console hook are dropped
// first. When the DSN is blank or does not parse, the queue is emptied as well and the client
// stays off.
bool CrashClient::start(CrashOptions options) {
  options_ = std::move(options);
  // With a limit of 0, enqueue would drop every event as soon as it was added.
  options_.maxPendingEvents = std::max(1, options_.maxPendingEvents);
  options_.maxBreadcrumbs = std::max(0, options_.maxBreadcrumbs);
  dsn_.reset();
  limitedUntil_ = QDateTime();
  setConsoleBreadcrumbs(false);

  if (options_.dsn.trimmed().isEmpty()) {
    queue_.clear();
    diagnose(CrashDiagnostic::debug, QStringLiteral("crash reporting off: no DSN"));
    return false;
  }
  dsn_ = Dsn::parse(options_.dsn);
  if (!dsn_) {
    queue_.clear();
    // The text itself stays out of the line: a DSN is a credential.
    diagnose(CrashDiagnostic::warn, QStringLiteral("crash reporting off: the DSN does not parse"));
    return false;
  }
  loadSpool();
  installTerminateHandler(this);
  // An error logged just before the program quits still leaves.
  if (auto* app = QCoreApplication::instance()) {
    // The unique connection keeps a second start from flushing twice at quit.
    connect(app, &QCoreApplication::aboutToQuit, this, &CrashClient::flushAtQuit,
            Qt::UniqueConnection);
  }
  setConsoleBreadcrumbs(options_.enableConsoleBreadcrumbs);
  return true;
}

// Fills what the event lacks from the client's options and state, lets the beforeSend hook change
// or refuse it, and returns the JSON. Without a result the event is dropped, and it may have been
// moved from by then. The event is taken by reference so that the caller sees the id finally used.
std::optional<QByteArray> CrashClient::prepare(CrashEvent& event) {
  if (event.eventId.isEmpty())
    event.eventId = newCrashEventId();
  if (!event.timestamp.isValid())
    event.timestamp = QDateTime::currentDateTimeUtc();
  if (event.environment.isEmpty())
    event.environment = options_.environment;
  if (event.release.isEmpty())
    event.release = options_.release;
  if (!event.user && user_)
    event.user = user_;
  if (!breadcrumbs_.isEmpty()) {
    // The client's own breadcrumbs come first and those given with the event after them.
    QList<Breadcrumb> merged = breadcrumbs_;
    if (event.breadcrumbs)
      merged += *event.breadcrumbs;
    event.breadcrumbs = std::move(merged);
  }
  // Unless personal data is allowed, only the user's id is kept. This happens before the hook
  // runs, so the hook sees the reduced user.
  if (event.user && !options_.sendDefaultPii)
    event.user = CrashUser{event.user->id, {}, {}, {}};
  if (event.debugImages.isEmpty() && event.exception && event.exception->stacktrace) {
    QList<quint64> addresses;
    for (const StackFrame& frame : *event.exception->stacktrace)
      addresses.append(frame.instructionAddress);
    event.debugImages = debugImagesFor(addresses);
  }

  if (options_.beforeSend) {
    try {
      auto kept = options_.beforeSend(std::move(event));
      if (!kept)
        return std::nullopt;
      event = std::move(*kept);
    } catch (...) {
      // An event the hook could not scrub must not leave as it is.
      diagnose(CrashDiagnostic::warn, QStringLiteral("crash report dropped: before-send failed: ") +
                                          typeNameOf(std::current_exception()));
      return std::nullopt;
    }
    // The hook may return an event without an id, but the envelope and the signals need one.
    if (event.eventId.isEmpty())
      event.eventId = newCrashEventId();
  }
  const auto json = toJson(event, clientName(), clientVersion());
  // Text that is not valid UTF-8 gets replacement characters; by default dump() would throw on it.
  return QByteArray::fromStdString(
      json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
}

// On the client's own thread an empty result means that the event was not taken. From another
// thread the id comes back before the rate limit and the hook have been consulted, so it does not
// promise that the event will be sent.
QString CrashClient::captureEvent(CrashEvent event) {
  if (!dsn_)
    return {};
  // Given before the change of thread, so the id returned to the caller is the one the queued
  // event carries.
  if (event.eventId.isEmpty())
    event.eventId = newCrashEventId();
  if (QThread::currentThread() != thread()) {
    // Copied first because the event is moved into the queued call below.
    const QString id = event.eventId;
    QMetaObject::invokeMethod(
        this, [this, event = std::move(event)]() mutable { captureEvent(std::move(event)); },
        Qt::QueuedConnection);
    return id;
  }
  if (isRateLimited()) {
    diagnose(CrashDiagnostic::debug, QStringLiteral("crash report dropped: held back"));
    emit eventDropped(event.eventId);
    return {};
  }
  const auto json = prepare(event);
  if (!json)
    return {};
  enqueue({event.eventId, *json});
  return event.eventId;
}

QString CrashClient::captureException(std::exception_ptr error, CaptureHints hints) {
  if (!dsn_)
    return {};
  CrashEvent event;
  event.level = hints.level;
  event.exception = exceptionFrom(error, std::move(hints.mechanism));
  event.exception->stacktrace = std::move(hints.stacktrace);
  event.contexts = std::move(hints.contexts);
  return captureEvent(std::move(event));
}

// An empty origin is recorded as "unhandled".
QString CrashClient::captureUnhandled(std::exception_ptr error, const QString& origin) {
  CaptureHints hints;
  hints.mechanism =
      ExceptionMechanism{origin.isEmpty() ? QStringLiteral("unhandled") : origin, false};
  return captureException(std::move(error), std::move(hints));
}

void CrashClient::addBreadcrumb(Breadcrumb crumb) {
  if (QThread::currentThread() != thread()) {
    QMetaObject::invokeMethod(
        this, [this, crumb = std::move(crumb)]() mutable { addBreadcrumb(std::move(crumb)); },
        Qt::QueuedConnection);
    return;
  }
  if (!crumb.timestamp.isValid())
    crumb.timestamp = QDateTime::currentDateTimeUtc();
  breadcrumbs_.append(std::move(crumb));
  // The oldest go first: with a limit of 2, adding c to a, b leaves b, c. A limit of 0 removes
  // even the one just added.
  while (breadcrumbs_.size() > std::max(0, options_.maxBreadcrumbs))
    breadcrumbs_.removeFirst();
}

void CrashClient::clearBreadcrumbs() {
  breadcrumbs_.clear();
}

void CrashClient::setUser(CrashUser user) {
  user_ = std::move(user);
}

void CrashClient::clearUser() {
  user_.reset();
}

// The event being sent has already left the queue, so it is counted separately.
int CrashClient::pendingCount() const {
  return int(queue_.size()) + (sending_ ? 1 : 0);
}

void CrashClient::enqueue(Pending pending) {
  queue_.push_back(std::move(pending));
  // The newest events are kept. With a limit of 2 and A, B waiting, adding C drops A. The event
  // being sent is not in the queue and does not count.
  while (int(queue_.size()) > options_.maxPendingEvents) {
    const QString dropped = queue_.front().eventId;
    queue_.pop_front();
    diagnose(CrashDiagnostic::debug, QStringLiteral("crash report dropped: too many waiting"));
    emit eventDropped(dropped);
  }
  // A burst of captures schedules a single sendNext. While an event is being sent nothing is
  // scheduled, since finished() moves on to the next one itself.
  if (!scheduled_ && !sending_) {
    scheduled_ = true;
    // Sending starts on a later turn of the loop so that a capture returns at once.
    QMetaObject::invokeMethod(this, &CrashClient::sendNext, Qt::QueuedConnection);
  }
}

// Takes one event off the queue and posts it. It is entered from enqueue by a queued call and
// directly from finished(), and the sending_ flag keeps it to one request at a time.
void CrashClient::sendNext() {
  scheduled_ = false;
  if (sending_)
    return;
  // The client may have been turned off by another start() since this call was scheduled.
  if (!dsn_)
    queue_.clear();
  // Events that were waiting when a rate limit began are dropped, not kept for later. The queue is
  // then empty, so drained is emitted below and a waiting flush() can end.
  if (isRateLimited())
    dropQueued();
  if (queue_.empty()) {
    emit drained();
    return;
  }
  if (!network_)
    network_ = new QNetworkAccessManager(this);

  Pending pending = std::move(queue_.front());
  queue_.pop_front();
  QNetworkRequest request(dsn_->envelopeUrl());
  request.setHeader(QNetworkRequest::ContentTypeHeader, envelopeContentType());
  request.setHeader(QNetworkRequest::UserAgentHeader, clientName() + u'/' + clientVersion());
  request.setRawHeader("X-Sentry-Auth", dsn_->authHeader(clientName() + u'/' + clientVersion()));
  request.setTransferTimeout(int(options_.sendTimeout.count()));
  const QByteArray body = Envelope::encodeEvent(pending.eventId, pending.eventJson, *dsn_,
                                                QDateTime::currentDateTimeUtc());
  sending_ = true;
  QNetworkReply* reply = network_->post(request, body);
  // Only the status and headers matter: the answer is read and dropped as it comes, so an
  // answer of any size costs little memory, and one past the limit is cut off.
  reply->setReadBufferSize(16 * 1024);
  // Shared because the lambda cannot change its own captures. The count goes away with the
  // connection when the reply is deleted.
  auto taken = std::make_shared<qint64>(0);
  connect(reply, &QIODevice::readyRead, reply, [reply, taken] {
    const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
    *taken += reply->skip(reply->bytesAvailable());
    // Stops on the bytes seen so far or on the announced length. A Content-Length of 70000 is
    // above 65536 and ends the answer at the first read.
    if (*taken > kMaxAnswerBytes || (length.isValid() && length.toLongLong() > kMaxAnswerBytes)) {
      // Set before abort(), which emits finished at once, and failureReason looks for this mark
      // there.
      reply->setProperty("tavisorTooLarge", true);
      reply->abort();
    }
  });
  connect(reply, &QNetworkReply::finished, this,
          [this, reply, id = pending.eventId] { finished(reply, id); });
}

// The order matters: sending_ must be cleared and any rate limit noted before sendNext runs, or it
// would return at once or post into the limit. The reply is deleted later because its own signal
// is still being delivered.
void CrashClient::finished(QNetworkReply* reply, const QString& eventId) {
  reply->deleteLater();
  sending_ = false;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Asked for successful answers too, as their headers can also carry a limit.
  const bool heldBack = holdBackFor(reply, status);
  const QString reason = failureReason(reply);
  if (reason.isEmpty()) {
    emit eventSent(eventId);
  } else {
    // A rate limit has had its one line already.
    if (!heldBack)
      noteFailure(reason);
    emit eventFailed(eventId, reason);
  }
  sendNext();
}

QDateTime CrashClient::now() const {
  return options_.clock ? options_.clock() : QDateTime::currentDateTimeUtc();
}

bool CrashClient::isRateLimited() const {
  return limitedUntil_.isValid() && now() < limitedUntil_;
}

// Returns true when the answer asked for a pause that covers error events, even if an earlier
// pause already lasts longer.
bool CrashClient::holdBackFor(QNetworkReply* reply, int status) {
  // As the service's own clients read it: "X-Sentry-Rate-Limits" wins over everything
  // else, "<seconds>:<categories>:<scope>..." entries, no categories meaning all of them;
  // a bare 429 holds back for its Retry-After, or a minute; a 503 that names a Retry-After
  // asks the same of us, while one without it is an ordinary failure.
  std::optional<qint64> holdMs;
  const QByteArray limits = reply->rawHeader("X-Sentry-Rate-Limits");
  // Once this header is present the status is not looked at. With "60:error:x, 2700:transaction:x"
  // only the first entry applies and the pause is 60000 ms; with the second alone there is no
  // pause, even for a 429.
  if (!limits.trimmed().isEmpty()) {
    for (const QByteArray& entry : limits.split(',')) {
      const QList<QByteArray> fields = entry.trimmed().split(':');
      bool ok = false;
      const double seconds = fields.value(0).trimmed().toDouble(&ok);
      // Written as a negated comparison so that NaN is refused along with negative numbers. The
      // cap of 365 days keeps the conversion to milliseconds in range.
      if (!ok || !(seconds >= 0) || seconds > 365.0 * 24 * 3600)
        continue;
      bool errors = true;
      const QByteArray categories = fields.value(1).trimmed();
      if (!categories.isEmpty()) {
        errors = false;
        for (const QByteArray& category : categories.split(';'))
          errors = errors || category.trimmed() == "error";
      }
      // Of several entries that apply, the longest pause wins.
      if (errors)
        holdMs = std::max(holdMs.value_or(0), qint64(seconds * 1000));
    }
  } else if (status == 429 || status == 503) {
    if (status == 429)
      holdMs = kDefaultRetryAfterMs;
    const QByteArray retryAfter = reply->rawHeader("Retry-After").trimmed();
    bool ok = false;
    const qint64 seconds = retryAfter.toLongLong(&ok);
    if (ok && seconds >= 0) {
      holdMs = seconds * 1000;
    } else if (const QDateTime at = httpDate(retryAfter); at.isValid()) {
      holdMs = std::max<qint64>(0, now().msecsTo(at));
    }
  }
  if (!holdMs)
    return false;
  const bool already = isRateLimited();
  const QDateTime until = now().addMSecs(*holdMs);
  // A running pause is only ever lengthened: with 60 s left, a new request for 10 s changes
  // nothing.
  if (!already || until > limitedUntil_)
    limitedUntil_ = until;
  // Reported only when a pause begins. The second test leaves out a pause of 0, which is over
  // already.
  if (!already && isRateLimited()) {
    // Rounded up to whole seconds, so 1500 ms is shown as 2 s.
    diagnose(CrashDiagnostic::warn,
             QStringLiteral("crash reports held back for %1 s at the service's request")
                 .arg((*holdMs + 999) / 1000));
  }
  return true;
}

void CrashClient::dropQueued() {
  while (!queue_.empty()) {
    const QString dropped = queue_.front().eventId;
    // Removed before the signal, so a slot that calls back into the client no longer finds this
    // event waiting.
    queue_.pop_front();
    emit eventDropped(dropped);
  }
}

void CrashClient::flushAtQuit() {
  flush(options_.shutdownTimeout);
}

// Runs a nested event loop until the queue has drained or the time is up, so other events of the
// thread are handled meanwhile. Returns true only if nothing is left.
bool CrashClient::flush(std::chrono::milliseconds timeout) {
  // With nothing waiting, no drained signal would come and the loop would run for the whole
  // timeout.
  if (!sending_ && queue_.empty())
    return true;
  QEventLoop loop;
  QTimer timer;
  timer.setSingleShot(true);
  connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  connect(this, &CrashClient::drained, &loop, &QEventLoop::quit);
  timer.start(timeout);
  loop.exec();
  return !sending_ && queue_.empty();
}

// Writes the event straight to disk, past the queue and the network, under its id as the file
// name. An empty result means that no report was written.
QString CrashClient::spoolFatal(std::exception_ptr error) {
  if (!dsn_ || options_.spoolDirectory.isEmpty())
    return {};
  CrashEvent event;
  event.level = CrashLevel::fatal;
  const ExceptionMechanism mechanism{QStringLiteral("terminate"), false};
  // There is no exception when std::terminate was called directly, so a substitute is recorded to
  // carry the stack trace.
  if (error) {
    event.exception = exceptionFrom(error, mechanism);
  } else {
    event.exception = CrashException{QStringLiteral("terminate"),
                                     QStringLiteral("terminate called without an exception"),
                                     std::nullopt, mechanism};
  }
  // Leaves out this function's own frame.
  event.exception->stacktrace = currentStackTrace(1);
  const auto json = prepare(event);
  if (!json)
    return {};
  if (!QDir().mkpath(options_.spoolDirectory))
    return {};
  // The event can hold the text of an exception: for the user's eyes only.
  if (saveFile(QDir(options_.spoolDirectory).filePath(event.eventId + QStringLiteral(".json")),
               *json, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
    return {};
  // Reached only when saveFile reported no error.
  return event.eventId;
}

void CrashClient::loadSpool() {
  if (options_.spoolDirectory.isEmpty())
    return;
  QDir dir(options_.spoolDirectory);
  // Sorting by time puts the newest first, and reversing it queues the reports from oldest to
  // newest.
  const auto entries =
      dir.entryInfoList({QStringLiteral("*.json")}, QDir::Files, QDir::Time | QDir::Reversed);
  for (const QFileInfo& info : entries) {
    QFile file(info.filePath());
    std::optional<nlohmann::ordered_json> json;
    QByteArray bytes;
    if (info.size() <= kMaxSpoolFileBytes && file.open(QIODevice::ReadOnly)) {
      bytes = file.readAll();
      file.close();
      // The last argument turns exceptions off: bad JSON comes back as a discarded value, which is
      // tested next.
      auto parsed = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
      if (!parsed.is_discarded() && parsed.is_object() && parsed.contains("event_id") &&
          parsed["event_id"].is_string())
        json = std::move(parsed);
    }
    const QString id =
        json ? QString::fromStdString((*json)["event_id"].get<std::string>()) : QString();
    if (!json || !isEventId(id)) {
      // Kept aside for a person to look at, and never read again.
      const QString aside = info.filePath() + QStringLiteral(".bad");
      // QFile::rename does not overwrite, so a file left under that name earlier has to go first.
      QFile::remove(aside);
      QFile::rename(info.filePath(), aside);
      diagnose(CrashDiagnostic::debug,
               QStringLiteral("unreadable spooled crash report kept aside"));
      continue;
    }
    // The file is removed before the report is queued, so a report is not loaded again at a later
    // start.
    QFile::remove(info.filePath());
    // The bytes are queued as they were read: prepare, with its hook, already ran before they were
    // written.
    enqueue({id, bytes});
  }
}

void CrashClient::diagnose(CrashDiagnostic level, const QString& message) const {
  if (options_.diagnostics) {
    try {
      options_.diagnostics(level, message);
    } catch (...) {
      // Notes about reporting must never break reporting.
    }
    return;
  }
  // Without a callback only warnings are shown. Writing to stderr directly keeps them out of Qt's
  // message handler, and so out of the breadcrumbs.
  if (level == CrashDiagnostic::warn)
    std::fprintf(stderr, "WARN  [crash] %s\n", qUtf8Printable(message));
}

void CrashClient::noteFailure(const QString& reason) {
  // One warn line per kind of failure: an unreachable service must not flood the log.
  const bool first = !notedFailures_.contains(reason);
  // Reasons are remembered for the life of the client: the first "HTTP 500" is a warning and later
  // ones are debug notes.
  notedFailures_.insert(reason);
  diagnose(first ? CrashDiagnostic::warn : CrashDiagnostic::debug,
           QStringLiteral("crash report not sent: ") + reason);
}

// Installs the hook only if no client holds it, this one included. Otherwise
// previousMessageHandler would be overwritten with onMessage, which would then call itself.
void CrashClient::setConsoleBreadcrumbs(bool on) {
  if (on) {
    CrashClient* expected = nullptr;
    if (consoleClient.compare_exchange_strong(expected, this))
      previousMessageHandler = qInstallMessageHandler(onMessage);
    return;
  }
  CrashClient* self = this;
  // Only the owner puts the earlier handler back; for other clients this does nothing.
  if (consoleClient.compare_exchange_strong(self, nullptr)) {
    qInstallMessageHandler(previousMessageHandler);
    previousMessageHandler = nullptr;
  }
}

// Skips its own frame plus the given number of callers. With 10 addresses and a skip of 1, the
// loop takes indexes 9 down to 2 and returns 8 frames.
QList<StackFrame> currentStackTrace(int skip) {
  constexpr int kMaxFrames = 64;
  void* addresses[kMaxFrames];
  const int count = backtrace(addresses, kMaxFrames);
  QList<StackFrame> frames;
  // Innermost first from backtrace(); the service lists the caller first. Our own frame
  // is skipped as well.
  for (int i = count - 1; i >= 1 + skip; --i) {
    StackFrame frame;
    frame.instructionAddress = reinterpret_cast<quintptr>(addresses[i]);
    Dl_info info{};
    // When no loaded image contains the address, the frame keeps the address alone.
    if (dladdr(addresses[i], &info) != 0) {
      if (info.dli_fname)
        frame.module = shortenHomePath(QFile::decodeName(info.dli_fname));
      if (info.dli_sname) {
        int status = 0;
        char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
        // Names that cannot be demangled, such as those of C functions, are used as they are.
        frame.function = QString::fromLatin1(status == 0 && demangled ? demangled : info.dli_sname);
        // The demangled text was allocated with malloc and belongs to the caller; freeing null is
        // harmless.
        std::free(demangled);
      }
    }
    frames.append(std::move(frame));
  }
  return frames;
}

}  // namespace tavisor
