#pragma once

// What a dictation reads from the account and tells the rest of the program: the settings
// and languages, the history, the account data and the word suggestions. Kept apart so the
// controller reads as its own steps.

#include "core/account/account_settings.h"
#include "core/account/app_category.h"
#include "core/dictation/pill_model.h"

#include <state/provider_scope.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// The account's current settings (the defaults while none are known).
AccountSettings dictationSettings(Ref ref);
// The pill's offer of a language: its code, English and native names from the catalog.
LanguageChoice languageChoice(const QString& code);
// The account's languages in its order; empty while they load or failed.
QList<LanguageChoice> languageChoices(Ref ref);
// Makes `code` (none: no translation) the account's default target.
QCoro::Task<void> chooseTargetLanguage(Ref ref, std::optional<QString> code);
// The kind of application an identifier names; none when unknown or none.
std::optional<AppCategory> categoryOfApp(const std::optional<QString>& appId);
// Hands a delivered text to the history, which decides whether to keep it.
void keepInHistory(Ref ref, const QString& text);
// The same, for the caller to await.
QCoro::Task<void> addToHistory(Ref ref, QString text);
// The account's figures are fetched again.
void refreshAccountData(Ref ref);
// Lets the word suggestions learn from a text pasted into another application.
void observeForSuggestions(Ref ref, const QString& text);

}  // namespace tavisor
