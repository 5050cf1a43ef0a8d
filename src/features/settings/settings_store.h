#pragma once

#include "features/settings/account_settings.h"

#include <async/failure.h>
#include <state/notifier.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavisor {

// The settings that follow the user from machine to machine, kept usable offline.
//
// The last known settings of the signed-in user are cached in the preferences store and
// shown at once; the backend's row is then loaded in the background. Every change is
// applied to the state and the cache first, added to a pending patch of the row's columns
// (kept in the store, so it survives restarts) and sent when a backend and a signed-in user
// are there; only what the backend confirmed leaves the patch.
//
// The cache and the patch belong to the user whose id is stored with them: when another
// user signs in, both are discarded before anything is read, so nobody ever sees the
// settings of the previous user.
class AccountSettingsNotifier : public AsyncNotifier<AccountSettingsState> {
 public:
  static inline const QString ownerKey = QStringLiteral("settings.owner");
  static inline const QString cacheKey = QStringLiteral("settings.cache");
  static inline const QString pendingKey = QStringLiteral("settings.pending");

  AccountSettingsNotifier();
  ~AccountSettingsNotifier() override;

  QCoro::Task<AccountSettingsState> build(Ref ref) override;

  // Removing the default target from the languages also clears the target, in one patch.
  QCoro::Task<void> setLanguages(QStringList languages);
  QCoro::Task<void> setTargetLanguage(std::optional<QString> code);
  QCoro::Task<void> setCleanupStyle(CleanupStyle style);
  QCoro::Task<void> setQuality(CleanupQuality quality);
  // Default removes the language from the map; the whole map is sent.
  QCoro::Task<void> setFormality(QString code, Formality formality);
  // The whole map of tones is sent.
  QCoro::Task<void> setTone(AppCategory category, Tone tone);

  // Sends the pending patch. A failure is logged and leaves the patch pending; a value
  // changed while the update was under way stays pending for the next flush.
  QCoro::Task<void> flush();

  // Forgets the cached settings and the pending patch (sign-out); the owner stays, so the
  // same user's next sign-in discards nothing more.
  QCoro::Task<void> forgetLocal();

 private:
  using Json = nlohmann::ordered_json;

  QCoro::Task<std::optional<AccountSettingsState>> loadFromServer(Ref ref);
  QCoro::Task<void> refreshFromServer(Ref ref);
  QCoro::Task<void> change(Json patch);
  AccountSettings currentSettings() const;

  // Patches made while a load of the row was under way: the loaded row may predate them,
  // and those already confirmed are no longer pending, so they are laid over it as well.
  int loadsUnderWay_ = 0;
  std::uint64_t changeCount_ = 0;
  std::vector<std::pair<std::uint64_t, Json>> recentChanges_;
  std::optional<QString> builtFor_;
  std::shared_ptr<bool> alive_;
};

inline const AsyncNotifierProvider<AccountSettingsNotifier> accountSettingsProvider(
    QStringLiteral("accountSettingsProvider"));

AccountSettings currentAccountSettings(Ref ref);

// The current account settings for every reader; the defaults while none are known
// (loading or failed).
inline const Provider<AccountSettings> settingsProvider(QStringLiteral("settingsProvider"),
                                                        currentAccountSettings);

// A change of the chosen languages that cannot be made; the message is for the user.
TAVISOR_EXCEPTION(LanguagesException, Exception);

// The chosen languages (at most three) of the signed-in user, following the account
// settings; empty while signed out.
class Languages : public AsyncNotifier<QStringList> {
 public:
  static constexpr qsizetype kMaxLanguages = 3;

  QCoro::Task<QStringList> build(Ref ref) override;

  // A code already chosen changes nothing; a fourth fails with LanguagesException.
  QCoro::Task<void> add(QString code);
  QCoro::Task<void> remove(QString code);

 private:
  QCoro::Task<void> save(QStringList languages);
};

inline const AsyncNotifierProvider<Languages> languagesProvider(
    QStringLiteral("languagesProvider"));

}  // namespace tavisor
