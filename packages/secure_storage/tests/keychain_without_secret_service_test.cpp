#include <async/wait.h>
#include <keyring/private_session_bus.h>
#include <secure_storage/keychain_secure_store.h>

#include <QtTest>

#include <dlfcn.h>

#include <functional>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

using Operation = std::function<QCoro::Task<void>(KeychainSecureStore&)>;

QCoro::Task<void> reading(KeychainSecureStore& store) {
  co_await store.read();
}

}  // namespace

Q_DECLARE_METATYPE(Operation)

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
    QTest::addColumn<Operation>("operation");
    QTest::newRow("read") << Operation(reading);
    QTest::newRow("write") << Operation(
        [](KeychainSecureStore& store) { return store.write(QStringLiteral("secret")); });
    QTest::newRow("remove") << Operation([](KeychainSecureStore& store) { return store.remove(); });
  }
  void everyOperationSaysNoKeychainIsThere() {
    QFETCH(Operation, operation);
    KeychainSecureStore store(QStringLiteral("tavisor-test"), QStringLiteral("tavisor.test"));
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
