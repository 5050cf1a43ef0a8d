#include "support/keychain_items.h"

#include <keyring/private_session_bus.h>
#include <secure_storage/keychain_secure_store.h>

#include <QtTest>

#include <dlfcn.h>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

// A session bus with no keychain on it: what the store says is the keychain's absence, not a
// refusal, so that the program can tell the user the session will not be kept.
class KeychainWithoutSecretServiceTest : public QObject {
  Q_OBJECT

 public:
  KeychainWithoutSecretServiceTest(QString skip, QString failure)
      : skip_(std::move(skip)), failure_(std::move(failure)) {}

 private:
  QString skip_;
  QString failure_;

 private slots:
  void init() {
    if (!skip_.isEmpty())
      QSKIP(qPrintable(skip_));
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_));
  }

  // Nor is the keychain library's client for the Secret Service loaded to find that out: with
  // no wallet on the bus either, the library has nothing to find.
  void cleanupTestCase() {
    QCOMPARE(::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
  }

  void everyOperationSaysNoKeychainIsThere_data() {
    addStoreOperationRows(QStringLiteral("secret"));
  }
  void everyOperationSaysNoKeychainIsThere() {
    QFETCH(StoreOperation, operation);
    KeychainSecureStore store(kKeychainTestService, QStringLiteral("tavisor.test"));
    try {
      tavisor::waitFor(operation(store), 20s);
      QFAIL("an operation without a keychain succeeded");
    } catch (const SecureStorageException& error) {
      QCOMPARE(error.code(), QStringLiteral("NoBackendAvailable"));
    }
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::PrivateSessionBus bus(testing::PrivateSessionBus::Secrets::none);
  // Before anything here speaks to a session bus: the keychain library connects once.
  const auto [skip, failure] = bus.startForThisProcess();
  KeychainWithoutSecretServiceTest test(skip, failure);
  return QTest::qExec(&test, argc, argv);
}

#include "keychain_without_secret_service_test.moc"
