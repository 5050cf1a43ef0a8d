/*
 * Connects a dictation to the account settings, languages, history and word suggestions through
 * the caller's Ref, keeping no state here. Reads take what a provider holds at the moment of the
 * call. Writes either return a task to await or are started and left to run, so the caller goes on
 * before they end.
 */
#include "features/state/dictation/dictation_links.h"

#include "core/languages/language_catalog.h"
#include "features/state/account/settings_store.h"
#include "features/state/dashboard/dashboard_data.h"
#include "features/state/history/history_notifier.h"
#include "features/state/personalization/app_categories.h"
#include "features/state/personalization/word_suggestions.h"

#include <async/unawaited.h>

namespace tavisor {

AccountSettings dictationSettings(Ref ref) {
  return ref.read(settingsProvider);
}

LanguageChoice languageChoice(const QString& code) {
  const LanguageInfo info = languageFor(code);
  return LanguageChoice(code, info.english(), info.native());
}

QList<LanguageChoice> languageChoices(Ref ref) {
  const auto languages = ref.read(languagesProvider);
  // An error outranks a value held beside it: a list that comes with a failure yields no choices.
  if (!languages.hasValue() || languages.hasError())
    return {};
  QList<LanguageChoice> choices;
  for (const QString& code : languages.value())
    choices << languageChoice(code);
  return choices;
}

QCoro::Task<void> chooseTargetLanguage(Ref ref, std::optional<QString> code) {
  co_await ref.notifier(accountSettingsProvider).setTargetLanguage(std::move(code));
}

std::optional<AppCategory> categoryOfApp(const std::optional<QString>& appId) {
  return categoryForApp(appId);
}

void keepInHistory(Ref ref, const QString& text) {
  unawaited(ref.notifier(historyProvider).add(text), QStringLiteral("history"));
}

QCoro::Task<void> addToHistory(Ref ref, QString text) {
  co_await ref.notifier(historyProvider).add(std::move(text));
}

void refreshAccountData(Ref ref) {
  ref.invalidate(remoteAccountDataProvider);
}

void observeForSuggestions(Ref ref, const QString& text) {
  // The caller gets no result from this, so delivering a text never waits on it.
  unawaited(ref.notifier(wordSuggestionsProvider).observe(text), QStringLiteral("suggestions"));
}

}  // namespace tavisor
