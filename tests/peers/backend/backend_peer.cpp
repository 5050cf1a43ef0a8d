#include "backend_peer.h"

#include "peer_autopilot.h"
#include "peer_jwt.h"
#include "peer_tables.h"

#include <QCryptographicHash>
#include <QHash>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUuid>

#include <map>
#include <stdexcept>
#include <variant>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

Json jsonText(const QString& text) {
  return Json(text.toStdString());
}
// Anything but a string becomes an empty QString. A field that is missing, null or of the wrong
// type therefore looks the same to callers, which just test for empty.
QString qText(const Json& json) {
  return json.is_string() ? QString::fromStdString(json.get<std::string>()) : QString();
}

// Drawn digit by digit and kept as text, so a code may begin with zeros and still has its full
// length.
QString randomDigits(int count) {
  QString digits;
  for (int i = 0; i < count; ++i) {
    digits += QChar(u'0' + QRandomGenerator::global()->bounded(10));
  }
  return digits;
}

// URL-safe base64 without padding, so the result can stand in a query as it is. 16 bytes give 22
// characters and 12 bytes give 16.
QString randomToken(int bytes) {
  QByteArray raw(bytes, Qt::Uninitialized);
  for (char& c : raw)
    c = static_cast<char>(QRandomGenerator::global()->bounded(256));
  return QString::fromLatin1(
      raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString newUuid() {
  return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

enum class Area { auth, rest, functions, other };

// The closing slash is part of each prefix, so "/auth/v1" alone belongs to no area and gets a 404.
// The area also picks the shape of the error in faultOutcome().
Area areaOf(const QString& path) {
  if (path.startsWith(QLatin1String("/auth/v1/")))
    return Area::auth;
  if (path.startsWith(QLatin1String("/rest/v1/")))
    return Area::rest;
  if (path.startsWith(QLatin1String("/functions/v1/")))
    return Area::functions;
  return Area::other;
}

// Error body of the table service: the code is text, and the details and a hint not given are null
// instead of being left out.
PeerReply restError(int status, const QString& code, const QString& message,
                    const QString& hint = {}) {
  Json body = Json::object();
  body["code"] = code.toStdString();
  body["details"] = nullptr;
  body["hint"] = hint.isEmpty() ? Json() : jsonText(hint);
  body["message"] = message.toStdString();
  return PeerReply::json(status, body);
}

// Here the code is the HTTP status as a number, unlike the text code of restError().
PeerReply functionError(int status, const QString& message) {
  Json body = Json::object();
  body["code"] = status;
  body["message"] = message.toStdString();
  return PeerReply::json(status, body);
}

// Three cases matter: no token, which is an anonymous caller; a token that did not pass, with
// "expired" telling why; and a valid one. The two ids are filled in only for the valid case.
struct Caller {
  bool tokenGiven = false;
  bool valid = false;
  bool expired = false;
  QString userId;
  QString sessionId;
};

}  // namespace

struct BackendPeer::Private {
  struct User {
    QString id;
    QString email;
    Json userMetadata = Json::object();
    QDateTime createdAt;
    QDateTime confirmedAt;
    QDateTime lastSignInAt;
  };
  // One code is held per address, so a newly sent code makes the one before it useless.
  struct Otp {
    QString code;
    QDateTime sentAt;
  };
  // What a sign-in started with a code challenge must remember until the verifier arrives at
  // token().
  struct Flow {
    QString challenge;
    QString method;
    QString userId;
    QDateTime createdAt;
  };
  // A spent token stays in the table, marked as revoked, until its session ends. Without that,
  // token() could not tell a reused token from one it never issued.
  struct RefreshToken {
    QString sessionId;
    bool revoked = false;
    QString parent;       // the token this one replaced; empty for the first of a session
    QDateTime revokedAt;  // when it was spent
  };
  // A count above zero is used up request by request; zero or less keeps the fault until it is
  // cleared.
  struct Fault {
    BackendFault kind;
    int remaining;
  };
  struct FunctionScript {
    FunctionHandler handler;
  };

  // The server calls back into the owner, whose handle() needs d_, and d_ is not set until this
  // constructor has returned. Nothing in here may therefore cause a request to be served.
  explicit Private(BackendPeer* owner)
      : server([owner](const PeerRequest& r) { return owner->handle(r); }) {
    QByteArray bytes(32, Qt::Uninitialized);
    for (char& c : bytes)
      c = static_cast<char>(QRandomGenerator::global()->bounded(256));
    // Random for each peer, so a token signed by another peer does not verify here.
    secret = bytes;
    // The tables ask now() at the moment of use, so a clock set later through setClock() holds for
    // them as well.
    tables.setClock([this] { return now(); });
  }

  QDateTime now() const { return clock ? clock().toUTC() : QDateTime::currentDateTimeUtc(); }

  PeerHttpServer server;
  QString key = BackendPeer::defaultPublishableKey();
  std::function<QDateTime()> clock;
  QByteArray secret;
  peer::TableStore tables;

  // References into a std::map survive later insertions, which lets verify() and grant() hold on
  // to a User while other state changes.
  std::map<QString, User> users;      // by id
  QHash<QString, QString> idByEmail;  // lower-case e-mail to id
  QHash<QString, Otp> otps;           // by e-mail
  QHash<QString, Flow> flows;         // by auth code
  // Lower-case e-mail to its newest auth code, removed once that code is exchanged.
  QHash<QString, QString> lastAuthCode;
  QHash<QString, QString> sessions;  // session id to user id
  QHash<QString, RefreshToken> refreshTokens;
  QHash<QString, QString> activeRefresh;  // session id to its newest refresh token
  std::chrono::seconds refreshReuseInterval{10};
  std::chrono::seconds tokenLifetime{3600};
  std::chrono::seconds codeLifetime{3600};
  std::chrono::seconds resendInterval{0};
  // When each address was last sent a code. Kept apart from the codes because spending a
  // code does not lift the resend limit: the service counts from the last send.
  QHash<QString, QDateTime> codeSentAt;
  bool settingsRowOnSignUp = true;
  bool functionsCheckSession = false;

  QHash<QString, FunctionScript> functionScripts;
  QUrl speechUrl{QStringLiteral("ws://127.0.0.1:54330/v1/speech-to-text/realtime")};

  QHash<QString, Fault> faults;
  QHash<QString, std::chrono::milliseconds> delays;
  QList<PeerRequest> journal;

  // --- accounts -----------------------------------------------------------------------

  QString addUser(const QString& email, bool confirmed, const Json& metadata) {
    User user;
    user.id = newUuid();
    user.email = email.trimmed().toLower();
    user.userMetadata = metadata.is_object() ? metadata : Json::object();
    user.createdAt = now();
    if (confirmed)
      user.confirmedAt = now();
    users[user.id] = user;
    // Users without an address are left out of the index, so several can exist side by side.
    if (!user.email.isEmpty())
      idByEmail.insert(user.email, user.id);
    if (settingsRowOnSignUp) {
      Json row = Json::object();
      row["user_id"] = user.id.toStdString();
      tables.insert(QStringLiteral("user_settings"), row);
    }
    return user.id;
  }

  // The user is erased last because the address is read through the same iterator. A sign-in flow
  // the user had started stays behind, and token() answers it with "user_not_found".
  void removeUser(const QString& id) {
    const auto it = users.find(id);
    if (it == users.end())
      return;
    idByEmail.remove(it->second.email);
    otps.remove(it->second.email);
    codeSentAt.remove(it->second.email);
    revoke(id, {});
    tables.removeRowsOf(id);
    users.erase(it);
  }

  // Drops the session with its whole family of refresh tokens, spent ones included. Access tokens
  // already handed out still verify until they expire; only checks that look in "sessions" notice
  // the end.
  void endSession(const QString& sessionId) {
    sessions.remove(sessionId);
    activeRefresh.remove(sessionId);
    for (auto it = refreshTokens.begin(); it != refreshTokens.end();) {
      it = it->sessionId == sessionId ? refreshTokens.erase(it) : std::next(it);
    }
  }

  // Ends every session of the user except `keep`.
  void revoke(const QString& userId, const QString& keep) {
    // Works on a copy of the ids, since endSession() removes from "sessions" during the loop.
    // Session ids are never empty, so an empty "keep" spares none.
    const auto ids = sessions.keys();
    for (const QString& sessionId : ids) {
      if (sessions.value(sessionId) == userId && sessionId != keep)
        endSession(sessionId);
    }
  }

  static QString iso(const QDateTime& time) {
    return time.isValid() ? peer::TableStore::timestamp(time) : QString();
  }

  Json userJson(const User& user) const {
    // A time that has not happened yet, such as the confirmation of a new user, is sent as null
    // and not as an empty string.
    auto optionalTime = [](const QDateTime& t) { return t.isValid() ? jsonText(iso(t)) : Json(); };
    Json json = Json::object();
    json["id"] = user.id.toStdString();
    json["aud"] = "authenticated";
    json["role"] = "authenticated";
    json["email"] = user.email.toStdString();
    json["email_confirmed_at"] = optionalTime(user.confirmedAt);
    json["phone"] = "";
    json["confirmed_at"] = optionalTime(user.confirmedAt);
    json["last_sign_in_at"] = optionalTime(user.lastSignInAt);
    json["app_metadata"] = {{"provider", "email"}, {"providers", Json::array({"email"})}};
    json["user_metadata"] = user.userMetadata;
    json["identities"] = Json::array();
    json["created_at"] = iso(user.createdAt).toStdString();
    json["updated_at"] = iso(user.createdAt).toStdString();
    json["is_anonymous"] = false;
    return json;
  }

  // A new access token in `sessionId` (a new session when empty) with a new refresh token
  // that replaces `parent`, or with the session's active refresh token handed out again.
  Json grant(const QString& userId, QString sessionId, const QString& parent = {},
             bool reuseActive = false) {
    // Throws for an unknown id, so callers make sure first that the user exists.
    User& user = users.at(userId);
    // Only a new session counts as a sign-in; a refresh passes its session id and leaves the last
    // sign-in time alone.
    if (sessionId.isEmpty()) {
      sessionId = newUuid();
      sessions.insert(sessionId, userId);
      user.lastSignInAt = now();
    }
    // If the session turns out to have no active token, this falls through to making a new one.
    QString refresh = reuseActive ? activeRefresh.value(sessionId) : QString();
    if (refresh.isEmpty()) {
      refresh = randomToken(16);
      // The parent is kept so that token() can recognise the direct predecessor of the active
      // token when a client sends it again.
      refreshTokens.insert(refresh, RefreshToken{sessionId, false, parent, {}});
      activeRefresh.insert(sessionId, refresh);
    }
    // Both times are whole seconds: issued at 1000 with a lifetime of 3600, the token carries an
    // expiry of 4600. Later changes of the lifetime do not touch it.
    const qint64 issued = now().toSecsSinceEpoch();
    const qint64 expires = issued + tokenLifetime.count();
    Json claims = Json::object();
    claims["aud"] = "authenticated";
    claims["exp"] = expires;
    claims["iat"] = issued;
    claims["iss"] = (url().toString() + QStringLiteral("/auth/v1")).toStdString();
    claims["sub"] = userId.toStdString();
    claims["email"] = user.email.toStdString();
    claims["phone"] = "";
    claims["role"] = "authenticated";
    claims["aal"] = "aal1";
    claims["session_id"] = sessionId.toStdString();
    claims["is_anonymous"] = false;
    Json session = Json::object();
    session["access_token"] = peer::signJwt(claims, secret).toStdString();
    session["token_type"] = "bearer";
    session["expires_in"] = tokenLifetime.count();
    session["expires_at"] = expires;
    session["refresh_token"] = refresh.toStdString();
    session["user"] = userJson(user);
    return session;
  }

  QUrl url() const {
    QUrl u;
    u.setScheme(QStringLiteral("http"));
    u.setHost(QStringLiteral("127.0.0.1"));
    u.setPort(server.port());
    return u;
  }

  Caller caller(const PeerRequest& request) const {
    Caller c;
    const QByteArray header = request.header("Authorization");
    if (!header.startsWith("Bearer "))
      return c;
    const QByteArray token = header.mid(7).trimmed();
    // Clients may send the publishable key as the bearer token. That counts as no token at all, so
    // the caller is anonymous and not refused as invalid.
    if (token.isEmpty() || token == key.toUtf8())
      return c;
    c.tokenGiven = true;
    const auto claims = peer::verifyJwt(token, secret);
    // A bad signature and a token without a user or expiry end alike: given, but neither valid nor
    // expired.
    if (!claims || !claims->contains("sub") || !claims->contains("exp"))
      return c;
    // The token is already out in the second named by its expiry: one that carries 4600 fails when
    // the clock reads 4600. Whether the session still exists is not asked here.
    if ((*claims)["exp"].get<qint64>() <= now().toSecsSinceEpoch()) {
      c.expired = true;
      return c;
    }
    c.valid = true;
    c.userId = qText((*claims)["sub"]);
    c.sessionId = qText(claims->value("session_id", Json()));
    return c;
  }

  // --- auth ---------------------------------------------------------------------------

  PeerReply authError(const PeerRequest& request, int status, const QString& code,
                      const QString& message) const {
    Json body = Json::object();
    // Versions are dates written year first, so comparing text compares age. A request without the
    // header compares as empty and gets the older shape, with a numeric code and the name in
    // "error_code".
    if (request.header("X-Supabase-Api-Version") >= "2024-01-01") {
      body["code"] = code.toStdString();
      body["message"] = message.toStdString();
    } else {
      body["code"] = status;
      body["error_code"] = code.toStdString();
      body["msg"] = message.toStdString();
    }
    PeerReply reply = PeerReply::json(status, body);
    // The hosted service names the version of its error shape on every error answer.
    reply.headers.append(
        {QByteArrayLiteral("X-Supabase-Api-Version"), QByteArrayLiteral("2024-01-01")});
    return reply;
  }

  PeerReply auth(const PeerRequest& request, const QString& route) {
    const Json body = request.json();
    // True when the method is not POST, that is, when the route has to refuse the request.
    auto needsPost = [&]() { return request.method != "POST"; };
    if (route == QLatin1String("otp")) {
      if (needsPost())
        return authError(request, 405, "method_not_allowed", "Method not allowed");
      return otp(request, body);
    }
    if (route == QLatin1String("verify")) {
      if (needsPost())
        return authError(request, 405, "method_not_allowed", "Method not allowed");
      return verify(request, body);
    }
    if (route == QLatin1String("token")) {
      if (needsPost())
        return authError(request, 405, "method_not_allowed", "Method not allowed");
      return token(request, body);
    }
    if (route == QLatin1String("logout")) {
      if (needsPost())
        return authError(request, 405, "method_not_allowed", "Method not allowed");
      return logout(request);
    }
    if (route == QLatin1String("user") && request.method == "GET")
      return user(request);
    return authError(request, 404, "not_found", "Not found");
  }

  // Starts a sign-in by code. The checks all come before the first change, so a refused request
  // creates no user, code or flow. The code is not in the answer; tests get it from lastCodeFor()
  // or the codeSent signal.
  PeerReply otp(const PeerRequest& request, const Json& body) {
    if (!body.is_object())
      return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    const QString email = qText(body.value("email", Json())).trimmed().toLower();
    static const QRegularExpression shape(QStringLiteral(R"(^[^@\s]+@[^@\s]+\.[^@\s]+$)"));
    if (email.isEmpty() || !shape.match(email).hasMatch()) {
      return authError(request, 400, "email_address_invalid",
                       "Unable to validate email address: invalid format");
    }
    // Left out, create_user means true. The data may also be null, which addUser() turns into an
    // empty object.
    const Json createUser = body.value("create_user", Json(true));
    const Json data = body.value("data", Json::object());
    if (!createUser.is_boolean() || !(data.is_object() || data.is_null())) {
      return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    }
    const QString challenge = qText(body.value("code_challenge", Json()));
    const QString method = qText(body.value("code_challenge_method", Json())).toLower();
    // The challenge and its method must come together or not at all; without both this is a plain
    // code sign-in and no flow is stored.
    if (challenge.isEmpty() != method.isEmpty()) {
      return authError(request, 400, "validation_failed",
                       "PKCE flow requires code_challenge_method and code_challenge");
    }
    if (!challenge.isEmpty()) {
      if (method != QLatin1String("s256") && method != QLatin1String("plain")) {
        return authError(request, 400, "validation_failed", "Unsupported code challenge method");
      }
      // A SHA-256 digest is 43 characters in unpadded base64, the lower bound here. The limits
      // hold for the "plain" method too.
      if (challenge.size() < 43 || challenge.size() > 128) {
        return authError(request, 400, "validation_failed",
                         "code challenge has to be between 43 and 128 characters");
      }
    }
    QString userId = idByEmail.value(email);
    if (userId.isEmpty() && !createUser.get<bool>()) {
      return authError(request, 422, "otp_disabled", "Signups not allowed for otp");
    }
    // Asked before the user is added, so that a request refused for coming too soon has no effect.
    if (auto refused = resendRefusal(request, email))
      return *refused;
    if (userId.isEmpty())
      userId = addUser(email, false, data);
    const QString code = randomDigits(6);
    otps.insert(email, Otp{code, now()});
    codeSentAt.insert(email, now());
    if (!challenge.isEmpty()) {
      // The same request yields two ways in: the six digits for verify() and this auth code for
      // token(). A further request adds another flow and leaves older ones usable until they
      // expire.
      const QString authCode = newUuid();
      flows.insert(authCode, Flow{challenge, method, userId, now()});
      lastAuthCode.insert(email, authCode);
    }
    return PeerReply::json(200, Json::object());
  }

  // The 429 of a code asked for again before the resend interval has passed since the last
  // one was sent, whether or not that one has been used since.
  std::optional<PeerReply> resendRefusal(const PeerRequest& request, const QString& email) const {
    const auto sent = codeSentAt.constFind(email);
    // An interval of zero, the default, switches the limit off.
    if (resendInterval.count() <= 0 || sent == codeSentAt.constEnd())
      return std::nullopt;
    // With an interval of 60 and 45 seconds passed the message names 15 seconds; at exactly 60 the
    // request goes through.
    const qint64 waited = sent->secsTo(now());
    if (waited >= resendInterval.count())
      return std::nullopt;
    return authError(request, 429, "over_email_send_rate_limit",
                     QStringLiteral("For security purposes, you can only request this after "
                                    "%1 seconds.")
                         .arg(resendInterval.count() - waited));
  }

  PeerReply verify(const PeerRequest& request, const Json& body) {
    if (!body.is_object())
      return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    const QString type = qText(body.value("type", Json()));
    static const QStringList types = {QStringLiteral("email"), QStringLiteral("magiclink"),
                                      QStringLiteral("signup")};
    if (!types.contains(type)) {
      return authError(request, 400, "validation_failed", "Verify requires a verification type");
    }
    const QString email = qText(body.value("email", Json())).trimmed().toLower();
    const QString code = qText(body.value("token", Json()));
    const auto sent = otps.constFind(email);
    // The limit itself still counts as fresh: with the default lifetime a code works at 3600
    // seconds and fails at 3601.
    const bool fresh =
        sent != otps.constEnd() && sent->sentAt.secsTo(now()) <= codeLifetime.count();
    // The freshness test must stand before the comparison of codes, because it also covers the
    // case where no code was found and "sent" may not be read. A wrong, old or unknown code gets
    // the same answer, and a wrong guess leaves the stored code in place.
    if (email.isEmpty() || code.isEmpty() || !fresh || sent->code != code ||
        !idByEmail.contains(email)) {
      return authError(request, 403, "otp_expired", "Token has expired or is invalid");
    }
    // A code works once; it goes before the session is made.
    otps.remove(email);
    User& user = users.at(idByEmail.value(email));
    // The first successful sign-in confirms the address, and later ones keep that first time.
    if (!user.confirmedAt.isValid())
      user.confirmedAt = now();
    return PeerReply::json(200, grant(user.id, {}));
  }

  PeerReply token(const PeerRequest& request, const Json& body) {
    const QString grantType = request.queryValue(QStringLiteral("grant_type")).value_or(QString());
    if (!body.is_object())
      return authError(request, 400, "bad_json", "Could not parse request body as JSON");
    if (grantType == QLatin1String("refresh_token")) {
      const QString refresh = qText(body.value("refresh_token", Json()));
      if (refresh.isEmpty()) {
        return authError(request, 400, "validation_failed", "Refresh token is required");
      }
      const auto it = refreshTokens.find(refresh);
      if (it == refreshTokens.end()) {
        return authError(request, 400, "refresh_token_not_found",
                         "Invalid Refresh Token: Refresh Token Not Found");
      }
      const QString sessionId = it->sessionId;
      const QString userId = sessions.value(sessionId);
      // A session without a known user is answered like an unknown token; the grants below depend
      // on the user being there.
      if (!users.count(userId)) {
        return authError(request, 400, "refresh_token_not_found",
                         "Invalid Refresh Token: Refresh Token Not Found");
      }
      if (it->revoked) {
        // As the hosted service does: the parent of the active token (an answer that got
        // lost) and any spent token of the family within the reuse interval get the active
        // token back; past it, reuse counts as theft and the whole family is revoked.
        const QString active = activeRefresh.value(sessionId);
        // Say A was replaced by B and B by C. B is the parent of C and gets C back however long
        // ago it was spent, while A gets C only within the interval after its own use.
        const bool parentOfActive =
            !active.isEmpty() && refreshTokens.value(active).parent == refresh;
        // With the default of 10 seconds, reuse after 9 is forgiven and reuse after 10 is not.
        const bool withinInterval =
            it->revokedAt.isValid() && it->revokedAt.secsTo(now()) < refreshReuseInterval.count();
        if (!active.isEmpty() && (parentOfActive || withinInterval))
          return PeerReply::json(200, grant(userId, sessionId, {}, true));
        // This removes the refresh tokens of the family, the active one too, so a further try with
        // any of them is answered as "not found".
        endSession(sessionId);
        return authError(request, 400, "refresh_token_already_used",
                         "Invalid Refresh Token: Already Used");
      }
      // Marked before the grant, because grant() inserts into the same hash and may leave this
      // iterator invalid.
      it->revoked = true;
      it->revokedAt = now();
      return PeerReply::json(200, grant(userId, sessionId, refresh));
    }
    if (grantType == QLatin1String("pkce")) {
      const QString authCode = qText(body.value("auth_code", Json()));
      const QString verifier = qText(body.value("code_verifier", Json()));
      if (authCode.isEmpty() || verifier.isEmpty()) {
        return authError(request, 400, "validation_failed",
                         "invalid request: both auth code and code verifier should be non-empty");
      }
      const auto it = flows.find(authCode);
      if (it == flows.end()) {
        return authError(request, 404, "flow_state_not_found",
                         "invalid flow state, no valid flow state found");
      }
      // An expired flow and a wrong verifier both leave the flow stored, so a wrong verifier can
      // be followed by the right one.
      if (it->createdAt.secsTo(now()) > codeLifetime.count()) {
        return authError(request, 422, "flow_state_expired",
                         "Flow state has expired, please try again");
      }
      // Turns the verifier into what the client should have sent as its challenge: the verifier
      // itself for "plain", otherwise its SHA-256 digest in unpadded URL-safe base64.
      const QString expected =
          it->method == QLatin1String("plain")
              ? verifier
              : QString::fromLatin1(
                    QCryptographicHash::hash(verifier.toLatin1(), QCryptographicHash::Sha256)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
      if (expected != it->challenge) {
        return authError(request, 400, "bad_code_verifier",
                         "code challenge does not match previously saved code verifier");
      }
      // Copied out first, since erasing the flow ends the iterator. From here on the auth code is
      // spent, even if the user turns out to be gone.
      const QString userId = it->userId;
      flows.erase(it);
      // The flow does not hold the address, so the entry is looked for by its value.
      for (auto last = lastAuthCode.begin(); last != lastAuthCode.end();) {
        last = last.value() == authCode ? lastAuthCode.erase(last) : std::next(last);
      }
      if (!users.count(userId))
        return authError(request, 404, "user_not_found", "User not found");
      User& user = users.at(userId);
      if (!user.confirmedAt.isValid())
        user.confirmedAt = now();
      return PeerReply::json(200, grant(userId, {}));
    }
    return authError(request, 400, "unsupported_grant_type", "unsupported_grant_type");
  }

  // An empty result means the caller may go on. No token gives 401 and a bad one 403; the session
  // itself is not checked here.
  std::optional<PeerReply> requireUser(const PeerRequest& request, const Caller& c) const {
    if (!c.tokenGiven) {
      return authError(request, 401, "no_authorization", "This endpoint requires a Bearer token");
    }
    if (!c.valid) {
      return authError(request, 403, "bad_jwt",
                       c.expired
                           ? QStringLiteral("invalid JWT: token is expired")
                           : QStringLiteral("invalid JWT: unable to parse or verify signature"));
    }
    return std::nullopt;
  }

  PeerReply logout(const PeerRequest& request) {
    const Caller c = caller(request);
    if (auto refused = requireUser(request, c))
      return *refused;
    // Without a scope the user is signed out everywhere. "local" ends the session of the token
    // used, and "others" ends all but that one.
    const QString scope =
        request.queryValue(QStringLiteral("scope")).value_or(QStringLiteral("global"));
    if (scope == QLatin1String("local")) {
      endSession(c.sessionId);
    } else if (scope == QLatin1String("global")) {
      revoke(c.userId, {});
    } else if (scope == QLatin1String("others")) {
      revoke(c.userId, c.sessionId);
    } else {
      return authError(request, 400, "validation_failed", "Unsupported logout scope");
    }
    return PeerReply::empty(204);
  }

  PeerReply user(const PeerRequest& request) const {
    const Caller c = caller(request);
    if (auto refused = requireUser(request, c))
      return *refused;
    // Unlike the table routes, this one looks the session up, so a token that still verifies is
    // refused after logout.
    if (!sessions.contains(c.sessionId)) {
      return authError(request, 403, "session_not_found",
                       "Session from session_id claim in JWT does not exist");
    }
    const auto it = users.find(c.userId);
    if (it == users.end()) {
      return authError(request, 403, "user_not_found", "User from sub claim in JWT does not exist");
    }
    return PeerReply::json(200, userJson(it->second));
  }

  // --- tables and procedures ----------------------------------------------------------

  std::optional<PeerReply> restCaller(const Caller& c) const {
    // Only a bad token is refused. A request without one goes on as an anonymous caller with an
    // empty user id.
    if (c.tokenGiven && !c.valid) {
      return c.expired ? restError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"))
                       : restError(401, QStringLiteral("PGRST301"),
                                   QStringLiteral("JWSError JWSInvalidSignature"));
    }
    return std::nullopt;
  }

  // A procedure's integer or bigint argument; a number outside its type is refused as the
  // database refuses it, never wrapped.
  static std::variant<qint64, PeerReply> integerArgument(const Json& value, bool bigint) {
    const QString type = bigint ? QStringLiteral("bigint") : QStringLiteral("integer");
    const QString shown = QString::fromStdString(value.dump());
    if (!value.is_number_integer()) {
      return restError(400, QStringLiteral("22P02"),
                       QStringLiteral("invalid input syntax for type %1: \"%2\"").arg(type, shown));
    }
    // The parser keeps numbers without a minus sign as unsigned, so they are compared as unsigned
    // before the conversion could wrap them. 2147483648 is too large for an integer but fits a
    // bigint, and 9223372036854775808 fits neither. A negative number that was parsed as an
    // integer always fits a bigint.
    const bool fits =
        value.is_number_unsigned()
            ? value.get<quint64>() <= quint64(bigint ? INT64_MAX : INT32_MAX)
            : bigint || (value.get<qint64>() >= INT32_MIN && value.get<qint64>() <= INT32_MAX);
    if (!fits) {
      return restError(400, QStringLiteral("22003"),
                       QStringLiteral("value \"%1\" is out of range for type %2").arg(shown, type));
    }
    return value.get<qint64>();
  }

  PeerReply procedure(const PeerRequest& request, const QString& name) {
    const Caller c = caller(request);
    if (auto refused = restCaller(c))
      return *refused;
    if (request.method != "POST") {
      return restError(405, QStringLiteral("PGRST101"),
                       QStringLiteral("Only POST requests are served here"));
    }
    // An empty body stands for a call without arguments; any other body has to be a JSON object.
    Json args = request.body.trimmed().isEmpty() ? Json::object() : request.json();
    if (!args.is_object()) {
      return restError(400, QStringLiteral("PGRST102"), QStringLiteral("Empty or invalid json"));
    }
    QStringList keys;
    for (const auto& [key, value] : args.items())
      keys << QString::fromStdString(key);
    // Serves for an unknown procedure and for wrong argument names alike, and lists the names that
    // were sent.
    auto signatureMismatch = [&] {
      return restError(
          404, QStringLiteral("PGRST202"),
          QStringLiteral("Could not find the function public.%1(%2) in the schema cache")
              .arg(name, keys.join(QStringLiteral(", "))),
          QStringLiteral("Perhaps you meant to call another function"));
    };
    // Called after the names were compared, so the argument is known to be there.
    auto integerArg = [&](const char* key, bool bigint = false) -> std::variant<qint64, PeerReply> {
      return integerArgument(args[key], bigint);
    };
    const QString userId = c.userId;

    if (name == QLatin1String("activity_by_day")) {
      if (keys != QStringList{QStringLiteral("p_utc_offset_minutes")})
        return signatureMismatch();
      auto offset = integerArg("p_utc_offset_minutes");
      if (auto* failure = std::get_if<PeerReply>(&offset))
        return *failure;
      // Keyed by the date as text, year first, so walking the map gives the days from oldest to
      // newest. Days without usage do not appear.
      std::map<QString, std::pair<double, qint64>> days;
      for (const Json& row : tables.table(QStringLiteral("dictation_usage"))->rows) {
        // An anonymous caller has no rows, not even ones whose user id is empty.
        if (userId.isEmpty() || qText(row["user_id"]) != userId)
          continue;
        const auto at = peer::TableStore::parseTimestamp(qText(row["used_at"]));
        if (!at)
          continue;
        // Shifts the time before cutting it to a date: a use at 23:30 with an offset of 120
        // minutes becomes 01:30 and counts for the next day. The offset was limited to 32 bits, so
        // the product cannot overflow.
        const QString day =
            at->addSecs(std::get<qint64>(offset) * 60).toString(QStringLiteral("yyyy-MM-dd"));
        days[day].first += row["audio_seconds"].get<double>();
        days[day].second += row["word_count"].get<qint64>();
      }
      Json out = Json::array();
      for (const auto& [day, totals] : days) {
        Json entry = Json::object();
        entry["day"] = day.toStdString();
        entry["audio_seconds"] = totals.first;
        entry["word_count"] = totals.second;
        out.push_back(entry);
      }
      return PeerReply::json(200, out);
    }
    // A reference to the rows in the store, not a copy, so the two "forget" procedures below
    // delete for good.
    auto& keywordRows = tables.table(QStringLiteral("keyword_utterances"))->rows;
    auto mine = [&](const Json& row) {
      return !userId.isEmpty() && qText(row["user_id"]) == userId;
    };
    if (name == QLatin1String("my_keyword_history")) {
      if (!keys.isEmpty())
        return signatureMismatch();
      std::vector<Json> rows;
      for (const Json& row : keywordRows) {
        if (mine(row))
          rows.push_back(row);
      }
      // Newest first; rows with equal times keep the order in which they were stored.
      std::stable_sort(rows.begin(), rows.end(), [](const Json& a, const Json& b) {
        return peer::TableStore::parseTimestamp(qText(a["said_at"])) >
               peer::TableStore::parseTimestamp(qText(b["said_at"]));
      });
      Json out = Json::array();
      for (const Json& row : rows) {
        Json entry = Json::object();
        // The fields that are handed out; the user id is left behind.
        for (const char* key : {"id", "said_at", "words", "lang", "app_category"}) {
          entry[key] = row[key];
        }
        out.push_back(entry);
      }
      return PeerReply::json(200, out);
    }
    if (name == QLatin1String("forget_keyword_utterance")) {
      if (keys != QStringList{QStringLiteral("p_id")})
        return signatureMismatch();
      auto id = integerArg("p_id", true);
      if (auto* failure = std::get_if<PeerReply>(&id))
        return *failure;
      // An id that is unknown or belongs to someone else removes nothing and answers 0, not an
      // error.
      const auto removed = std::erase_if(keywordRows, [&](const Json& row) {
        return mine(row) && row["id"].get<qint64>() == std::get<qint64>(id);
      });
      return PeerReply::json(200, Json(static_cast<qint64>(removed)));
    }
    if (name == QLatin1String("forget_all_keyword_utterances")) {
      if (!keys.isEmpty())
        return signatureMismatch();
      const auto removed = std::erase_if(keywordRows, mine);
      return PeerReply::json(200, Json(static_cast<qint64>(removed)));
    }
    return signatureMismatch();
  }

  // --- edge functions -----------------------------------------------------------------

  // A valid token of a session that has ended, when the functions are told to look.
  bool endedSessionRefused(const Caller& c) const {
    return functionsCheckSession && !sessions.contains(c.sessionId);
  }

  PeerReply function(const PeerRequest& request, const QString& name) {
    const Caller c = caller(request);
    if (!c.tokenGiven)
      return functionError(401, QStringLiteral("Missing authorization header"));
    if (!c.valid)
      return functionError(401, QStringLiteral("Invalid JWT"));
    if (endedSessionRefused(c))
      return functionError(401, QStringLiteral("Invalid JWT"));
    // A reply set by a test goes before the built-in functions, but after the token checks, so
    // even a scripted function refuses a caller without a valid token.
    if (const auto script = functionScripts.constFind(name); script != functionScripts.constEnd()) {
      return script->handler(request, c.userId);
    }
    const Json body = request.json();
    auto bad = [](const char* message) { return PeerReply::json(400, Json{{"error", message}}); };
    if (name == QLatin1String("token")) {
      if (request.method != "POST")
        return functionError(405, QStringLiteral("Method not allowed"));
      // As the hosted function grants it: the model, a single-use token, and timestamps,
      // whose segments alone name the language the cleanup is told.
      QUrl socket = speechUrl;
      // The token is new on each call and is not recorded here.
      socket.setQuery(QStringLiteral("model_id=scribe_v2_realtime&include_timestamps=true&token=") +
                      randomToken(12));
      return PeerReply::json(200, Json{{"ws_url", socket.toString().toStdString()}});
    }
    if (name == QLatin1String("process")) {
      // A GET is answered without looking at the body; the transcript is required for the other
      // methods.
      if (request.method == "GET")
        return PeerReply::json(200, Json{{"ok", true}});
      if (!body.is_object() || !body.contains("transcript") || !body["transcript"].is_string()) {
        return bad("transcript is required");
      }
      return PeerReply::json(200,
                             Json{{"text", qText(body["transcript"]).trimmed().toStdString()}});
    }
    if (name == QLatin1String("bug-report")) {
      // The object test comes first because value() throws on anything that is not an object.
      if (!body.is_object() || !body.value("subject", Json()).is_string() ||
          !body.value("body", Json()).is_string()) {
        return bad("subject and body are required");
      }
      // Measures the text as sent, in whatever encoding it has. Exactly 8388608 characters still
      // pass.
      if (body.contains("image") && body["image"].is_string() &&
          body["image"].get_ref<const std::string&>().size() > 8 * 1024 * 1024) {
        return PeerReply::json(413, Json{{"error", "image too large"}});
      }
      return PeerReply::json(200, Json{{"ok", true}});
    }
    if (name == QLatin1String("autopilot"))
      return autopilotFunctionReply(body);
    Json missing = Json::object();
    missing["code"] = "NOT_FOUND";
    missing["message"] = "Requested function was not found";
    return PeerReply::json(404, missing);
  }

  // --- faults -------------------------------------------------------------------------

  static PeerOutcome faultOutcome(BackendFault fault, Area area) {
    // Builds the outcome without touching any account or table, so a request met by one of these
    // faults changes nothing. The area matters because each service words its errors in its own
    // way.
    PeerOutcome outcome;
    auto answer = [&](int status, const Json& body) {
      outcome.reply = PeerReply::json(status, body);
    };
    switch (fault) {
      case BackendFault::timeout:
        outcome.kind = PeerOutcome::Kind::hold;
        return outcome;
      case BackendFault::reset:
        outcome.kind = PeerOutcome::Kind::reset;
        return outcome;
      case BackendFault::answerLost:  // carried out by the caller, not here
        outcome.kind = PeerOutcome::Kind::reset;
        return outcome;
      // Asks for 256 MiB to be streamed, far more than a client should take in. The two kinds
      // differ in the "unannounced" flag alone.
      case BackendFault::hugeAnswer:
      case BackendFault::hugeUnannouncedAnswer:
        outcome.reply.status = 200;
        outcome.reply.streamedBytes = 256LL * 1024 * 1024;
        outcome.reply.unannounced = fault == BackendFault::hugeUnannouncedAnswer;
        return outcome;
      // The status says success, so the client finds out only when it parses the cut-off body.
      case BackendFault::malformedJson:
        outcome.reply.status = 200;
        outcome.reply.body = QByteArrayLiteral("{\"broken\": [1, 2");
        return outcome;
      case BackendFault::unauthorized:
        if (area == Area::auth)
          answer(401, Json{{"code", "bad_jwt"}, {"message", "invalid JWT"}});
        else if (area == Area::rest)
          outcome.reply = restError(401, QStringLiteral("PGRST303"), QStringLiteral("JWT expired"));
        else
          outcome.reply = functionError(401, QStringLiteral("Invalid JWT"));
        return outcome;
      case BackendFault::rateLimited:
        if (area == Area::auth) {
          answer(429, Json{{"code", "over_request_rate_limit"},
                           {"message", "Request rate limit reached"}});
        } else {
          answer(429, Json{{"message", "API rate limit exceeded"}});
        }
        return outcome;
      case BackendFault::serverError:
        if (area == Area::auth) {
          answer(500, Json{{"code", "unexpected_failure"}, {"message", "Internal server error"}});
        } else if (area == Area::rest) {
          outcome.reply = restError(500, QStringLiteral("XX000"), QStringLiteral("internal error"));
        } else {
          answer(500, Json{{"error", "Internal Server Error"}});
        }
        return outcome;
    }
    return outcome;
  }
};

QString BackendPeer::defaultPublishableKey() {
  return QStringLiteral("sb_publishable_peer00000000000000000000000000");
}

BackendPeer::BackendPeer(QObject* parent) : QObject(parent), d_(std::make_unique<Private>(this)) {}

BackendPeer::~BackendPeer() = default;

bool BackendPeer::listen(quint16 port) {
  return d_->server.listen(port);
}
quint16 BackendPeer::port() const {
  return d_->server.port();
}
QUrl BackendPeer::url() const {
  return d_->url();
}

QString BackendPeer::publishableKey() const {
  return d_->key;
}
void BackendPeer::setPublishableKey(const QString& key) {
  d_->key = key;
}
// An empty function brings the system clock back.
void BackendPeer::setClock(std::function<QDateTime()> clock) {
  d_->clock = std::move(clock);
}

// Empty when no code was sent or the last one has been used. An expired code is still returned, as
// its age is checked in verify().
QString BackendPeer::lastCodeFor(const QString& email) const {
  return d_->otps.value(email.trimmed().toLower()).code;
}

QString BackendPeer::lastAuthCodeFor(const QString& email) const {
  return d_->lastAuthCode.value(email.trimmed().toLower());
}

// Does nothing when the user is already in the wanted state. A user added this way is confirmed
// from the start.
void BackendPeer::setUserExists(const QString& email, bool exists) {
  const QString id = userIdFor(email);
  if (exists && id.isEmpty())
    d_->addUser(email, true, Json::object());
  if (!exists && !id.isEmpty())
    d_->removeUser(id);
}

QString BackendPeer::userIdFor(const QString& email) const {
  return d_->idByEmail.value(email.trimmed().toLower());
}

// Gives the id of an existing user with this address. With an empty address a new user is made on
// each call.
QString BackendPeer::createUser(const QString& email) {
  const QString existing = userIdFor(email);
  if (!email.isEmpty() && !existing.isEmpty())
    return existing;
  return d_->addUser(email, true, Json::object());
}

// Gives the same answer a sign-in would, without a code having been sent. The check comes first
// because grant() expects a known user.
nlohmann::ordered_json BackendPeer::createSession(const QString& userId) {
  if (!d_->users.count(userId))
    throw std::invalid_argument("no such user");
  return d_->grant(userId, {});
}

void BackendPeer::revokeSessions(const QString& userId) {
  d_->revoke(userId, {});
}

int BackendPeer::sessionCount(const QString& userId) const {
  int count = 0;
  // Iterating the hash yields its values, which are the user ids.
  for (const QString& owner : d_->sessions)
    count += owner == userId ? 1 : 0;
  return count;
}

// Holds for tokens granted from now on, as each carries its own expiry.
void BackendPeer::setAccessTokenLifetime(std::chrono::seconds lifetime) {
  d_->tokenLifetime = lifetime;
}
// Applied when a code or flow is used, so a change also affects those already sent.
void BackendPeer::setCodeLifetime(std::chrono::seconds lifetime) {
  d_->codeLifetime = lifetime;
}
void BackendPeer::setRefreshReuseInterval(std::chrono::seconds interval) {
  d_->refreshReuseInterval = interval;
}
void BackendPeer::setCodeResendInterval(std::chrono::seconds interval) {
  d_->resendInterval = interval;
}
void BackendPeer::setSettingsRowOnSignUp(bool create) {
  d_->settingsRowOnSignUp = create;
}

// Gives a copy, and an empty array for a table that is not known, so a mistyped name looks like a
// table without rows.
nlohmann::ordered_json BackendPeer::rows(const QString& table) const {
  const peer::Table* t = d_->tables.table(table);
  Json out = Json::array();
  if (t) {
    for (const Json& row : t->rows)
      out.push_back(row);
  }
  return out;
}

nlohmann::ordered_json BackendPeer::rowsOf(const QString& table, const QString& userId) const {
  Json out = Json::array();
  for (const Json& row : rows(table)) {
    if (qText(row.value("user_id", Json())) == userId)
      out.push_back(row);
  }
  return out;
}

// Passes a refusal by the table store on as an exception, so a bad row stops a test at once. The
// returned row is the stored one, which addKeywordUtterance() relies on to learn the id.
nlohmann::ordered_json BackendPeer::insertRow(const QString& table,
                                              const nlohmann::ordered_json& row) {
  auto result = d_->tables.insert(table, row);
  if (auto* failure = std::get_if<peer::TableError>(&result)) {
    throw std::invalid_argument(failure->message.toStdString());
  }
  return std::get<Json>(result);
}

void BackendPeer::removeRows(const QString& table, const QString& userId) {
  if (peer::Table* t = d_->tables.table(table)) {
    std::erase_if(t->rows, [&](const Json& row) { return qText(row["user_id"]) == userId; });
  }
}

qint64 BackendPeer::addKeywordUtterance(const QString& userId, const QDateTime& saidAt,
                                        std::optional<QStringList> words, const QString& lang,
                                        const QString& appCategory) {
  Json row = Json::object();
  row["user_id"] = userId.toStdString();
  row["said_at"] = peer::TableStore::timestamp(saidAt).toStdString();
  // No list and an empty list differ: the first leaves the field out of the row, the second stores
  // an empty array. An empty language or category is left out too.
  if (words) {
    Json list = Json::array();
    for (const QString& word : *words)
      list.push_back(word.toStdString());
    row["words"] = list;
  }
  if (!lang.isEmpty())
    row["lang"] = lang.toStdString();
  if (!appCategory.isEmpty())
    row["app_category"] = appCategory.toStdString();
  return insertRow(QStringLiteral("keyword_utterances"), row)["id"].get<qint64>();
}

void BackendPeer::addUsage(const QString& userId, const QDateTime& at, double audioSeconds,
                           qint64 words) {
  Json row = Json::object();
  row["user_id"] = userId.toStdString();
  row["used_at"] = peer::TableStore::timestamp(at).toStdString();
  row["audio_seconds"] = audioSeconds;
  row["word_count"] = words;
  insertRow(QStringLiteral("dictation_usage"), row);
}

// The same answer for each call until it is replaced or cleared. Its delay adds to one set for the
// path: 200 ms here and 300 ms from setDelay() make 500 ms.
void BackendPeer::setFunctionReply(const QString& name, int status, const QByteArray& body,
                                   std::chrono::milliseconds delay) {
  PeerReply reply;
  reply.status = status;
  reply.body = body;
  reply.delay = delay;
  setFunctionHandler(name, [reply](const PeerRequest&, const QString&) { return reply; });
}

void BackendPeer::setFunctionReply(const QString& name, int status,
                                   const nlohmann::ordered_json& body,
                                   std::chrono::milliseconds delay) {
  setFunctionReply(name, status, QByteArray::fromStdString(body.dump()), delay);
}

// A handler set earlier under the same name is replaced.
void BackendPeer::setFunctionHandler(const QString& name, FunctionHandler handler) {
  d_->functionScripts.insert(name, Private::FunctionScript{std::move(handler)});
}

void BackendPeer::clearFunctionReply(const QString& name) {
  d_->functionScripts.remove(name);
}

void BackendPeer::setSpeechSocketUrl(const QUrl& url) {
  d_->speechUrl = url;
}

void BackendPeer::setFunctionsCheckSession(bool check) {
  d_->functionsCheckSession = check;
}

// The path is the full one, such as "/auth/v1/otp". With times at 2 the next two requests fail and
// the third is served; zero or less keeps the fault until it is cleared. A new fault on the path
// replaces the old one.
void BackendPeer::setFault(const QString& path, BackendFault fault, int times) {
  d_->faults.insert(path, Private::Fault{fault, times});
}

void BackendPeer::clearFault(const QString& path) {
  d_->faults.remove(path);
}
void BackendPeer::clearFaults() {
  d_->faults.clear();
}

// Zero or a negative delay removes the entry.
void BackendPeer::setDelay(const QString& path, std::chrono::milliseconds delay) {
  if (delay.count() > 0) {
    d_->delays.insert(path, delay);
  } else {
    d_->delays.remove(path);
  }
}

// A reference to the live list: it grows with later requests and is emptied by clearJournal().
const QList<PeerRequest>& BackendPeer::journal() const {
  return d_->journal;
}

QList<PeerRequest> BackendPeer::journalFor(const QString& path) const {
  QList<PeerRequest> out;
  for (const PeerRequest& request : d_->journal) {
    if (request.decodedPath() == path)
      out.append(request);
  }
  return out;
}

void BackendPeer::clearJournal() {
  d_->journal.clear();
}

PeerOutcome BackendPeer::handle(const PeerRequest& request) {
  // Recorded before any fault or check, so requests that are refused or get no answer are in the
  // journal too.
  d_->journal.append(request);
  // Sent before the fault is looked up, so a directly connected slot can still set a fault or
  // delay for this very request.
  emit requestReceived(request);
  const QString path = request.decodedPath();
  const Area area = areaOf(path);

  bool answerLost = false;
  if (auto fault = d_->faults.find(path); fault != d_->faults.end()) {
    const BackendFault kind = fault->kind;
    // The kind was copied above because erasing here makes the iterator invalid.
    if (fault->remaining > 0 && --fault->remaining == 0)
      d_->faults.erase(fault);
    // Most faults answer at once, before the API key is looked at and without carrying the request
    // out. A lost answer is different: the request runs in full below and just the reply is
    // dropped.
    if (kind != BackendFault::answerLost)
      return Private::faultOutcome(kind, area);
    answerLost = true;
  }

  PeerOutcome outcome;
  PeerReply& reply = outcome.reply;
  const QByteArray apikey = request.header("apikey");
  if (area == Area::other) {
    reply = PeerReply::json(404, Json{{"message", "no Route matched with those values"}});
  } else if (apikey.isEmpty()) {
    reply =
        PeerReply::json(401, Json{{"message", "No API key found in request"},
                                  {"hint", "No `apikey` request header or url param was found."}});
  } else if (apikey != d_->key.toUtf8()) {
    reply = PeerReply::json(
        401, Json{{"message", "Invalid API key"},
                  {"hint", "Double check your Supabase `anon` or `service_role` API key."}});
  } else if (area == Area::auth) {
    reply = d_->auth(request, path.mid(QStringLiteral("/auth/v1/").size()));
    // Announced only when a code really went out, and before the reply is returned to the server.
    // The address is brought into the stored form so that the lookup finds the code.
    if (path == QLatin1String("/auth/v1/otp") && reply.status == 200) {
      const Json body = request.json();
      const QString email =
          body.is_object() ? qText(body.value("email", Json())).trimmed().toLower() : QString();
      emit codeSent(email, lastCodeFor(email));
    }
  } else if (area == Area::rest) {
    const QString rest = path.mid(QStringLiteral("/rest/v1/").size());
    if (rest.startsWith(QLatin1String("rpc/"))) {
      reply = d_->procedure(request, rest.mid(4));
    } else {
      // Anonymous callers reach the store too, with an empty user id.
      const Caller c = d_->caller(request);
      if (auto refused = d_->restCaller(c)) {
        reply = *refused;
      } else {
        reply = d_->tables.handle(request, rest, c.userId);
      }
    }
  } else {
    reply = d_->function(request, path.mid(QStringLiteral("/functions/v1/").size()));
  }
  // Added to what the reply already had. The faults that returned above are not slowed down by it.
  reply.delay += d_->delays.value(path, std::chrono::milliseconds(0));
  // What the request changed stays changed: a refresh whose answer is lost has spent its token,
  // the case token() forgives for the parent of the active one.
  if (answerLost)
    outcome.kind = PeerOutcome::Kind::reset;
  return outcome;
}

}  // namespace tavisor
