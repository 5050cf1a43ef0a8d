#pragma once

#include <async/failure.h>

#include <QCborValue>
#include <QString>

#include <optional>

namespace tavisor {

// The other side answered a call (or a stream) with an error: a snake_case code, an
// optional message and optional details (undefined when none were sent).
class PlatformException : public Exception {
 public:
  explicit PlatformException(QString code, std::optional<QString> message = std::nullopt,
                             QCborValue details = {});

  QString typeName() const override { return QStringLiteral("PlatformException"); }
  const QString& code() const { return code_; }
  // Hides Exception::message(): the other side may send no message at all.
  const std::optional<QString>& message() const { return message_; }
  const QCborValue& details() const { return details_; }

 private:
  QString code_;
  std::optional<QString> message_;
  QCborValue details_;
};

// The handler on the other side exists but does not know the method.
TAVISOR_EXCEPTION(NotImplementedException, Exception);

// Nobody handles the channel on the other side (a plug-in that is not there, or a side
// that has gone away).
TAVISOR_EXCEPTION(MissingPluginException, Exception);

}  // namespace tavisor
