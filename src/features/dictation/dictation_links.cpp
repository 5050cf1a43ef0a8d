#include "features/dictation/dictation_links.h"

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

std::optional<AppCategory> categoryOfApp(const std::optional<QString>&) {
  return std::nullopt;
}

void keepInHistory(Ref, const QString&) {}

void refreshAccountData(Ref) {}

void observeForSuggestions(Ref, const QString&) {}

}  // namespace tavisor
