#pragma once

#include <async/failure.h>
#include <async/stream.h>
#include <supabase/gotrue_client.h>
#include <supabase/session.h>

#include <qcoro/qcorotask.h>
#include <QDateTime>
#include <QHashFunctions>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tavisor {

// The signed-in user as the screens and the dictation controller see it. Two users are the
// same when id and e-mail are.
struct AuthUser {
  AuthUser() = default;
  AuthUser(QString id, QString email, std::optional<QDateTime> createdAt = std::nullopt)
      : id(std::move(id)), email(std::move(email)), createdAt(std::move(createdAt)) {}

  QString id;
  QString email;  // empty when the account has none
  // When the account was created, as the authentication service tells; none when unknown.
  std::optional<QDateTime> createdAt;

  static AuthUser fromUser(const User& user);
  bool operator==(const AuthUser& other) const { return id == other.id && email == other.email; }
};

size_t qHash(const AuthUser& user, size_t seed = 0);

// A sign-in step failed; `message()` is fit to show to the user.
class AuthFailure : public Exception {
 public:
  explicit AuthFailure(QString message);
  QString typeName() const override { return QStringLiteral("AuthFailure"); }
  // "AuthFailure(<message>)".
  QString text() const;
};

// Sign-in to an address that has no account: the sign-in dialog offers to create one.
class NoAccountFailure : public AuthFailure {
 public:
  NoAccountFailure();
  QString typeName() const override { return QStringLiteral("NoAccountFailure"); }
};

inline const QString kNoAccountMessage = QStringLiteral("No account uses this email yet.");
inline const QString kCouldNotConnectMessage =
    QStringLiteral("Could not connect. Check your internet and try again.");
inline const QString kSessionNotRemovedMessage = QStringLiteral(
    "Signed out, but the keyring would not delete the saved sign-in. It will not be used "
    "again; you can remove it in your keyring.");

// The user-facing text for an error the authentication service answered with: its code
// (none counts as empty), its message and its HTTP status as text ("403").
QString describeAuthError(const std::optional<QString>& code, const QString& message,
                          const QString& status);

// Who is signed in, and the e-mail code sign-in. Every failure of sendCode, verifyCode and
// signOut is an AuthFailure (or NoAccountFailure); currentUser and changes never fail, and
// signOut never fails for want of a connection.
class AuthService {
 public:
  virtual ~AuthService();

  virtual std::optional<AuthUser> currentUser() const = 0;
  // For every authentication event (a new listener first hears the latest one again), the
  // user it leaves signed in, or none.
  virtual Stream<std::optional<AuthUser>> changes() const = 0;
  // E-mails a one-time code. With `signUp` the backend may create the account, and a
  // confirmed age is stored with it.
  virtual QCoro::Task<void> sendCode(QString email, std::optional<int> confirmedAge = std::nullopt,
                                     bool signUp = false) = 0;
  // On success the session is held, stored and announced as a sign-in.
  virtual QCoro::Task<void> verifyCode(QString code, QString email) = 0;
  // Ends the session on this device at once, whatever the network does; the service is
  // then asked in the background to revoke it too, and a failure there is one warning, not
  // the caller's. A keychain that would not delete the stored session fails it (the user
  // is signed out all the same).
  virtual QCoro::Task<void> signOut() = 0;
};

// AuthService over the backend client's authentication client.
class SupabaseAuthService : public AuthService {
 public:
  // `clock` gives the current time (UTC) for the recorded age confirmation; the system
  // clock when empty.
  explicit SupabaseAuthService(GoTrueClient auth, std::function<QDateTime()> clock = {});
  ~SupabaseAuthService() override;

  std::optional<AuthUser> currentUser() const override;
  Stream<std::optional<AuthUser>> changes() const override;
  QCoro::Task<void> sendCode(QString email, std::optional<int> confirmedAge = std::nullopt,
                             bool signUp = false) override;
  QCoro::Task<void> verifyCode(QString code, QString email) override;
  QCoro::Task<void> signOut() override;

  struct Channel;

 private:
  GoTrueClient auth_;
  std::function<QDateTime()> clock_;
  // The streams handed out by changes(), each kept until its listener leaves.
  std::shared_ptr<std::vector<std::shared_ptr<Channel>>> channels_;
};

}  // namespace tavisor
