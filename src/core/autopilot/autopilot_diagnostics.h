#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// What the backend learns of the recording behind a command.
struct AutopilotDiagnostics {
  qint64 audioMs = 0;                  // the recorded audio in milliseconds
  double peak = 0;                     // the loudest sample, 0 to 1
  std::optional<qint64> firstAudioMs;  // from the start of capture to the first frame
  std::optional<QString> appVersion;   // the application's version, without the "v"

  // From the recording's counters: 16 kHz samples, the largest absolute sample value.
  static AutopilotDiagnostics fromRecording(qint64 samples, qint64 peakSample,
                                            std::optional<qint64> firstAudioMs,
                                            std::optional<QString> appVersion);

  // "audio_ms", "peak", then "first_audio_ms" and "app_version" ("v" + version) when known.
  nlohmann::ordered_json toJson() const;

  bool operator==(const AutopilotDiagnostics&) const = default;
};

}  // namespace tavisor
