#pragma once

#include "secure_storage/keychain_library_module.h"
#include "secure_storage/secure_store.h"

#include <async/completer.h>

#include <chrono>
#include <functional>

namespace tavisor {

// One item of the system keychain (the Secret Service on Linux, the Keychain on macOS),
// named by a service and a key. On Linux the store speaks to the Secret Service over the
// session bus itself (secret_service_item.h), keeping the item the keychain library keeps;
// the library itself takes the operation where it would keep the item elsewhere (in the
// wallet of KDE's desktops, or where nothing owns the Secret Service's name but a wallet is
// on the bus), and on other systems, loaded then from its module beside this code
// (keychain_library_module.h); a missing module fails such an operation with the code
// "NoBackendAvailable". Never falls back to a plain file: without a keychain
// every operation fails with a SecureStorageException with the code "NoBackendAvailable" (at
// once where no session bus can be reached to find one on; also where the bus has no keychain
// on it). A keychain that is there and refuses keeps its own code. An operation the keychain
// does not answer within `limit` fails with the code "Timeout" (its late answer is ignored).
class KeychainSecureStore : public SecureStore {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{30000};

  KeychainSecureStore(QString service, QString key,
                      std::chrono::milliseconds limit = kDefaultLimit);

  QCoro::Task<std::optional<QString>> read() override;
  QCoro::Task<void> write(QString value) override;
  QCoro::Task<void> remove() override;

  const QString& service() const { return service_; }
  const QString& key() const { return key_; }

  // "AccessDenied" for the library's AccessDenied, and so on.
  static QString errorName(keychain_library::Error error);

 private:
  QString service_;
  QString key_;
  std::chrono::milliseconds limit_;
};

namespace detail {

// Starts a job of the keychain library that calls the given function once when it ends;
// false when it could not be started.
using KeychainJobStart =
    std::function<bool(std::function<void(const keychain_library::Answer&)> answered)>;

// What a keychain-library job ended with: the item's text (empty unless it read one), none
// when the item does not exist, or a SecureStorageException; "Timeout" past `limit`, after
// which its answer is ignored, and "NoBackendAvailable" when it could not be started.
Future<std::optional<QString>> keychainOutcome(const KeychainJobStart& start,
                                               std::chrono::milliseconds limit);

// The module the library's jobs run in: by default the one beside the library or program
// that holds this code. Set before the first operation that needs it.
void setKeychainLibraryModulePath(const QString& path);

// One job of the keychain library, run in its module, which is loaded on the first.
Future<std::optional<QString>> keychainLibraryJob(keychain_library::Operation operation,
                                                  const QString& service, const QString& key,
                                                  const QString& text,
                                                  std::chrono::milliseconds limit);

}  // namespace detail

}  // namespace tavisor
