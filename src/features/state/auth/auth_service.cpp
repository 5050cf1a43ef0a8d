/*
 * Wraps the authentication client so that callers get plain users, and failures whose text can be
 * shown. Sending a code, verifying it and signing out each await the client, park an exception and
 * hand it to one translator, which rethrows it as an AuthFailure or, for programming errors,
 * unchanged. Changes of the user reach listeners through channels, which the service keeps in a
 * list until the listener cancels or the client's events end.
 */
#include "features/state/auth/auth_service.h"

#include "core/logging.h"

#include <async/unawaited.h>
#include <supabase/errors.h>

#include <QRegularExpression>

#include <new>
#include <stdexcept>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

// Turns a failure of the authentication client into what the user is told. Programming
// errors are not the user's concern and pass on unchanged.
[[noreturn]] void throwAsAuthFailure(std::exception_ptr error) {
  // The last handler turns every std::exception still left into the could-not-connect message, so
  // whatever must pass unchanged or get its own text has to be caught above it.
  try {
    std::rethrow_exception(error);
  } catch (const AuthFailure&) {
    throw;
  } catch (const SessionNotRemovedException&) {
    throw AuthFailure(kSessionNotRemovedMessage);
  } catch (const AuthException& failure) {
    // The refusal to create a user gets its own subclass, so a caller can tell a missing account
    // apart while a handler for AuthFailure still catches it.
    if (failure.code() == QLatin1String("otp_disabled"))
      throw NoAccountFailure();
    throw AuthFailure(describeAuthError(failure.code(), failure.message(), failure.statusText()));
  } catch (const StateError&) {
    throw;
  } catch (const ArgumentError&) {
    throw;
  } catch (const UnsupportedError&) {
    throw;
  } catch (const std::logic_error&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    throw AuthFailure(kCouldNotConnectMessage);
  }
}

// Best effort: the session has ended on this device already, and an offline user must be
// able to sign out. A session left on the server expires there by itself.
QCoro::Task<void> revokeOnServer(GoTrueClient auth, QString token) {
  // Client and token are held by value, because this task runs on after signOut has finished.
  try {
    co_await auth.revokeSession(std::move(token));
  } catch (const std::exception& error) {
    logWarn(QStringLiteral("auth"),
            QStringLiteral("could not end the session on the server: ") + typeNameOf(error));
  }
}

std::optional<AuthUser> userOf(const std::optional<Session>& session) {
  if (!session)
    return std::nullopt;
  return AuthUser::fromUser(session->user);
}

}  // namespace

AuthUser AuthUser::fromUser(const User& user) {
  std::optional<QDateTime> created;
  if (user.createdAt.isValid())
    created = user.createdAt;
  return AuthUser{user.id, user.email, created};
}

// Leaves out the creation time: users that differ only there merely collide.
size_t qHash(const AuthUser& user, size_t seed) {
  return qHashMulti(seed, user.id, user.email);
}

AuthFailure::AuthFailure(QString message) : Exception(std::move(message)) {}

QString AuthFailure::text() const {
  return QStringLiteral("AuthFailure(") + message() + QLatin1Char(')');
}

NoAccountFailure::NoAccountFailure() : AuthFailure(kNoAccountMessage) {}

// The order of the tests decides the text. "email_address_invalid" also contains "invalid", so it
// must be matched before the wider test, or a mistyped address would be reported as a wrong code.
// Without a code the string is empty, and only the status 403 or 429 can lead to a specific
// message.
QString describeAuthError(const std::optional<QString>& code, const QString& message,
                          const QString& status) {
  const QString c = code.value_or(QString());
  const QString wrongAddress = QStringLiteral("That email does not look right.");
  if (c == QLatin1String("email_address_invalid"))
    return wrongAddress;
  if (c == QLatin1String("otp_expired") || c.contains(QLatin1String("invalid")) ||
      status == QLatin1String("403")) {
    return QStringLiteral("That code is wrong or expired. Try again or get a new code.");
  }
  if (c.contains(QLatin1String("rate_limit")) || status == QLatin1String("429")) {
    // A message with "after 42 seconds" captures "42" and names that wait; one without a number
    // gets the general text below.
    static const QRegularExpression wait(QStringLiteral("after (\\d+) seconds?"));
    const auto match = wait.match(message);
    if (match.hasMatch()) {
      return QStringLiteral("Please wait ") + match.captured(1) +
             QStringLiteral(" seconds, then try again.");
    }
    return QStringLiteral("Too many sign-in emails were sent recently. Please try again later.");
  }
  if (c == QLatin1String("validation_failed"))
    return wrongAddress;
  return QStringLiteral("Sign-in failed. Please try again.");
}

