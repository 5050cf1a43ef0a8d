#include "supabase/errors.h"

namespace tavisor {

AuthException::AuthException(QString message, int status, QString code)
    : Exception(std::move(message)), status_(status), code_(std::move(code)) {}

QString AuthException::statusText() const {
  return status_ > 0 ? QString::number(status_) : QString();
}

AuthSessionMissingException::AuthSessionMissingException()
    : AuthException(QStringLiteral("Auth session missing!"), 400,
                    QStringLiteral("session_missing")) {}

PostgrestException::PostgrestException(int status, QString code, QString message, QString details,
                                       QString hint)
    : Exception(std::move(message)),
      status_(status),
      code_(std::move(code)),
      details_(std::move(details)),
      hint_(std::move(hint)) {}

FunctionException::FunctionException(QString function, int status, QByteArray body)
    : Exception(QStringLiteral("edge function %1 answered %2").arg(function).arg(status)),
      function_(std::move(function)),
      status_(status),
      body_(std::move(body)) {}

}  // namespace tavisor
