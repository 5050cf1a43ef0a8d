#include "features/dictation/dictation_links.h"

#include "features/dashboard/dashboard_data.h"
#include "features/personalization/app_categories.h"

namespace tavisor {

AccountSettings dictationSettings(Ref) {
  return AccountSettings();
}

LanguageChoice languageChoice(const QString& code) {
  return LanguageChoice(code, code, code);
}

QList<LanguageChoice> languageChoices(Ref) {
  return {};
}

QCoro::Task<void> chooseTargetLanguage(Ref, std::optional<QString>) {
  co_return;
}

std::optional<AppCategory> categoryOfApp(const std::optional<QString>& appId) {
  return categoryForApp(appId);
}

void keepInHistory(Ref, const QString&) {}

void refreshAccountData(Ref ref) {
  ref.invalidate(remoteAccountDataProvider);
}

void observeForSuggestions(Ref, const QString&) {}

}  // namespace tavisor
