#pragma once

#include "platform/updates/appcast.h"

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <optional>

namespace tavisor {

// What the updater reports. Every handler is optional.
class UpdaterListener {
 public:
  virtual ~UpdaterListener() = default;
  virtual void onUpdaterError(const QString& text) { Q_UNUSED(text); }
  virtual void onCheckingForUpdate() {}
  virtual void onUpdateAvailable(const AppcastItem& item) { Q_UNUSED(item); }
  virtual void onUpdateNotAvailable() {}
  virtual void onUpdateDownloaded(const AppcastItem& item) { Q_UNUSED(item); }
  virtual void onBeforeQuitAndInstall(const AppcastItem& item) { Q_UNUSED(item); }
};

// The update facility: fetches the appcast, compares its newest item with the running
// version and tells its listeners. A program built from source cannot replace itself, so it
// stops at "update available"; downloading and installing are left to the user.
class Updater : public QObject {
  Q_OBJECT

 public:
  // The largest feed read; a larger one is a failure of the check, cut off unread.
  static constexpr qint64 kMaxFeedBytes = 4 * 1024 * 1024;

  explicit Updater(QString currentVersion,
                   std::chrono::milliseconds transferTimeout = std::chrono::seconds(30),
                   QObject* parent = nullptr);
  ~Updater() override;

  void addListener(UpdaterListener* listener);
  void removeListener(UpdaterListener* listener);

  // Throws ArgumentError unless the URL is an absolute http(s) URL with a host.
  QCoro::Task<void> setFeedUrl(QUrl url);
  // Where the updater remembers when it last checked, so that a program started anew every
  // day still checks daily. Empty (the default): nothing is remembered.
  void setStatePath(QString path) { statePath_ = std::move(path); }
  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  // The start of the last check, as remembered; none when never (or nothing is remembered).
  std::optional<QDateTime> lastCheck() const;

  // From then on the updater checks by itself at this interval. When it remembers its last
  // check, a check that is due (a whole interval since the last one, or none yet) starts at
  // once in the background, else the first comes when the interval since the last one is
  // full. Throws ArgumentError for a non-positive interval.
  QCoro::Task<void> setScheduledCheckInterval(std::chrono::milliseconds interval);
  // How long until the next scheduled check; none without a schedule.
  std::optional<std::chrono::milliseconds> nextScheduledCheck() const;
  // A user-initiated check unless `inBackground`. Throws StateError without a feed URL. A
  // failed fetch or a bad feed is reported to the listeners, not thrown. A check while one
  // is under way joins nothing and returns at once.
  QCoro::Task<void> checkForUpdates(bool inBackground = false);

  const QUrl& feedUrl() const { return feedUrl_; }
  std::chrono::milliseconds scheduledCheckInterval() const { return interval_; }
  bool isChecking() const { return checking_; }

 private:
  template <typename F>
  void notify(F f);
  QDateTime now() const;
  void rememberCheck();
  void scheduledCheck();

  QString currentVersion_;
  std::chrono::milliseconds transferTimeout_;
  QNetworkAccessManager network_;
  QTimer schedule_;
  QTimer firstCheck_;  // the wait for the first check when the last one was recent
  QString statePath_;
  std::function<QDateTime()> clock_;
  QUrl feedUrl_;
  std::chrono::milliseconds interval_{0};
  QList<UpdaterListener*> listeners_;
  bool checking_ = false;
};

}  // namespace tavisor
