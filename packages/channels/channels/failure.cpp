/*
 * Builds a PlatformException from the parts of an error answer.
 */
#include "channels/failure.h"

namespace tavisor {

// The base is built first, so it reads code and message before the members move them.
PlatformException::PlatformException(QString code, std::optional<QString> message,
                                     QCborValue details)
    : Exception(message.value_or(code)),
      code_(std::move(code)),
      message_(std::move(message)),
      details_(std::move(details)) {}

}  // namespace tavisor
