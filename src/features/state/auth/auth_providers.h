#pragma once

#include "features/state/auth/auth_service.h"

#include <state/state.h>

#include <memory>
#include <optional>

namespace tavisor {

// The authentication service; none when start-up could not connect to the backend, and
// none unless start-up overrides it.
inline const Provider<std::shared_ptr<AuthService>> authServiceProvider(
    QStringLiteral("authServiceProvider"), [](Ref) { return std::shared_ptr<AuthService>(); });

// The build of currentUserProvider: none without a service; otherwise the current user,
// then every change that differs from what was published last.
Stream<std::optional<AuthUser>> currentUserStream(Ref ref);

// The signed-in user, or none.
inline const StreamProvider<std::optional<AuthUser>> currentUserProvider(
    QStringLiteral("currentUserProvider"), currentUserStream);

// The user a state of currentUserProvider holds: none while it loads or after it failed
// without a user to show.
inline std::optional<AuthUser> signedInUser(const AsyncValue<std::optional<AuthUser>>& value) {
  return value.hasValue() ? value.value() : std::nullopt;
}

// The id of the signed-in user; none while signed out or loading. What this device keeps
// for one user follows it, without a rebuild when only the e-mail or the loading changes.
inline const Provider<std::optional<QString>> signedInUserIdProvider(
    QStringLiteral("signedInUserIdProvider"), [](Ref ref) -> std::optional<QString> {
      const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
      return user ? std::optional<QString>(user->id) : std::nullopt;
    });

// The e-mail of the account whose session this device keeps, as the preferences hold it in
// the clear, while that session is still being read from the keychain; none once it has
// been read (the signed-in user speaks from then on) and none when no session is kept.
// Pages draw the account from it meanwhile, so that they never wait for the keychain and
// never show the signed-out look first.
class KeptAccountNotifier : public Notifier<std::optional<QString>> {
 public:
  explicit KeptAccountNotifier(std::optional<QString> email = std::nullopt)
      : email_(std::move(email)) {}
  std::optional<QString> build(Ref) override { return email_; }
  // The keychain has answered.
  void settle() {
    email_.reset();
    setState(std::nullopt);
  }

 private:
  std::optional<QString> email_;
};

inline const NotifierProvider<KeptAccountNotifier> keptAccountProvider(
    QStringLiteral("keptAccountProvider"));

// Whether this desktop keeps a sign-in after the program quits: true until no keychain
// answered, then false for the rest of the run.
class SessionKeptNotifier : public Notifier<bool> {
 public:
  bool build(Ref) override { return kept_; }
  void notKept() {
    kept_ = false;
    setState(false);
  }

 private:
  bool kept_ = true;
};

inline const NotifierProvider<SessionKeptNotifier> sessionKeptProvider(
    QStringLiteral("sessionKeptProvider"));

// The e-mail the pages show for the account: the signed-in user's, or while the kept
// session is still being read, the kept account's.
inline std::optional<QString> shownAccountEmail(const std::optional<AuthUser>& user,
                                                const std::optional<QString>& kept) {
  return user ? std::optional<QString>(user->email) : kept;
}

}  // namespace tavisor
