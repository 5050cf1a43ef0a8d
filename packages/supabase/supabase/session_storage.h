#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace tavisor {

// Where the client keeps its session: one item holding the session's JSON text. The
// application hands in a Keychain-backed one; failures of write and remove are logged by
// the client and otherwise ignored.
class SessionStorage {
 public:
  virtual ~SessionStorage();

  virtual QCoro::Task<bool> contains();
  virtual QCoro::Task<std::optional<QString>> read() = 0;
  virtual QCoro::Task<void> write(QString value) = 0;
  virtual QCoro::Task<void> remove() = 0;
};

// Keeps the item in memory: the client's default, and a seam for tests.
class MemorySessionStorage : public SessionStorage {
 public:
  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<void> write(QString value) override;
  QCoro::Task<void> remove() override;

  const std::optional<QString>& value() const { return value_; }
  void setValue(std::optional<QString> value) { value_ = std::move(value); }

 private:
  std::optional<QString> value_;
};

}  // namespace tavisor
