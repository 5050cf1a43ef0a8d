#include "features/dashboard/sign_out.h"

#include "features/auth/auth_providers.h"
#include "features/history/history_notifier.h"
#include "features/personalization/word_suggestions.h"
#include "features/settings/settings_store.h"

#include <exception>
#include <functional>

namespace tavisor {

namespace {

// Runs one clearing step; its failure is kept for later, the first one only.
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

QCoro::Task<void> signOut(ProviderScope& scope) {
  if (const auto auth = scope.read(authServiceProvider))
    co_await auth->signOut();
  std::exception_ptr failure;
  co_await clearing([&scope] { return scope.notifier(historyProvider).clearAll(); }, failure);
  co_await clearing([&scope] { return scope.notifier(wordSuggestionsProvider).clear(); }, failure);
  co_await clearing([&scope] { return scope.notifier(accountSettingsProvider).forgetLocal(); },
                    failure);
  if (failure)
    std::rethrow_exception(failure);
}

}  // namespace tavisor
