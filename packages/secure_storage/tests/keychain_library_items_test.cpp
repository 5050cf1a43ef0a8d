#include "support/keychain_items.h"

#include <keyring/private_session_bus.h>
#include <secure_storage/keychain_secure_store.h>

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

// Runs a keychain library job to its end: its error, and the text it read.
std::pair<QKeychain::Error, QString> finish(QKeychain::Job* job) {
  job->setAutoDelete(false);
  job->setInsecureFallback(false);
  QEventLoop loop;
  QObject::connect(job, &QKeychain::Job::finished, &loop, &QEventLoop::quit);
  QTimer::singleShot(10s, &loop, &QEventLoop::quit);
  job->start();
  loop.exec();
  const auto* reading = qobject_cast<QKeychain::ReadPasswordJob*>(job);
  std::pair<QKeychain::Error, QString> outcome{job->error(),
                                               reading ? reading->textData() : QString()};
  delete job;
  return outcome;
}

std::pair<QKeychain::Error, QString> libraryReads(const QString& key) {
  auto* job = new QKeychain::ReadPasswordJob(kKeychainTestService);
  job->setKey(key);
  return finish(job);
}

QKeychain::Error libraryWrites(const QString& key, const QString& text) {
  auto* job = new QKeychain::WritePasswordJob(kKeychainTestService);
  job->setKey(key);
  job->setTextData(text);
  return finish(job).first;
}

}  // namespace

// The store and the keychain library keep one and the same item for a service and key in
// the Secret Service (gnome-keyring on a bus of the test's own): a session kept by a build
// that stored it through the library is read by the store, and the other way round.
class KeychainLibraryItemsTest : public QObject {
  Q_OBJECT

 public:
  KeychainLibraryItemsTest(QString skip, QString failure)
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

  void whatTheLibraryKeptTheStoreReadsAndReplaces() {
    const QString key = uniqueKeychainKey();
    const QString text = QStringLiteral(R"({"access_token":"a.b.c","user":{"email":"zoë@x.io"}})");
    QCOMPARE(libraryWrites(key, text), QKeychain::NoError);
    KeychainSecureStore store(kKeychainTestService, key);
    QCOMPARE(finished(store.read()), std::optional<QString>(text));

    // The store's write replaces that item instead of keeping a second one beside it.
    finished(store.write(QStringLiteral("newer")));
    QCOMPARE(libraryReads(key), std::make_pair(QKeychain::NoError, QStringLiteral("newer")));
    finished(store.remove());
    QCOMPARE(libraryReads(key).first, QKeychain::EntryNotFound);
    QCOMPARE(finished(store.read()), std::optional<QString>());
  }

  void whatTheStoreKeptTheLibraryReads() {
    const QString key = uniqueKeychainKey();
    KeychainSecureStore store(kKeychainTestService, key);
    finished(store.write(QStringLiteral("Zoë → 東京 ✓")));
    QCOMPARE(libraryReads(key), std::make_pair(QKeychain::NoError, QStringLiteral("Zoë → 東京 ✓")));
    // Items of another key or service stay apart.
    QCOMPARE(finished(KeychainSecureStore(kKeychainTestService, key + QStringLiteral(".b")).read()),
             std::optional<QString>());
    QCOMPARE(
        finished(KeychainSecureStore(kKeychainTestService + QStringLiteral("-other"), key).read()),
        std::optional<QString>());
    finished(store.remove());
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::PrivateSessionBus bus;
  // Before anything here speaks to a session bus: the keychain library connects once.
  const auto [skip, failure] = bus.startForThisProcess();
  KeychainLibraryItemsTest test(skip, failure);
  return QTest::qExec(&test, argc, argv);
}

#include "keychain_library_items_test.moc"
