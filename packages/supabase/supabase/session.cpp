#include "supabase/session.h"

#include <async/failure.h>

#include <QTimeZone>

#include <cmath>

namespace tavisor {

namespace {

QString textOf(const nlohmann::ordered_json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null())
    return {};
  if (!it->is_string()) {
    throw FormatException(QStringLiteral("\"%1\" is not text").arg(QLatin1String(key)));
  }
  return QString::fromStdString(it->get<std::string>());
}

nlohmann::ordered_json objectOf(const nlohmann::ordered_json& json, const char* key) {
  const auto it = json.find(key);
  if (it == json.end() || it->is_null())
    return nlohmann::ordered_json::object();
  if (!it->is_object()) {
    throw FormatException(QStringLiteral("\"%1\" is not an object").arg(QLatin1String(key)));
  }
  return *it;
}

// A count of seconds; one past any real expiry (a million years) would not even convert to
// a whole number.
qint64 secondsOf(const nlohmann::ordered_json& value, const char* key) {
  constexpr double kLimit = 3.2e13;
  const double seconds = value.is_number() ? value.get<double>() : 0;
  if (!value.is_number() || !(std::abs(seconds) <= kLimit))
    throw FormatException(QString::fromLatin1(key));
  return static_cast<qint64>(seconds);
}

}  // namespace

User User::fromJson(const nlohmann::ordered_json& json) {
  if (!json.is_object())
    throw FormatException(QStringLiteral("user is not an object"));
  User user;
  user.id = textOf(json, "id");
  if (user.id.isEmpty())
    throw FormatException(QStringLiteral("user has no id"));
  user.email = textOf(json, "email");
  user.phone = textOf(json, "phone");
  user.role = textOf(json, "role");
  user.aud = textOf(json, "aud");
  user.userMetadata = objectOf(json, "user_metadata");
  user.appMetadata = objectOf(json, "app_metadata");
  const QString created = textOf(json, "created_at");
  if (!created.isEmpty())
    user.createdAt = QDateTime::fromString(created, Qt::ISODateWithMs);
  user.raw = json;
  return user;
}

Session Session::fromJson(const nlohmann::ordered_json& json, const QDateTime& now) {
  if (!json.is_object())
    throw FormatException(QStringLiteral("session is not an object"));
  Session session;
  session.accessToken = textOf(json, "access_token");
  session.refreshToken = textOf(json, "refresh_token");
  if (session.accessToken.isEmpty() || session.refreshToken.isEmpty()) {
    throw FormatException(QStringLiteral("session without tokens"));
  }
  const QString type = textOf(json, "token_type");
  if (!type.isEmpty())
    session.tokenType = type;
  const auto expiresIn = json.find("expires_in");
  if (expiresIn != json.end() && !expiresIn->is_null()) {
    session.expiresIn = secondsOf(*expiresIn, "expires_in");
  }
  const auto expiresAt = json.find("expires_at");
  if (expiresAt != json.end() && !expiresAt->is_null()) {
    session.expiresAt =
        QDateTime::fromSecsSinceEpoch(secondsOf(*expiresAt, "expires_at"), QTimeZone::utc());
  } else if (expiresIn != json.end() && !expiresIn->is_null()) {
    session.expiresAt = now.toUTC().addSecs(session.expiresIn);
  } else {
    throw FormatException(QStringLiteral("session without expiry"));
  }
  const auto user = json.find("user");
  if (user == json.end())
    throw FormatException(QStringLiteral("session without user"));
  session.user = User::fromJson(*user);
  return session;
}

nlohmann::ordered_json Session::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["access_token"] = accessToken.toStdString();
  json["token_type"] = tokenType.toStdString();
  json["expires_in"] = expiresIn;
  json["expires_at"] = expiresAt.toSecsSinceEpoch();
  json["refresh_token"] = refreshToken.toStdString();
  json["user"] = user.raw;
  return json;
}

bool Session::expiresWithin(std::chrono::milliseconds margin, const QDateTime& now) const {
  return now.msecsTo(expiresAt) <= margin.count();
}

QString authChangeEventName(AuthChangeEvent event) {
  switch (event) {
    case AuthChangeEvent::initialSession:
      return QStringLiteral("initialSession");
    case AuthChangeEvent::signedIn:
      return QStringLiteral("signedIn");
    case AuthChangeEvent::signedOut:
      return QStringLiteral("signedOut");
    case AuthChangeEvent::tokenRefreshed:
      return QStringLiteral("tokenRefreshed");
    case AuthChangeEvent::userUpdated:
      return QStringLiteral("userUpdated");
  }
  return {};
}

QString otpTypeName(OtpType type) {
  switch (type) {
    case OtpType::email:
      return QStringLiteral("email");
    case OtpType::magiclink:
      return QStringLiteral("magiclink");
    case OtpType::signup:
      return QStringLiteral("signup");
    case OtpType::invite:
      return QStringLiteral("invite");
    case OtpType::recovery:
      return QStringLiteral("recovery");
    case OtpType::emailChange:
      return QStringLiteral("email_change");
  }
  return {};
}

}  // namespace tavisor
