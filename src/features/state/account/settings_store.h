#pragma once

#include "features/state/account/account_settings.h"

#include <async/failure.h>
#include <state/notifier.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

class QTimer;

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace tavisor {

class NetworkWatch;

// The waits between tries of a failed load of the account settings: the first, doubled
// after each failure up to the most.
struct SettingsLoadRetry {
  std::chrono::milliseconds first = std::chrono::seconds(5);
  std::chrono::milliseconds most = std::chrono::minutes(5);
};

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
//
// Until the account's settings are known (cached, or loaded once), what is shown is the
// defaults with this device's changes over them, and nothing is cached. A failed load is
// tried again: at the next flush (the window's focus), at the next change of the network,
// and on a timer that backs off. A change of one entry of a map column (a tone, a
// formality) or of the languages made meanwhile is held as that entry alone, and laid over
// the account's map once it is loaded: a whole map built from the defaults would wipe the
// account's other entries.
class AccountSettingsNotifier : public AsyncNotifier<AccountSettingsState> {
 public:
  static inline const QString ownerKey = QStringLiteral("settings.owner");
  static inline const QString cacheKey = QStringLiteral("settings.cache");
  static inline const QString pendingKey = QStringLiteral("settings.pending");
  // JSON list of the entries changed before the settings were known, oldest first:
  // {"column", "key", "value"} with the value in row form (null removes a formality; true
  // and false add and remove a language).
  static inline const QString heldKey = QStringLiteral("settings.held");

  using RetryDelays = SettingsLoadRetry;

  explicit AccountSettingsNotifier(RetryDelays retry = {});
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

  QCoro::Task<std::optional<AccountSettingsState>> loadFromServer(Ref ref, bool quiet = false);
  QCoro::Task<void> refreshFromServer(Ref ref);
  // `edits` are entries of map columns, held while the settings are not known; once they
  // are, the setters send whole columns in `patch` instead.
  QCoro::Task<void> change(Json patch, Json edits = Json::array());
  AccountSettings currentSettings() const;
  // Tries the load again while the settings are not known and no load is under way.
  QCoro::Task<void> retryLoad();
  void scheduleRetry();
  void watchNetwork(std::shared_ptr<NetworkWatch> watch);

  // Patches made, and columns confirmed, while a load of the row was under way: the loaded
  // row may predate them, and those already confirmed are no longer pending, so they are
  // laid over it as well.
  int loadsUnderWay_ = 0;
  std::uint64_t changeCount_ = 0;
  std::vector<std::pair<std::uint64_t, Json>> recentChanges_;
  std::optional<QString> builtFor_;
  // Whether the account's settings are known on this device: cached or loaded.
  bool known_ = false;
  // A load of settings not known yet is under way; a newer build makes older ones stale.
  bool loading_ = false;
  std::uint64_t loadGeneration_ = 0;
  // How many loads laid held entries over the account's row.
  std::uint64_t heldFolds_ = 0;
  RetryDelays retry_;
  std::chrono::milliseconds nextDelay_;
  std::unique_ptr<QTimer> retryTimer_;
  std::shared_ptr<NetworkWatch> network_;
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
