#include "features/state/account/settings_store.h"

#include "core/backend/backend_provider.h"
#include "core/backend/backend_refusal.h"
#include "core/logging.h"
#include "core/network/network_watch.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"

#include <async/unawaited.h>
#include <preferences/preferences.h>

#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>

#include <algorithm>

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

const char* const kLanguagesColumn = "languages";

// The entries changed before the settings were known; anything but a JSON list of objects
// reads as none held.
Json readHeld(const Preferences& preferences) {
  const auto text = preferences.getString(AccountSettingsNotifier::heldKey);
  if (!text)
    return Json::array();
  const Json parsed = Json::parse(text->toStdString(), nullptr, false);
  Json held = Json::array();
  if (parsed.is_array()) {
    for (const Json& edit : parsed) {
      if (edit.is_object() && edit.value("column", Json()).is_string() &&
          edit.value("key", Json()).is_string() && edit.contains("value"))
        held.push_back(edit);
    }
  }
  return held;
}

Json edit(const char* column, const QString& key, Json value) {
  return Json{{"column", column}, {"key", key.toStdString()}, {"value", std::move(value)}};
}

// The columns of `row` that the held entries change, each whole, with the entries laid
// over it in order: a language added at the end (at most three kept) or removed, a
// formality or tone set or removed. A target that is no longer among the languages is
// cleared, as choosing the languages does.
Json folded(const Json& row, const Json& held) {
  Json patch = Json::object();
  for (const Json& each : held) {
    const std::string column = each["column"].get<std::string>();
    const Json& key = each["key"];
    const Json& value = each["value"];
    if (column == kLanguagesColumn) {
      Json list = patch.contains(column) ? patch[column] : row.value(column, Json::array());
      if (!list.is_array())
        list = Json::array();
      const bool present = std::find(list.begin(), list.end(), key) != list.end();
      if (value == Json(true) && !present)
        list.push_back(key);
      else if (value == Json(false))
        list.erase(std::remove(list.begin(), list.end(), key), list.end());
      patch[column] = std::move(list);
    } else if (column == "formality" || column == "app_tones") {
      Json map = patch.contains(column) ? patch[column] : row.value(column, Json::object());
      if (!map.is_object())
        map = Json::object();
      if (value.is_null())
        map.erase(key.get<std::string>());
      else
        map[key.get<std::string>()] = value;
      patch[column] = std::move(map);
    }
  }
  if (patch.contains(kLanguagesColumn)) {
    Json& list = patch[kLanguagesColumn];
    while (list.size() > static_cast<std::size_t>(Languages::kMaxLanguages))
      list.erase(list.end() - 1);
    const Json target = row.value("default_target_language", Json());
    if (target.is_string() && std::find(list.begin(), list.end(), target) == list.end())
      patch["default_target_language"] = nullptr;
  }
  return patch;
}

// What this device shows while the account's settings are not known: the defaults with
// its pending and held changes over them.
AccountSettings shownWhileUnknown(const Preferences& preferences) {
  const Json row = overlaid(AccountSettings().toRow(), readPending(preferences));
  try {
    return AccountSettings::fromRow(overlaid(row, folded(row, readHeld(preferences))));
  } catch (const std::exception&) {
    return AccountSettings();
  }
}

bool somethingWaits(const Preferences& preferences) {
  return !readPending(preferences).empty() || !readHeld(preferences).empty();
}

}  // namespace

AccountSettingsNotifier::AccountSettingsNotifier(RetryDelays retry)
    : retry_(retry),
      nextDelay_(retry.first),
      retryTimer_(std::make_unique<QTimer>()),
      alive_(std::make_shared<bool>(true)) {
  retryTimer_->setSingleShot(true);
  QObject::connect(retryTimer_.get(), &QTimer::timeout, retryTimer_.get(),
                   [this] { unawaited(retryLoad(), kTag); });
}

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
  known_ = false;
  loading_ = false;
  ++loadGeneration_;
  retryTimer_->stop();
  nextDelay_ = retry_.first;
  watchNetwork(ref.read(networkWatchProvider));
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
    const std::uint64_t generation = loadGeneration_;
    const std::uint64_t foldsBefore = heldFolds_;
    loading_ = true;
    const std::optional<AccountSettingsState> loaded = co_await loadFromServer(ref);
    if (!ref.mounted() || generation != loadGeneration_)
      co_return AccountSettingsState();  // thrown away meanwhile: the store may be gone too
    loading_ = false;
    if (loaded) {
      known_ = true;
      // Entries held from before, or from while it loaded, were laid over the account's
      // row: they go out now.
      if (heldFolds_ != foldsBefore) {
        const std::shared_ptr<bool> alive = alive_;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [this, alive, ref] {
              if (*alive && ref.mounted())
                unawaited(flush(), kTag);
            },
            Qt::QueuedConnection);
      }
      co_return *loaded;
    }
    scheduleRetry();
    co_return AccountSettingsState(somethingWaits(*preferences), shownWhileUnknown(*preferences));
  }

  // The cache is shown at once; the row is loaded right after.
  known_ = true;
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

