#pragma once

#include <QString>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// What the last step or look of a run produced, sent with the next turn.
struct StepEvidence {
  bool ok = false;                                // the step succeeded, or the photograph was taken
  std::optional<QString> detail;                  // "failed" or "cannot_see"
  std::optional<QString> frontmost;               // the front application's name afterwards
  std::optional<nlohmann::ordered_json> numbers;  // the front Numbers table afterwards
  std::optional<QString> photo;                   // a JPEG image in base64

  // "ok", then "detail", "frontmost", "numbers" and "photo", each only when known.
  nlohmann::ordered_json toJson() const;

  bool operator==(const StepEvidence&) const = default;
};

}  // namespace tavisor
