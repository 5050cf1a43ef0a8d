/*
 * Turns paste failures and results into text; both textForm and PasteResult::toString go through
 * pasteFailureName, so a failure has the same name in either form.
 */
#include "tavisor_paste/paste_result.h"

namespace tavisor {

QString pasteFailureName(PasteFailure failure) {
  switch (failure) {
    case PasteFailure::accessibilityDenied:
      return QStringLiteral("accessibilityDenied");
    case PasteFailure::clipboardUnavailable:
      return QStringLiteral("clipboardUnavailable");
    case PasteFailure::unsupportedPlatform:
      return QStringLiteral("unsupportedPlatform");
    case PasteFailure::unknown:
      return QStringLiteral("unknown");
  }
  // Reached only by a value outside the enumerators, which gives a null string.
  return {};
}

QString textForm(PasteFailure failure) {
  return QStringLiteral("PasteFailure.") + pasteFailureName(failure);
}

QString PasteResult::toString() const {
  if (!failure_)
    return QStringLiteral("PasteResult(ok)");
  return QStringLiteral("PasteResult(failed: ") + pasteFailureName(*failure_) + QLatin1Char(')');
}

}  // namespace tavisor
