#include "features/settings/settings_store.h"

#include "core/backend/backend_provider.h"
#include "core/logging.h"
#include "core/preferences_provider.h"
#include "features/auth/auth_providers.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>

#include <QCoreApplication>
#include <QMetaObject>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

const QString kTag = QStringLiteral("settings");

// The pending patch; anything but a JSON object reads as nothing pending.
Json readPending(const Preferences& preferences) {
  const auto text = preferences.getString(AccountSettingsNotifier::pendingKey);
  if (!text)
    return Json::object();
  const Json parsed = Json::parse(text->toStdString(), nullptr, false);
  return parsed.is_object() ? parsed : Json::object();
}

// `base` with every entry of `patch` in place of its key.
Json overlaid(Json base, const Json& patch) {
  for (const auto& [key, value] : patch.items())
    base[key] = value;
  return base;
}

QString textOf(const Json& json) {
  return QString::fromStdString(json.dump());
}

}  // namespace

AccountSettingsNotifier::AccountSettingsNotifier() : alive_(std::make_shared<bool>(true)) {}

AccountSettingsNotifier::~AccountSettingsNotifier() {
  *alive_ = false;
}

AccountSettings AccountSettingsNotifier::currentSettings() const {
  const AsyncValue<AccountSettingsState> current = state();
  return current.hasValue() ? current.value().settings() : AccountSettings();
}

QCoro::Task<AccountSettingsState> AccountSettingsNotifier::build(Ref ref) {
  Preferences* preferences = ref.watch(preferencesProvider);
  const std::optional<AuthUser> user = signedInUser(ref.watch(currentUserProvider));
  const std::optional<QString> userId = user ? std::optional<QString>(user->id) : std::nullopt;
  if (userId != builtFor_) {
    // Whatever was shown belonged to someone else: nothing of it stays visible while this
    // user's settings load.
    builtFor_ = userId;
    setState(AsyncValue<AccountSettingsState>::loading());
  }
  if (!user)
    co_return AccountSettingsState();

  if (preferences->getString(ownerKey) != user->id) {
    // Both start before either is awaited: nothing can slip in between.
    auto forget = forgetLocal();
    auto own = preferences->setString(ownerKey, user->id);
    co_await std::move(forget);
    co_await std::move(own);
    if (!ref.mounted())
      co_return AccountSettingsState();
  }

  const std::optional<AccountSettings> cached =
      AccountSettings::decode(preferences->getString(cacheKey));
  if (!cached) {
    const std::optional<AccountSettingsState> loaded = co_await loadFromServer(ref);
    if (!ref.mounted())
      co_return AccountSettingsState();  // thrown away meanwhile: the store may be gone too
    if (loaded)
      co_return *loaded;
    co_return AccountSettingsState(!readPending(*preferences).empty(), AccountSettings());
  }

  // The cache is shown at once; the row is loaded right after.
  const std::shared_ptr<bool> alive = alive_;
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [this, alive, ref] {
        if (*alive && ref.mounted())
          unawaited(refreshFromServer(ref), kTag);
      },
      Qt::QueuedConnection);
  co_return AccountSettingsState(!readPending(*preferences).empty(), *cached);
}

QCoro::Task<std::optional<AccountSettingsState>> AccountSettingsNotifier::loadFromServer(Ref ref) {
  const std::shared_ptr<TavisorBackend> backend = ref.read(backendProvider);
  if (!backend)
    co_return std::nullopt;
  Preferences* preferences = ref.read(preferencesProvider);
  const std::shared_ptr<bool> alive = alive_;
  const std::uint64_t since = changeCount_;
  ++loadsUnderWay_;
  std::optional<AccountSettings> fetched;
  try {
    fetched = co_await backend->fetchAccountSettings();
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("could not load settings: ") + typeNameOf(error));
  }
  if (!*alive)
    co_return std::nullopt;
  Json window = Json::object();
  for (const auto& [count, patch] : recentChanges_) {
    if (count > since)
      window = overlaid(std::move(window), patch);
  }
  if (--loadsUnderWay_ == 0)
    recentChanges_.clear();
  // A newer build (another user's, perhaps) owns the cache now.
  if (!fetched || !ref.mounted())
    co_return std::nullopt;

  // Read again now: a change made while the row was on its way is laid over it, never
  // reverted by it.
  const Json pending = readPending(*preferences);
  AccountSettings settings;
  try {
    settings = AccountSettings::fromRow(overlaid(overlaid(fetched->toRow(), pending), window));
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("could not load settings: ") + typeNameOf(error));
    co_return std::nullopt;
  }
  unawaited(preferences->setString(cacheKey, settings.encode()), kTag);
  co_return AccountSettingsState(!pending.empty(), settings);
}

QCoro::Task<void> AccountSettingsNotifier::refreshFromServer(Ref ref) {
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<AccountSettingsState> loaded = co_await loadFromServer(ref);
  if (!*alive || !ref.mounted())
    co_return;
  if (loaded && state().hasValue())
    setState(AsyncValue<AccountSettingsState>::data(*loaded));
  co_await flush();
}

QCoro::Task<void> AccountSettingsNotifier::change(Json patch) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<bool> alive = alive_;
  // State, cache and patch change together, before anything is awaited, so that changes
  // made in quick succession each build on the one before.
  const AccountSettings next = AccountSettings::fromRow(overlaid(currentSettings().toRow(), patch));
  auto cacheWrite = preferences->setString(cacheKey, next.encode());
  auto pendingWrite =
      preferences->setString(pendingKey, textOf(overlaid(readPending(*preferences), patch)));
  ++changeCount_;
  if (loadsUnderWay_ > 0)
    recentChanges_.emplace_back(changeCount_, patch);
  setState(AsyncValue<AccountSettingsState>::data(AccountSettingsState(true, next)));
  co_await std::move(cacheWrite);
  co_await std::move(pendingWrite);
  if (!*alive || !handle.mounted())
    co_return;
  co_await flush();
}

