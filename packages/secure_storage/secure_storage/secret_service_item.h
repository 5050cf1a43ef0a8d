#pragma once

#include <qcoro/qcorotask.h>
#include <QString>

#include <optional>

namespace tavisor::secret_service {

// One item of the Secret Service (org.freedesktop.secrets on the session bus), named by a
// service and a key, spoken to over the bus with QtDBus alone. It is the item the keychain
// library keeps for the same service and key: the same attributes ("user" the key, "server"
// the service, "type" "plaintext") and schema, so that an item either wrote the other reads.
// A locked item or collection is unlocked through the keychain's own prompt.
//
// Failures are SecureStorageExceptions: "NoBackendAvailable" when nothing owns the Secret
// Service's name or can be started under it, "AccessDeniedByUser" when the user dismisses
// the keychain's prompt, "AccessDenied" when what was asked for stays locked, "OtherError"
// for any other answer. Nothing here waits for ever on its own account, nor gives up: the
// caller bounds the wait. The text never appears in a message.
QCoro::Task<std::optional<QString>> readItem(QString service, QString key);
// Creates the item in the default collection, or replaces it, as text.
QCoro::Task<void> writeItem(QString service, QString key, QString text);
// Deletes every item of that service and key; none is fine.
QCoro::Task<void> removeItem(QString service, QString key);

}  // namespace tavisor::secret_service
