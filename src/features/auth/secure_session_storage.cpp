#include "features/auth/secure_session_storage.h"

#include <secure_storage/keychain_secure_store.h>

namespace tavisor {

std::unique_ptr<SecureStore> makeSessionKeychainStore() {
  return std::make_unique<KeychainSecureStore>(kSessionKeychainService, kSessionKeychainKey);
}

SecureSessionStorage::SecureSessionStorage(SecureStore* store) : store_(store) {}

QCoro::Task<bool> SecureSessionStorage::contains() {
  SecureStore* store = store_;
  const std::optional<QString> value = co_await store->read();
  co_return value.has_value();
}

QCoro::Task<std::optional<QString>> SecureSessionStorage::read() {
  return store_->read();
}

QCoro::Task<void> SecureSessionStorage::write(QString value) {
  return store_->write(std::move(value));
}

QCoro::Task<void> SecureSessionStorage::remove() {
  return store_->remove();
}

}  // namespace tavisor
