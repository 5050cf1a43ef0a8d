#pragma once

#include <async/failure.h>

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace tavisor {

// A secret store failed. `code` names the cause: the keychain's own error name
// ("NoBackendAvailable", "AccessDeniedByUser", "AccessDenied", "CouldNotDeleteEntry",
// "NotImplemented", "OtherError") or "Timeout" when the keychain did not answer in time.
// The message never holds the secret.
class SecureStorageException : public Exception {
 public:
  explicit SecureStorageException(QString code, QString message = {});
  QString typeName() const override { return QStringLiteral("SecureStorageException"); }
  const QString& code() const { return code_; }

 private:
  QString code_;
};

// One secret item: read, written and deleted as a whole.
class SecureStore {
 public:
  virtual ~SecureStore();

  // The item's text, or none when there is no item.
  virtual QCoro::Task<std::optional<QString>> read() = 0;
  // Stores the text, replacing any earlier one.
  virtual QCoro::Task<void> write(QString value) = 0;
  // Deletes the item; deleting a missing item succeeds.
  virtual QCoro::Task<void> remove() = 0;
};

// A store in memory, for tests: starts with `value`, and while a failure code is set every
// operation fails with a SecureStorageException of that code and changes nothing.
class InMemorySecureStore : public SecureStore {
 public:
  explicit InMemorySecureStore(std::optional<QString> value = std::nullopt);

  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<void> write(QString value) override;
  QCoro::Task<void> remove() override;

  const std::optional<QString>& value() const { return value_; }
  void setFailure(std::optional<QString> code) { failure_ = std::move(code); }

 private:
  void failIfAsked() const;

  std::optional<QString> value_;
  std::optional<QString> failure_;
};

}  // namespace tavisor