QCoro::Task<std::optional<AccountSettingsState>> AccountSettingsNotifier::loadFromServer(
    Ref ref, bool quiet) {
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
    // Tries after the first failure say so only in the debug log.
    const QString line = QStringLiteral("could not load settings: ") + typeNameOf(error);
    if (quiet)
      logDebug(kTag, line);
    else
      logWarn(kTag, line);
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
  // reverted by it; so are the entries held while the settings were not known.
  Json pending = readPending(*preferences);
  const Json held = readHeld(*preferences);
  AccountSettings settings;
  try {
    const Json row = overlaid(overlaid(fetched->toRow(), pending), window);
    const Json columns = folded(row, held);
    settings = AccountSettings::fromRow(overlaid(row, columns));
    pending = overlaid(std::move(pending), columns);
  } catch (const std::exception& error) {
    logWarn(kTag, QStringLiteral("could not load settings: ") + typeNameOf(error));
    co_return std::nullopt;
  }
  if (!held.empty()) {
    ++heldFolds_;
    unawaited(preferences->setString(pendingKey, textOf(pending)), kTag);
    unawaited(preferences->remove(heldKey), kTag);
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

QCoro::Task<void> AccountSettingsNotifier::retryLoad() {
  if (known_ || loading_)
    co_return;
  const Ref handle = ref();
  if (!handle.mounted() || !signedInUser(handle.read(currentUserProvider)) ||
      !handle.read(backendProvider))
    co_return;
  retryTimer_->stop();
  loading_ = true;
  const std::uint64_t generation = loadGeneration_;
  const std::shared_ptr<bool> alive = alive_;
  const std::optional<AccountSettingsState> loaded = co_await loadFromServer(handle, true);
  if (!*alive || !handle.mounted() || generation != loadGeneration_)
    co_return;
  loading_ = false;
  if (!loaded) {
    scheduleRetry();
    co_return;
  }
  known_ = true;
  nextDelay_ = retry_.first;
  setState(AsyncValue<AccountSettingsState>::data(*loaded));
  co_await flush();
}

void AccountSettingsNotifier::scheduleRetry() {
  retryTimer_->start(nextDelay_);
  nextDelay_ = std::min(nextDelay_ * 2, retry_.most);
}

void AccountSettingsNotifier::watchNetwork(std::shared_ptr<NetworkWatch> watch) {
  if (watch == network_)
    return;
  if (network_)
    QObject::disconnect(network_.get(), nullptr, retryTimer_.get(), nullptr);
  network_ = std::move(watch);
  if (!network_)
    return;
  // A new network is a fresh start: the back-off begins again.
  QObject::connect(network_.get(), &NetworkWatch::changed, retryTimer_.get(), [this] {
    nextDelay_ = retry_.first;
    unawaited(retryLoad(), kTag);
  });
}

QCoro::Task<void> AccountSettingsNotifier::change(Json patch, Json edits) {
  const Ref handle = ref();
  Preferences* preferences = handle.read(preferencesProvider);
  const std::shared_ptr<bool> alive = alive_;
  // State, cache and patch change together, before anything is awaited, so that changes
  // made in quick succession each build on the one before. Settings not known yet are not
  // cached: a cache stands for the account's settings.
  std::optional<QCoro::Task<bool>> cacheWrite;
  std::optional<QCoro::Task<bool>> heldWrite;
  std::optional<QCoro::Task<bool>> pendingWrite;
  if (!patch.empty())
    pendingWrite =
        preferences->setString(pendingKey, textOf(overlaid(readPending(*preferences), patch)));
  AccountSettings next;
  if (!known_) {
    if (!edits.empty()) {
      Json held = readHeld(*preferences);
      for (Json& each : edits)
        held.push_back(std::move(each));
      heldWrite = preferences->setString(heldKey, textOf(held));
    }
    next = shownWhileUnknown(*preferences);
  } else {
    next = AccountSettings::fromRow(overlaid(currentSettings().toRow(), patch));
    cacheWrite = preferences->setString(cacheKey, next.encode());
  }
  ++changeCount_;
  if (loadsUnderWay_ > 0)
    recentChanges_.emplace_back(changeCount_, patch);
  setState(AsyncValue<AccountSettingsState>::data(AccountSettingsState(true, next)));
  if (cacheWrite)
    co_await std::move(*cacheWrite);
  if (heldWrite)
    co_await std::move(*heldWrite);
  if (pendingWrite)
    co_await std::move(*pendingWrite);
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
  // Settings not known yet: a flush, such as the window's focus, is a good time to try.
  if (!known_)
    unawaited(retryLoad(), kTag);
  const Json sent = readPending(*preferences);
  if (sent.empty()) {
    // Entries held for settings not known yet still wait.
    if (before.hasValue() && before.value().pendingSync() && readHeld(*preferences).empty()) {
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
  bool refused = false;
  try {
    co_await backend->updateAccountSettings(sent);
  } catch (const SettingsNotSavedException&) {
    refused = true;
  } catch (const std::exception& error) {
    // Sent again it would be refused again, for ever: it is dropped, and said.
    refused = refusedForGood(std::current_exception());
    if (!refused) {
      logWarn(kTag, QStringLiteral("settings not synced yet: ") + typeNameOf(error));
      co_return;
    }
  }
  if (!*alive || !handle.mounted())
    co_return;
  if (refused)
    logWarn(kTag, QStringLiteral("settings change refused; dropped"));
  // Only what is still as it was sent is confirmed; a newer value waits for the next flush.
  Json left = readPending(*preferences);
  Json confirmed = Json::object();
  for (const auto& [key, value] : sent.items()) {
    if (const auto found = left.find(key); found != left.end() && found->dump() == value.dump()) {
      left.erase(found);
      if (!refused)
        confirmed[key] = value;
    }
  }
  // A load under way may have read the row before this update landed, and its answer no
  // longer finds these values pending: they are laid over it as a change made meanwhile is.
  if (loadsUnderWay_ > 0 && !confirmed.empty())
    recentChanges_.emplace_back(++changeCount_, std::move(confirmed));
  auto write = left.empty() ? preferences->remove(pendingKey)
                            : preferences->setString(pendingKey, textOf(left));
  const AsyncValue<AccountSettingsState> now = state();
  if (now.hasValue()) {
    setState(AsyncValue<AccountSettingsState>::data(AccountSettingsState(
        !left.empty() || !readHeld(*preferences).empty(), now.value().settings(), refused)));
  }
  co_await std::move(write);
}

QCoro::Task<void> AccountSettingsNotifier::forgetLocal() {
  Preferences* preferences = ref().read(preferencesProvider);
  // Both keys go in this turn, before anything else can write them.
  auto forgetCache = preferences->remove(cacheKey);
  auto forgetPending = preferences->remove(pendingKey);
  auto forgetHeld = preferences->remove(heldKey);
  co_await std::move(forgetCache);
  co_await std::move(forgetPending);
  co_await std::move(forgetHeld);
}

QCoro::Task<void> AccountSettingsNotifier::setLanguages(QStringList languages) {
  const AccountSettings current = currentSettings();
  Json patch = Json::object();
  Json edits = Json::array();
  if (known_) {
    patch[kLanguagesColumn] = current.withLanguages(languages).toRow()[kLanguagesColumn];
  } else {
    for (const QString& code : current.languages()) {
      if (!languages.contains(code))
        edits.push_back(edit(kLanguagesColumn, code, false));
    }
    for (const QString& code : languages) {
      if (!current.languages().contains(code))
        edits.push_back(edit(kLanguagesColumn, code, true));
    }
  }
  if (const auto& target = current.defaultTargetLanguage(); target && !languages.contains(*target))
    patch["default_target_language"] = nullptr;
  return change(std::move(patch), std::move(edits));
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
  if (!known_) {
    const Json value = formality == Formality::byDefault
                           ? Json()
                           : AccountSettings()
                                 .withFormality({{code, formality}})
                                 .toRow()["formality"][code.toStdString()];
    return change(Json::object(), Json::array({edit("formality", code, value)}));
  }
  AccountSettings::FormalityMap map = current.formality();
  if (formality == Formality::byDefault)
    map.remove(code);
  else
    map.insert(code, formality);
  return change(Json{{"formality", current.withFormality(map).toRow()["formality"]}});
}

QCoro::Task<void> AccountSettingsNotifier::setTone(AppCategory category, Tone tone) {
  const AccountSettings current = currentSettings();
  if (!known_) {
    const Json entry = AccountSettings().withAppTones({{category, tone}}).toRow()["app_tones"];
    return change(Json::object(),
                  Json::array({edit("app_tones", QString::fromStdString(entry.begin().key()),
                                    entry.begin().value())}));
  }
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
