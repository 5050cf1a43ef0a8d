#pragma once

#include <QString>

#include <optional>

namespace tavisor {

enum class PasteFailure { accessibilityDenied, clipboardUnavailable, unsupportedPlatform, unknown };
QString pasteFailureName(PasteFailure failure);
QString textForm(PasteFailure failure);  // "PasteFailure.unknown"

// The outcome of a paste: no failure means the host pasted the text.
class PasteResult {
 public:
  PasteResult() = default;
  explicit PasteResult(PasteFailure failure) : failure_(failure) {}

  static PasteResult success() { return PasteResult(); }

  const std::optional<PasteFailure>& failure() const { return failure_; }
  bool ok() const { return !failure_.has_value(); }

  // "PasteResult(ok)" or "PasteResult(failed: accessibilityDenied)".
  QString toString() const;

  friend bool operator==(const PasteResult&, const PasteResult&) = default;

 private:
  std::optional<PasteFailure> failure_;
};

}  // namespace tavisor
