#include <async/wait.h>
#include <keyring/private_session_bus.h>
#include <secure_storage/keychain_secure_store.h>

#include <QDirIterator>
#include <QUuid>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

template <typename T>
T run(QCoro::Task<T> task) {
  return tavisor::waitFor(std::move(task), 10s);
}

const QString kService = QStringLiteral("tavisor-test");

QString uniqueSecret() {
  return QStringLiteral("secret-") + QUuid::createUuid().toString(QUuid::Id128);
}

// Every file under `folder` whose bytes hold `needle`, and how many files were looked at.
std::pair<QStringList, int> filesHolding(const QString& folder, const QByteArray& needle) {
  QStringList found;
  int looked = 0;
  QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    QFile file(it.next());
    if (!file.open(QIODevice::ReadOnly))
      continue;
    ++looked;
    if (file.readAll().contains(needle))
      found << file.fileName();
  }
  return {found, looked};
}

}  // namespace

// The keychain store against a real Secret Service: gnome-keyring on a session bus of the
// test's own.
class KeychainSecretServiceTest : public QObject {
  Q_OBJECT

 public:
  KeychainSecretServiceTest(testing::PrivateSessionBus& bus, QString skip, QString failure)
      : bus_(bus), skip_(std::move(skip)), failure_(std::move(failure)) {}

 private:
  testing::PrivateSessionBus& bus_;
  QString skip_;
  QString failure_;

 private slots:
  void init() {
    if (!skip_.isEmpty())
      QSKIP(qPrintable(skip_));
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_));
  }

  void itemOutlivesTheStoreThatWroteIt_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("session JSON") << QStringLiteral(
        R"({"access_token":"eyJhbGciOi.x.y","refresh_token":"r-1","expires_at":1765843200})");
    QTest::newRow("beyond ASCII") << QStringLiteral("Zoë → 東京 ✓");
    QTest::newRow("as long as a session gets") << QString(8192, u'k');
  }
  void itemOutlivesTheStoreThatWroteIt() {
    QFETCH(QString, text);
    const QString key =
        QStringLiteral("tavisor.test.") + QUuid::createUuid().toString(QUuid::Id128);
    run(KeychainSecureStore(kService, key).write(text));
    QCOMPARE(run(KeychainSecureStore(kService, key).read()), std::optional<QString>(text));

    // A later write replaces the item, and the next store sees that one.
    const QString other = text + QStringLiteral("-2");
    run(KeychainSecureStore(kService, key).write(other));
    QCOMPARE(run(KeychainSecureStore(kService, key).read()), std::optional<QString>(other));

    run(KeychainSecureStore(kService, key).remove());
    QCOMPARE(run(KeychainSecureStore(kService, key).read()), std::optional<QString>());
    // Removing what is gone is fine.
    run(KeychainSecureStore(kService, key).remove());
  }

  void itemsAreApartByServiceAndKey() {
    const QString key =
        QStringLiteral("tavisor.test.") + QUuid::createUuid().toString(QUuid::Id128);
    const QString otherService = kService + QStringLiteral("-other");
    KeychainSecureStore mine(kService, key);
    KeychainSecureStore sameServiceOtherKey(kService, key + QStringLiteral(".b"));
    KeychainSecureStore otherServiceSameKey(otherService, key);
    run(mine.write(QStringLiteral("a")));
    run(sameServiceOtherKey.write(QStringLiteral("b")));
    run(otherServiceSameKey.write(QStringLiteral("c")));
    QCOMPARE(run(mine.read()), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(run(sameServiceOtherKey.read()), std::optional<QString>(QStringLiteral("b")));
    QCOMPARE(run(otherServiceSameKey.read()), std::optional<QString>(QStringLiteral("c")));
    run(sameServiceOtherKey.remove());
    QCOMPARE(run(mine.read()), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(run(otherServiceSameKey.read()), std::optional<QString>(QStringLiteral("c")));
    run(mine.remove());
    run(otherServiceSameKey.remove());
  }

  void secretIsNeverOnDiskInTheClear() {
    const QString secret = uniqueSecret();
    const QString key =
        QStringLiteral("tavisor.test.") + QUuid::createUuid().toString(QUuid::Id128);
    KeychainSecureStore store(kService, key);
    run(store.write(secret));
    // The keyring keeps its items in files under the home (written at once): none of them,
    // nor anything else there, holds the secret as it is.
    QTRY_VERIFY(QFileInfo::exists(bus_.home() + QStringLiteral("/data/keyrings/login.keyring")));
    const auto [found, looked] = filesHolding(bus_.home(), secret.toUtf8());
    QVERIFY(looked > 0);
    QCOMPARE(found, QStringList());
    QCOMPARE(filesHolding(bus_.home(), secret.toUtf8().toBase64()).first, QStringList());
    run(store.remove());
  }
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  testing::PrivateSessionBus bus;
  // Before anything here speaks to a session bus: the keychain library connects once.
  const auto [skip, failure] = bus.startForThisProcess();
  KeychainSecretServiceTest test(bus, skip, failure);
  return QTest::qExec(&test, argc, argv);
}

#include "keychain_secret_service_test.moc"
