#include "features/state/auth/secure_session_storage.h"

#include "core/logging.h"

#include <async/unawaited.h>
#include <secure_storage/keychain_secure_store.h>

#include <QCryptographicHash>

#include <nlohmann/json.hpp>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("auth");

// Gives whether `error` was absorbed: no keychain is there, which the first time is said.
template <typename State>
bool absorbMissingKeychain(State& state, const SecureStorageException& error) {
  if (!SecureSessionStorage::meansNoKeychain(error.code()))
    return false;
  if (!state.toldNotKept) {
    state.toldNotKept = true;
    logWarn(kTag, QStringLiteral("no keychain answers (%1): the session will not be kept "
                                 "after quitting")
                      .arg(error.code()));
  }
  return true;
}

// The e-mail of the session's user, as the backend's session JSON carries it.
std::optional<QString> emailOf(const QString& session) {
  const nlohmann::json json = nlohmann::json::parse(session.toStdString(), nullptr, false);
  if (!json.is_object())
    return std::nullopt;
  const auto user = json.find("user");
  if (user == json.end() || !user->is_object())
    return std::nullopt;
  const auto email = user->find("email");
  if (email == user->end() || !email->is_string() || email->get<std::string>().empty())
    return std::nullopt;
  return QString::fromStdString(email->get<std::string>());
}

QString fingerprintOf(const QString& session) {
  return QString::fromLatin1(
      QCryptographicHash::hash(session.toUtf8(), QCryptographicHash::Sha256).toHex());
}

}  // namespace

std::unique_ptr<SecureStore> makeSessionKeychainStore() {
  return std::make_unique<KeychainSecureStore>(kSessionKeychainService, kSessionKeychainKey);
}

SecureSessionStorage::SecureSessionStorage(SecureStore* store, Preferences* preferences)
    : state_(std::make_shared<State>()) {
  state_->store = store;
  state_->preferences = preferences;
}

bool SecureSessionStorage::meansNoKeychain(const QString& code) {
  // The keychain store tells the Secret Service's absence (no session bus, or no service on
  // it) apart from a refusal, which is a failure to pass on, never "not kept".
  return code == QLatin1String("NoBackendAvailable") || code == QLatin1String("NotImplemented");
}

QCoro::Task<bool> SecureSessionStorage::contains() {
  const std::shared_ptr<State> state = state_;
  state->justRead.reset();
  std::optional<QString> value = co_await read();
  const bool present = value.has_value();
  state->justRead = std::move(value);
  co_return present;
}

QCoro::Task<std::optional<QString>> SecureSessionStorage::read() {
  const std::shared_ptr<State> state = state_;
  if (state->justRead) {
    std::optional<QString> value = std::move(*state->justRead);
    state->justRead.reset();
    co_return value;
  }
  std::optional<QString> value;
  try {
    value = co_await state->store->read();
  } catch (const SecureStorageException& error) {
    if (!absorbMissingKeychain(*state, error))
      throw;
  }
  const std::optional<QString> removed =
      state->preferences ? state->preferences->getString(removedKey) : std::nullopt;
  if (value && removed && fingerprintOf(*value) == *removed) {
    // Signed out already: the keychain only kept what it was asked to delete.
    logWarn(kTag, QStringLiteral("the stored session was signed out; it is not used"));
    state->held = value;
    try {
      co_await removeFrom(state);
    } catch (const std::exception&) {
    }
    co_return std::nullopt;
  }
  state->held = value;
  keepAccountOf(*state, value);
  co_return value;
}

void SecureSessionStorage::keepAccountOf(State& state, const std::optional<QString>& session) {
  Preferences* preferences = state.preferences;
  if (!preferences)
    return;
  const std::optional<QString> email = session ? emailOf(*session) : std::nullopt;
  if (preferences->getString(keptAccountKey) == email)
    return;
  // Not waited for: a write that fails only costs the next start its signed-in first frame.
  if (email)
    unawaited(preferences->setString(keptAccountKey, *email), kTag);
  else
    unawaited(preferences->remove(keptAccountKey), kTag);
}

QCoro::Task<void> SecureSessionStorage::write(QString value) {
  const std::shared_ptr<State> state = state_;
  state->justRead.reset();
  bool kept = true;
  try {
    co_await state->store->write(value);
  } catch (const SecureStorageException& error) {
    if (!absorbMissingKeychain(*state, error))
      throw;
    kept = false;
  }
  state->held = value;
  // Only a session the next start will find names its account there.
  keepAccountOf(*state, kept ? std::optional<QString>(value) : std::nullopt);
  if (state->preferences && state->preferences->containsKey(removedKey))
    co_await state->preferences->remove(removedKey);
}

QCoro::Task<void> SecureSessionStorage::remove() {
  state_->justRead.reset();
  return removeFrom(state_);
}

QCoro::Task<void> SecureSessionStorage::removeFrom(std::shared_ptr<State> state) {
  std::optional<SecureStorageException> refused;
  try {
    co_await state->store->remove();
  } catch (const SecureStorageException& error) {
    if (!absorbMissingKeychain(*state, error))
      refused = error;
  }
  Preferences* preferences = state->preferences;
  if (refused) {
    // What sign-out could not delete is never taken up again.
    if (preferences && state->held)
      co_await preferences->setString(removedKey, fingerprintOf(*state->held));
    throw *refused;
  }
  state->held.reset();
  if (preferences && preferences->containsKey(removedKey))
    co_await preferences->remove(removedKey);
  keepAccountOf(*state, std::nullopt);
}

}  // namespace tavisor