AuthService::~AuthService() = default;

// One stream of changes: maps the client's events to users while someone listens.
struct SupabaseAuthService::Channel {
  StreamController<std::optional<AuthUser>> controller;
  Subscription events;
};

SupabaseAuthService::SupabaseAuthService(GoTrueClient auth, std::function<QDateTime()> clock)
    : auth_(std::move(auth)),
      clock_(std::move(clock)),
      channels_(std::make_shared<std::vector<std::shared_ptr<Channel>>>()) {}

SupabaseAuthService::~SupabaseAuthService() = default;

std::optional<AuthUser> SupabaseAuthService::currentUser() const {
  const auto user = auth_.currentUser();
  if (!user)
    return std::nullopt;
  return AuthUser::fromUser(*user);
}

// Each call makes a channel of its own, and the client is not listened to before the stream is.
// The callbacks hold the channel weakly, so the entry in channels_ is what keeps it alive once
// this returns.
Stream<std::optional<AuthUser>> SupabaseAuthService::changes() const {
  auto channel = std::make_shared<Channel>();
  std::weak_ptr<Channel> weakChannel = channel;
  std::weak_ptr<std::vector<std::shared_ptr<Channel>>> weakList = channels_;
  const GoTrueClient auth = auth_;
  auto drop = [weakChannel, weakList] {
    auto list = weakList.lock();
    auto channel = weakChannel.lock();
    if (list && channel)
      std::erase(*list, channel);
  };
  channel->controller.setOnListen([weakChannel, auth, drop] {
    auto channel = weakChannel.lock();
    if (!channel)
      return;
    channel->events = auth.onAuthStateChange().listen(
        [weakChannel](const AuthState& state) {
          if (auto alive = weakChannel.lock())
            alive->controller.add(userOf(state.session));
        },
        {},
        [weakChannel, drop] {
          // The client is gone: so is this stream.
          if (auto alive = weakChannel.lock()) {
            // drop() gives up the list's reference, so a local one has to hold the channel until
            // close() is done.
            auto keep = alive;
            drop();
            keep->controller.close();
          }
        });
  });
  channel->controller.setOnCancel([weakChannel, drop] {
    if (auto alive = weakChannel.lock()) {
      auto keep = alive;
      keep->events.cancel();
      drop();
    }
  });
  channels_->push_back(channel);
  return channel->controller.stream();
}

QCoro::Task<void> SupabaseAuthService::sendCode(QString email, std::optional<int> confirmedAge,
                                                bool signUp) {
  OtpOptions options;
  options.shouldCreateUser = signUp;
  // An age passed with a plain sign-in is not sent.
  if (signUp && confirmedAge) {
    const QDateTime now = clock_ ? clock_() : QDateTime::currentDateTimeUtc();
    Json data = Json::object();
    data["age_confirmed"] = *confirmedAge;
    data["age_confirmed_at"] = now.toUTC().toString(Qt::ISODateWithMs).toStdString();
    options.data = std::move(data);
  }
  // Copied into the coroutine, so that nothing after the wait reaches through the service, which
  // may be gone by then.
  GoTrueClient auth = auth_;
  std::exception_ptr failure;
  try {
    co_await auth.signInWithOtp(std::move(email), std::move(options));
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    throwAsAuthFailure(failure);
}

QCoro::Task<void> SupabaseAuthService::verifyCode(QString code, QString email) {
  GoTrueClient auth = auth_;
  std::exception_ptr failure;
  try {
    // The client takes the address first, the reverse of this method's order; both are strings, so
    // a swap would still compile.
    co_await auth.verifyOtp(std::move(email), std::move(code), OtpType::email);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure)
    throwAsAuthFailure(failure);
}

QCoro::Task<void> SupabaseAuthService::signOut() {
  GoTrueClient auth = auth_;
  // Read before the local sign-out ends the session, as the token is needed afterwards to revoke
  // it. With no session the token stays empty and the server is not called.
  const std::optional<Session> session = auth.currentSession();
  const QString token = session ? session->accessToken : QString();
  std::exception_ptr failure;
  try {
    co_await auth.signOutLocally();
  } catch (...) {
    // Held back rather than thrown here, so that the revocation starts even when the local
    // sign-out failed.
    failure = std::current_exception();
  }
  // In the background: nothing of the user waits on the network, and a quit meanwhile leaves
  // nothing behind. A stored copy that could not be removed is thereby made useless too.
  if (!token.isEmpty())
    unawaited(revokeOnServer(auth, token), QStringLiteral("auth"));
  if (failure)
    throwAsAuthFailure(failure);
}

}  // namespace tavisor
