#include "features/state/dashboard/sign_out.h"

#include "features/state/account/settings_store.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/history/history_notifier.h"
#include "features/state/personalization/word_suggestions.h"

#include <async/unawaited.h>

#include <exception>
#include <functional>

namespace tavisor {

namespace {

// Runs one step; its failure is kept for later, the first one only.
QCoro::Task<void> clearing(std::function<QCoro::Task<void>()> step,
                           std::exception_ptr& firstFailure) {
  try {
    co_await step();
  } catch (...) {
    if (!firstFailure)
      firstFailure = std::current_exception();
  }
}

}  // namespace

QCoro::Task<void> forgetAccountHere(ProviderScope& scope) {
  // The scope may end while a step is under way (the program quits): the steps after it
  // are then not taken.
  const std::weak_ptr<const void> alive = scope.lifetime();
  std::exception_ptr failure;
  co_await clearing([&scope] { return scope.notifier(historyProvider).clearAll(); }, failure);
  if (alive.expired())
    co_return;
  co_await clearing([&scope] { return scope.notifier(wordSuggestionsProvider).clear(); }, failure);
  if (alive.expired())
    co_return;
  co_await clearing([&scope] { return scope.notifier(accountSettingsProvider).forgetLocal(); },
                    failure);
  if (failure)
    std::rethrow_exception(failure);
}

QCoro::Task<void> signOut(ProviderScope& scope) {
  std::exception_ptr cleared;
  const std::weak_ptr<const void> alive = scope.lifetime();
  co_await clearing([&scope] { return forgetAccountHere(scope); }, cleared);
  if (alive.expired())
    co_return;
  std::exception_ptr ended;
  if (const auto auth = scope.read(authServiceProvider))
    co_await clearing([auth] { return auth->signOut(); }, ended);
  if (ended)
    std::rethrow_exception(ended);
  if (cleared)
    std::rethrow_exception(cleared);
}

Subscription forgetAccountWhenSessionEnds(ProviderScope& scope, bool endedAtStart) {
  if (endedAtStart)
    unawaited(forgetAccountHere(scope), QStringLiteral("account"));
  ProviderScope* where = &scope;
  return scope.listen(signedInUserIdProvider,
                      [where](const std::optional<std::optional<QString>>& before,
                              const std::optional<QString>& now) {
                        // After a sign-out here this clears again, which finds nothing left.
                        if (before && *before && !now)
                          unawaited(forgetAccountHere(*where), QStringLiteral("account"));
                      });
}

}  // namespace tavisor
