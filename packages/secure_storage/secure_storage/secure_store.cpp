/*
 * Builds the store's exception and a store in memory whose operations check for a set failure
 * before touching the value.
 */
#include "secure_storage/secure_store.h"

namespace tavisor {

// The base is initialised first, so an empty message copies the code before it is moved away.
SecureStorageException::SecureStorageException(QString code, QString message)
    : Exception(message.isEmpty() ? code : message), code_(std::move(code)) {}

SecureStore::~SecureStore() = default;

InMemorySecureStore::InMemorySecureStore(std::optional<QString> value) : value_(std::move(value)) {}

void InMemorySecureStore::failIfAsked() const {
  // Thrown inside the calling coroutine, so it surfaces when the task is awaited.
  if (failure_)
    throw SecureStorageException(*failure_);
}

QCoro::Task<std::optional<QString>> InMemorySecureStore::read() {
  failIfAsked();
  // A copy: QCoro moves out of whatever lvalue co_return names.
  std::optional<QString> value = value_;
  co_return value;
}

QCoro::Task<void> InMemorySecureStore::write(QString value) {
  failIfAsked();
  value_ = std::move(value);
  co_return;
}

QCoro::Task<void> InMemorySecureStore::remove() {
  failIfAsked();
  // Resetting an empty optional is harmless, so removal can be repeated.
  value_.reset();
  co_return;
}

}  // namespace tavisor
