#pragma once

// What the tests of the keychain store on a session bus of their own share: the service
// their items are kept under, a key no other run has used, an operation run to its end, and
// the store's three operations as rows of a table.

#include <async/wait.h>
#include <secure_storage/keychain_secure_store.h>

#include <QString>
#include <QUuid>
#include <QtTest>

#include <chrono>
#include <functional>

namespace tavisor::testing {

inline const QString kKeychainTestService = QStringLiteral("tavisor-test");

inline QString uniqueKeychainKey() {
  return QStringLiteral("tavisor.test.") + QUuid::createUuid().toString(QUuid::Id128);
}

template <typename T>
T finished(QCoro::Task<T> task) {
  return tavisor::waitFor(std::move(task), std::chrono::seconds(10));
}

using StoreOperation = std::function<QCoro::Task<void>(KeychainSecureStore&)>;

inline QCoro::Task<void> readingOf(KeychainSecureStore& store) {
  co_await store.read();
}

// The rows "read", "write" (of `text`) and "remove", in the column "operation".
inline void addStoreOperationRows(const QString& text) {
  QTest::addColumn<StoreOperation>("operation");
  QTest::newRow("read") << StoreOperation(readingOf);
  QTest::newRow("write") << StoreOperation(
      [text](KeychainSecureStore& store) { return store.write(text); });
  QTest::newRow("remove") << StoreOperation(
      [](KeychainSecureStore& store) { return store.remove(); });
}

}  // namespace tavisor::testing

Q_DECLARE_METATYPE(tavisor::testing::StoreOperation)
