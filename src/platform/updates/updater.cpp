#include "platform/updates/updater.h"

#include <async/failure.h>
#include <async/unawaited.h>

#include <qcoro/qcoronetworkreply.h>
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
  connect(&schedule_, &QTimer::timeout, this,
          [this] { unawaited(checkForUpdates(/*inBackground=*/true), QStringLiteral("updates")); });
}

Updater::~Updater() = default;

void Updater::addListener(UpdaterListener* listener) {
  if (listener && !listeners_.contains(listener))
    listeners_.append(listener);
}

void Updater::removeListener(UpdaterListener* listener) {
  listeners_.removeAll(listener);
}

template <typename F>
void Updater::notify(F f) {
  const auto listeners = listeners_;
  for (UpdaterListener* listener : listeners) {
    if (listeners_.contains(listener))
      f(listener);
  }
}

QCoro::Task<void> Updater::setFeedUrl(QUrl url) {
  const QString scheme = url.scheme();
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
  schedule_.start(interval);
  co_return;
}

QCoro::Task<void> Updater::checkForUpdates(bool inBackground) {
  Q_UNUSED(inBackground);  // Both kinds only report; there is no dialog to show or hold back.
  if (feedUrl_.isEmpty())
    throw StateError(QStringLiteral("no feed URL"));
  if (checking_)
    co_return;
  checking_ = true;
  notify([](UpdaterListener* l) { l->onCheckingForUpdate(); });

  QPointer<Updater> self(this);
  QNetworkRequest request(feedUrl_);
  request.setTransferTimeout(static_cast<int>(transferTimeout_.count()));
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                       QNetworkRequest::NoLessSafeRedirectPolicy);
  request.setRawHeader("Accept", "application/rss+xml, application/xml, text/xml");
  // The reply belongs to the network manager: it goes with the updater when that dies first.
  QPointer<QNetworkReply> reply(network_.get(request));
  co_await qCoro(reply.data()).waitForFinished();
  if (!self || !reply)
    co_return;
  checking_ = false;
  const std::unique_ptr<QObject, void (*)(QObject*)> release(reply.data(),
                                                             [](QObject* o) { o->deleteLater(); });

  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  if (reply->error() == QNetworkReply::OperationCanceledError ||
      reply->error() == QNetworkReply::TimeoutError) {
    notify([](UpdaterListener* l) {
      l->onUpdaterError(QStringLiteral("the feed did not answer in time"));
    });
    co_return;
  }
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
    items = parseAppcast(reply->readAll());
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
