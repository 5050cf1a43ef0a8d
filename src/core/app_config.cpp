/*
 * Holds the settings that compile-time macros supply and answers which features they enable.
 * hasBackend rests on missingBackendSettings, and toString reports only the outcome of such checks
 * beside the flavor.
 */
#include "core/app_config.h"

#include "core/app_config_values.h"

#include <crash_reporting/dsn.h>

namespace tavisor {

AppConfig::AppConfig(QString backendUrl, QString publishableKey, QString crashDsn, QString flavor,
                     QString updateFeedHost, QString version)
    : backendUrl_(std::move(backendUrl)),
      publishableKey_(std::move(publishableKey)),
      crashDsn_(std::move(crashDsn)),
      flavor_(std::move(flavor)),
      updateFeedHost_(std::move(updateFeedHost)),
      version_(std::move(version)) {}

const AppConfig& AppConfig::builtIn() {
  static const AppConfig config(
      QStringLiteral(TAVISOR_CONFIG_BACKEND_URL), QStringLiteral(TAVISOR_CONFIG_PUBLISHABLE_KEY),
      QStringLiteral(TAVISOR_CONFIG_CRASH_DSN), QStringLiteral("prod"),
      QStringLiteral(TAVISOR_CONFIG_UPDATE_FEED_HOST), QStringLiteral(TAVISOR_CONFIG_VERSION));
  return config;
}

QStringList AppConfig::missingBackendSettings() const {
  QStringList missing;
  // A value of blanks counts as not set, though backendUrl() still returns it untrimmed.
  if (backendUrl_.trimmed().isEmpty())
    missing << QStringLiteral("SUPABASE_URL");
  if (publishableKey_.trimmed().isEmpty())
    missing << QStringLiteral("SUPABASE_PUBLISHABLE_KEY");
  return missing;
}

bool AppConfig::hasCrashReporting() const {
  // Judged by parsing, so a DSN that is present but malformed counts as off.
  return Dsn::parse(crashDsn_).has_value();
}

QString AppConfig::toString() const {
  const auto yesNo = [](bool b) { return b ? QStringLiteral("yes") : QStringLiteral("no"); };
  // One arg call with three strings fills the markers in a single pass, so a flavor containing
  // "%2" is not expanded again.
  return QStringLiteral("AppConfig(flavor: %1, backend: %2, crash reporting: %3)")
      .arg(flavor_, yesNo(hasBackend()), yesNo(hasCrashReporting()));
}

}  // namespace tavisor
