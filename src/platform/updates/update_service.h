#pragma once

#include "platform/updates/updater.h"

#include <qcoro/qcorotask.h>
#include <state/provider.h>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace tavisor {

class AppConfig;

// Checks for new versions of the program. Screens offer "Check for updates" only when
// canCheck() is true.
class UpdateService {
 public:
  virtual ~UpdateService() = default;

  // Connects the service to its updater; never throws. The inactive service does nothing.
  virtual QCoro::Task<void> start();
  // A user-initiated check; never throws.
  virtual QCoro::Task<void> checkNow() = 0;
  virtual bool canCheck() const = 0;
};

// The inactive service of a build without an update feed.
class NoUpdateService final : public UpdateService {
 public:
  // The one constant instance.
  static std::shared_ptr<NoUpdateService> instance();

  QCoro::Task<void> checkNow() override;
  bool canCheck() const override { return false; }
};

// The service of the running program over the appcast updater.
class DesktopUpdateService final : public UpdateService, public UpdaterListener {
 public:
  static constexpr std::chrono::seconds kDailyInterval{86400};

  // `statePath`: where the updater remembers its last check (see Updater::setStatePath).
  DesktopUpdateService(QUrl feedUrl, QString currentVersion,
                       std::chrono::milliseconds checkInterval = kDailyInterval,
                       std::chrono::milliseconds transferTimeout = std::chrono::seconds(30),
                       QString statePath = {});
  ~DesktopUpdateService() override;

  // Registers as the updater's listener, sets the feed, then the daily interval; the first
  // failure is logged and ends start-up of the updater (nothing is retried).
  QCoro::Task<void> start() override;
  QCoro::Task<void> checkNow() override;
  bool canCheck() const override { return true; }

  const QUrl& feedUrl() const { return feedUrl_; }
  Updater& updater() { return *updater_; }

  void onUpdaterError(const QString& text) override;
  void onCheckingForUpdate() override;
  void onUpdateAvailable(const AppcastItem& item) override;
  void onUpdateNotAvailable() override;
  void onUpdateDownloaded(const AppcastItem& item) override;
  void onBeforeQuitAndInstall(const AppcastItem& item) override;

 private:
  QUrl feedUrl_;
  std::chrono::milliseconds checkInterval_;
  std::unique_ptr<Updater> updater_;
};

// The updater's own state, in its folder of the cache: "<cache>/updates/last-check".
QString defaultUpdaterStatePath();

// "https://<host>/appcast.xml" for the build's feed host.
QUrl appcastUrlFor(const QString& host);

// The service for this build: the appcast updater when a feed host is configured, else the
// inactive service.
std::shared_ptr<UpdateService> updateServiceFor(const AppConfig& config);

// The update service; the inactive one unless start-up overrides it.
inline const Provider<std::shared_ptr<UpdateService>> updateServiceProvider(
    QStringLiteral("updateServiceProvider"),
    [](Ref) -> std::shared_ptr<UpdateService> { return NoUpdateService::instance(); });

}  // namespace tavisor
