/*
 * Downloads the update feed, on request or by timer, and tells its listeners whether it offers a
 * newer version. Two timers lead through scheduledCheck into checkForUpdates, which fetches the
 * feed, has it parsed and compared, and passes the outcome on through notify. A small file with
 * the time of the last check carries the schedule from one run to the next, and checking_ keeps
 * checks from overlapping. The state path and the feed URL must be set before the interval,
 * because setting the interval may start a check immediately.
 */
#include "platform/updates/updater.h"

#include "core/logging.h"

#include <async/completer.h>
#include <async/failure.h>
#include <async/unawaited.h>
#include <files/bounded_read.h>
#include <files/saved_file.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

#include <memory>

namespace tavisor {

Updater::Updater(QString currentVersion, std::chrono::milliseconds transferTimeout, QObject* parent)
    : QObject(parent),
      currentVersion_(std::move(currentVersion)),
      transferTimeout_(transferTimeout) {
  schedule_.setSingleShot(false);
  connect(&schedule_, &QTimer::timeout, this, &Updater::scheduledCheck);
  firstCheck_.setSingleShot(true);
  connect(&firstCheck_, &QTimer::timeout, this, [this] {
    // The first wait was only the remainder of an interval; from here on the repeating timer runs
    // at full length.
    schedule_.start(interval_);
    scheduledCheck();
  });
}

void Updater::scheduledCheck() {
  unawaited(checkForUpdates(/*inBackground=*/true), QStringLiteral("updates"));
}

QDateTime Updater::now() const {
  return clock_ ? clock_() : QDateTime::currentDateTimeUtc();
}

// A missing, unreadable or garbled file counts as no check at all, which makes the next one due.
// The 64 bytes are ample for the 24 characters rememberCheck writes.
std::optional<QDateTime> Updater::lastCheck() const {
  if (statePath_.isEmpty())
    return std::nullopt;
  QFile file(statePath_);
  if (!file.open(QIODevice::ReadOnly))
    return std::nullopt;
  const QDateTime at =
      QDateTime::fromString(QString::fromLatin1(file.read(64)).trimmed(), Qt::ISODateWithMs);
  if (!at.isValid())
    return std::nullopt;
  return at;
}

namespace {

const QString kUpdatesTag = QStringLiteral("updates");

}  // namespace

void Updater::rememberCheck() {
  if (statePath_.isEmpty())
    return;
  QDir().mkpath(QFileInfo(statePath_).absolutePath());
  // A check that cannot be remembered still runs; the record of the one before stays.
  if (saveFile(statePath_, now().toUTC().toString(Qt::ISODateWithMs).toLatin1()))
    logWarn(kUpdatesTag, QStringLiteral("could not remember the check"));
}

Updater::~Updater() = default;

// Listeners are not owned: each must remove itself before it is destroyed. Null and repeated
// registrations are ignored.
void Updater::addListener(UpdaterListener* listener) {
  if (listener && !listeners_.contains(listener))
    listeners_.append(listener);
}

void Updater::removeListener(UpdaterListener* listener) {
  listeners_.removeAll(listener);
}

template <typename F>
void Updater::notify(F f) {
  // A handler may add or remove listeners, so the loop runs over a copy. The second look at the
  // live list skips one that an earlier handler removed.
  const auto listeners = listeners_;
  for (UpdaterListener* listener : listeners) {
    if (listeners_.contains(listener))
      f(listener);
  }
}

QCoro::Task<void> Updater::setFeedUrl(QUrl url) {
  const QString scheme = url.scheme();
  // The host is tested separately because a URL can be valid without one. A refused URL leaves the
  // previous feed in place.
  if (!url.isValid() || url.host().isEmpty() ||
      (scheme != QLatin1String("https") && scheme != QLatin1String("http")))
    throw ArgumentError(QStringLiteral("the feed URL must be an http(s) URL"));
  feedUrl_ = std::move(url);
  co_return;
}

QCoro::Task<void> Updater::setScheduledCheckInterval(std::chrono::milliseconds interval) {
  if (interval.count() <= 0)
    throw ArgumentError(QStringLiteral("the check interval must be positive"));
  interval_ = interval;
  // Both timers are stopped so that a repeated call replaces the schedule; at most one of them
  // runs at a time.
  schedule_.stop();
  firstCheck_.stop();
  if (statePath_.isEmpty()) {
    schedule_.start(interval);
    co_return;
  }
  const std::optional<QDateTime> last = lastCheck();
  const QDateTime current = now();
  // A last check in the future (the clock was set back) counts as long ago.
  const qint64 since = last && *last <= current ? last->msecsTo(current) : -1;
  // -1 stands for no usable record. With an interval of 24 hours, a check 6 hours ago leaves the
  // first one 18 hours away, while one exactly 24 hours ago is due now.
  if (since < 0 || since >= interval.count()) {
    schedule_.start(interval);
    scheduledCheck();
  } else {
    firstCheck_.start(std::chrono::milliseconds(interval.count() - since));
  }
  co_return;
}

std::optional<std::chrono::milliseconds> Updater::nextScheduledCheck() const {
  if (firstCheck_.isActive())
    return firstCheck_.remainingTimeAsDuration();
  if (schedule_.isActive())
    return schedule_.remainingTimeAsDuration();
  return std::nullopt;
}

QCoro::Task<void> Updater::checkForUpdates(bool inBackground) {
  Q_UNUSED(inBackground);  // Both kinds only report; there is no dialog to show or hold back.
  if (feedUrl_.isEmpty())
    throw StateError(QStringLiteral("no feed URL"));
  if (checking_)
    co_return;
  checking_ = true;
  // Recorded before the outcome is known, so a failed check also counts and is not repeated at the
  // next start. User-initiated checks are recorded too, but leave a running timer as it is.
  rememberCheck();
  notify([](UpdaterListener* l) { l->onCheckingForUpdate(); });

  QPointer<Updater> self(this);
  QNetworkRequest request(feedUrl_);
  request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
  // The reply belongs to the network manager: it goes with the updater when that dies first,
  // without finishing, and the check must then end rather than wait for ever.
  QPointer<QNetworkReply> reply(network_.get(request));
  // The feed is taken as it arrives and cut off past its limit: a feed of any size costs
  // no more memory than that.
  reply->setReadBufferSize(64 * 1024);
  // Shared with the signal handlers, which stay connected to the reply and may outlive this
  // coroutine's frame.
  auto feed = std::make_shared<QByteArray>();
  auto tooLarge = std::make_shared<bool>(false);
  const qint64 feedLimit = kMaxFeedBytes;
  // Reads up to one byte past the limit, which is how an oversized feed is told from one that fits
  // exactly. A declared length over the limit ends the download before any of the body is kept.
  auto take = [raw = reply.data(), feed, tooLarge, feedLimit] {
    if (*tooLarge)
      return;
    const QVariant length = raw->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > feedLimit) {
      *tooLarge = true;
    } else {
      *feed += readAtMost(*raw, feedLimit + 1 - feed->size());
      *tooLarge = feed->size() > feedLimit;
    }
    if (*tooLarge) {
      feed->clear();
      raw->abort();
    }
  };
  connect(reply.data(), &QNetworkReply::metaDataChanged, reply.data(), take);
  connect(reply.data(), &QIODevice::readyRead, reply.data(), take);
  Completer<> ended;
  // Either signal ends the wait: finished in the normal case, destroyed when the network manager
  // takes the reply down with it.
  connect(reply.data(), &QNetworkReply::finished, [ended]() mutable { ended.complete(); });
  connect(reply.data(), &QObject::destroyed, [ended]() mutable { ended.complete(); });
  co_await ended.future();
  // The updater may have been deleted during the wait, so no member may be touched before this
  // test.
  if (!self || !reply)
    co_return;
  // Cleared before the listeners are told, so a handler can start a new check.
  checking_ = false;
  // Releases the reply on each of the exits below, deferred to the event loop because this code
  // may be running inside one of its signals.
  const std::unique_ptr<QObject, void (*)(QObject*)> release(reply.data(),
                                                             [](QObject* o) { o->deleteLater(); });

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  // Collects what arrived after the last readyRead.
  if (!*tooLarge)
    take();
  // Tested first: the abort in take() also shows up as a cancelled operation, which would
  // otherwise be reported as a timeout.
  if (*tooLarge) {
    notify([](UpdaterListener* l) {
      l->onUpdaterError(QStringLiteral("the feed is larger than it may be"));
    });
    co_return;
  }
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError) {
    notify([](UpdaterListener* l) {
      l->onUpdaterError(QStringLiteral("the feed did not answer in time"));
    });
    co_return;
  }
  // A status of 0 means no HTTP answer came at all and is left to the next test. This one precedes
  // it because Qt also sets an error for codes such as 404, and the listeners should get the
  // number.
  if (status != 0 && (status < 200 || status > 299)) {
    const QString text = QStringLiteral("the feed answered HTTP %1").arg(status);
    notify([&text](UpdaterListener* l) { l->onUpdaterError(text); });
    co_return;
  }
  if (reply->error() != QNetworkReply::NoError) {
    notify([](UpdaterListener* l) {
      l->onUpdaterError(QStringLiteral("the feed could not be fetched"));
    });
    co_return;
  }

  QList<AppcastItem> items;
  try {
    // An empty body fails here as well and is reported as a bad feed, not as being up to date.
    items = parseAppcast(*feed);
  } catch (const FormatException& e) {
    const QString text = e.message();
    notify([&text](UpdaterListener* l) { l->onUpdaterError(text); });
    co_return;
  }
  if (const auto update = newestUpdate(items, currentVersion_)) {
    const AppcastItem item = *update;
    notify([&item](UpdaterListener* l) { l->onUpdateAvailable(item); });
  } else {
    notify([](UpdaterListener* l) { l->onUpdateNotAvailable(); });
  }
}

}  // namespace tavisor
