/*
 * Chooses the update service for the configuration and connects it to the updater, whose reports
 * it writes to the log. updateServiceFor returns the shared inactive service when no feed host is
 * set, else a DesktopUpdateService that owns its Updater and is also its listener. The caller has
 * to run start() before checkNow() can succeed, as only start() hands over the feed URL.
 * Exceptions from the updater are caught and logged in both.
 */
#include "platform/updates/update_service.h"

#include "core/app_config.h"
#include "core/logging.h"

#include <async/failure.h>

#include <QDir>
#include <QStandardPaths>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("updates");

}  // namespace

QCoro::Task<void> UpdateService::start() {
  co_return;
}

std::shared_ptr<NoUpdateService> NoUpdateService::instance() {
  static const auto service = std::make_shared<NoUpdateService>();
  return service;
}

QCoro::Task<void> NoUpdateService::checkNow() {
  co_return;
}

DesktopUpdateService::DesktopUpdateService(QUrl feedUrl, QString currentVersion,
                                           std::chrono::milliseconds checkInterval,
                                           std::chrono::milliseconds transferTimeout,
                                           QString statePath)
    : feedUrl_(std::move(feedUrl)),
      checkInterval_(checkInterval),
      updater_(std::make_unique<Updater>(std::move(currentVersion), transferTimeout)) {
  // Has to be set before start() sets the interval, which is when the remembered check is read.
  updater_->setStatePath(std::move(statePath));
}

DesktopUpdateService::~DesktopUpdateService() {
  // Members are destroyed after this body, so the updater still exists here and drops its pointer
  // before this listener is gone.
  updater_->removeListener(this);
}

QCoro::Task<void> DesktopUpdateService::start() {
  // The updater belongs to this service, so it cannot outlive it across the awaits.
  Updater* updater = updater_.get();
  const QUrl feed = feedUrl_;
  const auto interval = checkInterval_;
  try {
    // Listening comes first so that no report is missed. The feed precedes the interval because
    // setting the interval may start a check at once, and a check without a feed URL throws.
    updater->addListener(this);
    co_await updater->setFeedUrl(feed);
    co_await updater->setScheduledCheckInterval(interval);
  } catch (const std::exception& e) {
    logError(kTag, QStringLiteral("could not start the updater: ") + typeNameOf(e));
  }
}

QCoro::Task<void> DesktopUpdateService::checkNow() {
  Updater* updater = updater_.get();
  try {
    // Only a check that cannot begin throws, for example before a feed is set; failed downloads
    // arrive through onUpdaterError.
    co_await updater->checkForUpdates(/*inBackground=*/false);
  } catch (const std::exception& e) {
    logError(kTag, QStringLiteral("update check failed: ") + typeNameOf(e));
  }
}

void DesktopUpdateService::onUpdaterError(const QString& text) {
  logWarn(kTag, QStringLiteral("updater stopped: ") + text);
}

void DesktopUpdateService::onCheckingForUpdate() {
  logInfo(kTag, QStringLiteral("checking for updates"));
}

void DesktopUpdateService::onUpdateAvailable(const AppcastItem& item) {
  logInfo(kTag, QStringLiteral("update available: ") + item.versionString);
}

void DesktopUpdateService::onUpdateNotAvailable() {
  logInfo(kTag, QStringLiteral("already up to date"));
}

void DesktopUpdateService::onUpdateDownloaded(const AppcastItem& item) {
  logInfo(kTag, QStringLiteral("update downloaded: ") + item.versionString);
}

void DesktopUpdateService::onBeforeQuitAndInstall(const AppcastItem& item) {
  logInfo(kTag, QStringLiteral("quitting to install ") + item.versionString);
}

QString defaultUpdaterStatePath() {
  const QString cache = QStandardPaths::writableLocation(QStandardPaths::CacheLocation);
  // With an empty path the updater remembers nothing, so its first scheduled check comes one full
  // interval after start-up.
  if (cache.isEmpty())
    return {};
  return QDir(cache).filePath(QStringLiteral("updates/last-check"));
}

QUrl appcastUrlFor(const QString& host) {
  QUrl url;
  url.setScheme(QStringLiteral("https"));
  // Sets the whole authority and not just the host, so a configured port is kept.
  url.setAuthority(host.trimmed(), QUrl::StrictMode);
  url.setPath(QStringLiteral("/appcast.xml"));
  return url;
}

std::shared_ptr<UpdateService> updateServiceFor(const AppConfig& config) {
  // Trimmed as in appcastUrlFor, so a host of nothing but spaces also counts as not configured.
  if (config.updateFeedHost().trimmed().isEmpty())
    return NoUpdateService::instance();
  return std::make_shared<DesktopUpdateService>(
      appcastUrlFor(config.updateFeedHost()), config.version(),
      DesktopUpdateService::kDailyInterval, std::chrono::seconds(30), defaultUpdaterStatePath());
}

}  // namespace tavisor
