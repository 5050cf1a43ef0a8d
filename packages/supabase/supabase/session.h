#pragma once

#include <QDateTime>
#include <QString>
#include <nlohmann/json.hpp>

#include <chrono>
#include <optional>

namespace tavisor {

// The user of a session as the authentication service describes it. `raw` keeps the
// object as it came so that storing and restoring a session loses nothing.
struct User {
  QString id;
  QString email;  // empty when the account has none
  QString phone;
  QString role;
  QString aud;
  nlohmann::ordered_json userMetadata = nlohmann::ordered_json::object();
  nlohmann::ordered_json appMetadata = nlohmann::ordered_json::object();
  QDateTime createdAt;
  nlohmann::ordered_json raw = nlohmann::ordered_json::object();

  // Fails with FormatException when the value is not an object with a text "id".
  static User fromJson(const nlohmann::ordered_json& json);
  const nlohmann::ordered_json& toJson() const { return raw; }
};

// Access and refresh tokens with their expiry. Never logged.
struct Session {
  QString accessToken;
  QString tokenType = QStringLiteral("bearer");
  QString refreshToken;
  qint64 expiresIn = 0;  // seconds, as granted
  QDateTime expiresAt;   // UTC
  User user;

  // Reads a session as the service grants it or as it was stored. `now` dates a session
  // that gives only "expires_in". Fails with FormatException on missing or mistyped fields.
  static Session fromJson(const nlohmann::ordered_json& json, const QDateTime& now);
  // Keys: "access_token", "token_type", "expires_in", "expires_at", "refresh_token", "user".
  nlohmann::ordered_json toJson() const;

  bool expiresWithin(std::chrono::milliseconds margin, const QDateTime& now) const;
};

enum class AuthChangeEvent {
  initialSession,
  signedIn,
  signedOut,
  tokenRefreshed,
  userUpdated,
};

QString authChangeEventName(AuthChangeEvent event);

// One authentication event and the session it leaves (none after a sign-out).
struct AuthState {
  AuthChangeEvent event = AuthChangeEvent::initialSession;
  std::optional<Session> session;
};

enum class OtpType { email, magiclink, signup, invite, recovery, emailChange };

// The wire name of an OTP type ("email", "magiclink", ..., "email_change").
QString otpTypeName(OtpType type);

enum class SignOutScope { local, global, others };

}  // namespace tavisor