QCoro::Task<void> AccountSettingsNotifier::flush() {
  // Reading the state first brings the owner up to date with the signed-in user.
  const AsyncValue<AccountSettingsState> before = state();
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<bool> alive = alive_;
  const Json sent = readPending(*preferences);
  if (sent.empty()) {
    if (before.hasValue() && before.value().pendingSync()) {
      setState(AsyncValue<AccountSettingsState>::data(
          AccountSettingsState(false, before.value().settings())));
    }
    co_return;
  }
  const std::shared_ptr<TavisorBackend> backend = handle.read(backendProvider);
  const std::optional<AuthUser> user = signedInUser(handle.read(currentUserProvider));
  // The patch belongs to its owner only.
  if (!backend || !user || preferences->getString(ownerKey) != user->id)
    co_return;
  try {
    co_await backend->updateAccountSettings(sent);
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("settings not synced yet: ") + typeNameOf(error));
    co_return;
  }
  if (!*alive || !handle.mounted())
    co_return;
  // Only what is still as it was sent is confirmed; a newer value waits for the next flush.
  Json left = readPending(*preferences);
  for (const auto& [key, value] : sent.items()) {
    if (const auto found = left.find(key); found != left.end() && found->dump() == value.dump())
      left.erase(found);
  }
  auto write = left.empty() ? preferences->remove(pendingKey)
                            : preferences->setString(pendingKey, textOf(left));
  const AsyncValue<AccountSettingsState> now = state();
  if (now.hasValue()) {
    setState(AsyncValue<AccountSettingsState>::data(
        AccountSettingsState(!left.empty(), now.value().settings())));
  }
  co_await std::move(write);
}

QCoro::Task<void> AccountSettingsNotifier::forgetLocal() {
  Preferences* preferences = ref().read(preferencesProvider);
  // Both keys go in this turn, before anything else can write them.
  auto forgetCache = preferences->remove(cacheKey);
  auto forgetPending = preferences->remove(pendingKey);
  co_await std::move(forgetCache);
  co_await std::move(forgetPending);
}

QCoro::Task<void> AccountSettingsNotifier::setLanguages(QStringList languages) {
  const AccountSettings current = currentSettings();
  Json patch = Json::object();
  patch["languages"] = current.withLanguages(languages).toRow()["languages"];
  if (const auto& target = current.defaultTargetLanguage(); target && !languages.contains(*target))
    patch["default_target_language"] = nullptr;
  return change(std::move(patch));
}

QCoro::Task<void> AccountSettingsNotifier::setTargetLanguage(std::optional<QString> code) {
  Json patch = Json::object();
  patch["default_target_language"] = code ? Json(code->toStdString()) : Json(nullptr);
  return change(std::move(patch));
}

QCoro::Task<void> AccountSettingsNotifier::setCleanupStyle(CleanupStyle style) {
  return change(Json{{"cleanup_style", wireName(style).toStdString()}});
}

QCoro::Task<void> AccountSettingsNotifier::setQuality(CleanupQuality quality) {
  return change(Json{{"llm_quality", wireName(quality).toStdString()}});
}

QCoro::Task<void> AccountSettingsNotifier::setFormality(QString code, Formality formality) {
  const AccountSettings current = currentSettings();
  AccountSettings::FormalityMap map = current.formality();
  if (formality == Formality::byDefault)
    map.remove(code);
  else
    map.insert(code, formality);
  return change(Json{{"formality", current.withFormality(map).toRow()["formality"]}});
}

QCoro::Task<void> AccountSettingsNotifier::setTone(AppCategory category, Tone tone) {
  const AccountSettings current = currentSettings();
  AccountSettings::ToneMap map = current.appTones();
  map.insert(category, tone);
  return change(Json{{"app_tones", current.withAppTones(map).toRow()["app_tones"]}});
}

AccountSettings currentAccountSettings(Ref ref) {
  const AsyncValue<AccountSettingsState> state = ref.watch(accountSettingsProvider);
  return state.hasValue() ? state.value().settings() : AccountSettings();
}

QCoro::Task<QStringList> Languages::build(Ref ref) {
  if (!signedInUser(ref.watch(currentUserProvider)))
    co_return QStringList();
  co_return ref.watch(settingsProvider).languages();
}

QCoro::Task<void> Languages::add(QString code) {
  const QStringList current = co_await future();
  if (current.contains(code))
    co_return;
  if (current.size() >= kMaxLanguages) {
    throw LanguagesException(QStringLiteral("You can have up to 3 languages. Remove one first."));
  }
  co_await save(current + QStringList{code});
}

QCoro::Task<void> Languages::remove(QString code) {
  QStringList languages = co_await future();
  languages.removeAll(code);
  co_await save(languages);
}

QCoro::Task<void> Languages::save(QStringList languages) {
  const Ref handle = ref();
  if (!signedInUser(handle.read(currentUserProvider)))
    throw LanguagesException(QStringLiteral("Sign in to choose your languages."));
  co_await handle.notifier(accountSettingsProvider).setLanguages(languages);
  if (handle.mounted())
    setState(AsyncValue<QStringList>::data(languages));
}

}  // namespace tavisor
