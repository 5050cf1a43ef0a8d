#pragma once

#include <QString>
#include <QStringList>

namespace tavisor {

// The configuration fixed when the library is built. Nothing reads it from disk or the
// environment at run time.
class AppConfig {
 public:
  AppConfig(QString backendUrl, QString publishableKey, QString crashDsn, QString flavor,
            QString updateFeedHost = {}, QString version = {});

  // The configuration built into this library.
  static const AppConfig& builtIn();

  const QString& backendUrl() const { return backendUrl_; }
  const QString& publishableKey() const { return publishableKey_; }
  const QString& crashDsn() const { return crashDsn_; }
  const QString& flavor() const { return flavor_; }
  const QString& updateFeedHost() const { return updateFeedHost_; }
  const QString& version() const { return version_; }

  bool hasBackend() const { return missingBackendSettings().isEmpty(); }
  // Whether start-up will turn crash reporting on: the DSN is set and parses.
  bool hasCrashReporting() const;

  // Names of the backend settings that are not set, in a fixed order.
  QStringList missingBackendSettings() const;

  // Shows the flavor and two yes/no facts only: never the URL, the key or the DSN.
  QString toString() const;

  bool operator==(const AppConfig&) const = default;

 private:
  QString backendUrl_;
  QString publishableKey_;
  QString crashDsn_;
  QString flavor_;
  QString updateFeedHost_;
  QString version_;
};

}  // namespace tavisor
