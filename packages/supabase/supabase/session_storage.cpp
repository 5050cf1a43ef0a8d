#include "supabase/session_storage.h"

namespace tavisor {

SessionStorage::~SessionStorage() = default;

QCoro::Task<bool> SessionStorage::contains() {
  const auto value = co_await read();
  co_return value.has_value();
}

QCoro::Task<std::optional<QString>> MemorySessionStorage::read() {
  // QCoro moves from a non-const lvalue given to co_return: hand it a copy.
  std::optional<QString> copy = value_;
  co_return copy;
}

QCoro::Task<void> MemorySessionStorage::write(QString value) {
  value_ = std::move(value);
  co_return;
}

QCoro::Task<void> MemorySessionStorage::remove() {
  value_.reset();
  co_return;
}

}  // namespace tavisor
