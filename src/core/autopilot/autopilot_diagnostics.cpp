/*
 * Converts a recording's raw counters into milliseconds and a relative level, then writes them as
 * JSON for the backend.
 */
#include "core/autopilot/autopilot_diagnostics.h"

#include <cmath>

namespace tavisor {

using Json = nlohmann::ordered_json;

AutopilotDiagnostics AutopilotDiagnostics::fromRecording(qint64 samples, qint64 peakSample,
                                                         std::optional<qint64> firstAudioMs,
                                                         std::optional<QString> appVersion) {
  AutopilotDiagnostics diagnostics;
  // At 16 kHz a millisecond is 16 samples, so 24000 samples give 1500 ms. Halves round away from
  // zero: 8 samples give 1 ms.
  diagnostics.audioMs = static_cast<qint64>(std::llround(static_cast<double>(samples) / 16.0));
  // 32768 is the largest magnitude of a signed 16-bit sample, so a peak of 16384 gives 0.5.
  diagnostics.peak = static_cast<double>(peakSample) / 32768.0;
  diagnostics.firstAudioMs = firstAudioMs;
  diagnostics.appVersion = std::move(appVersion);
  return diagnostics;
}

Json AutopilotDiagnostics::toJson() const {
  Json json = Json::object();
  json["audio_ms"] = audioMs;
  json["peak"] = peak;
  // An unknown value is left out, not written as null.
  if (firstAudioMs)
    json["first_audio_ms"] = *firstAudioMs;
  if (appVersion)
    json["app_version"] = (QStringLiteral("v") + *appVersion).toStdString();
  return json;
}

}  // namespace tavisor
