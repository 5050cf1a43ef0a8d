#include "support/keychain_items.h"

#include <keyring/private_session_bus.h>
#include <secure_storage/keychain_secure_store.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDirIterator>
#include <QProcess>
#include <QStandardPaths>
#include <QUuid>
#include <QtTest>

#include <dlfcn.h>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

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

  // The store speaks to the Secret Service itself: the keychain library's client for it,
  // and the libraries that one brings, are never loaded.
  void cleanupTestCase() {
    QCOMPARE(::dlopen("libsecret-1.so.0", RTLD_LAZY | RTLD_NOLOAD), nullptr);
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
    const QString key = uniqueKeychainKey();
    finished(KeychainSecureStore(kKeychainTestService, key).write(text));
    QCOMPARE(finished(KeychainSecureStore(kKeychainTestService, key).read()),
             std::optional<QString>(text));

    // A later write replaces the item, and the next store sees that one.
    const QString other = text + QStringLiteral("-2");
    finished(KeychainSecureStore(kKeychainTestService, key).write(other));
    QCOMPARE(finished(KeychainSecureStore(kKeychainTestService, key).read()),
             std::optional<QString>(other));

    finished(KeychainSecureStore(kKeychainTestService, key).remove());
    QCOMPARE(finished(KeychainSecureStore(kKeychainTestService, key).read()),
             std::optional<QString>());
    // Removing what is gone is fine.
    finished(KeychainSecureStore(kKeychainTestService, key).remove());
  }

  void itemsAreApartByServiceAndKey() {
    const QString key = uniqueKeychainKey();
    const QString otherService = kKeychainTestService + QStringLiteral("-other");
    KeychainSecureStore mine(kKeychainTestService, key);
    KeychainSecureStore sameServiceOtherKey(kKeychainTestService, key + QStringLiteral(".b"));
    KeychainSecureStore otherServiceSameKey(otherService, key);
    finished(mine.write(QStringLiteral("a")));
    finished(sameServiceOtherKey.write(QStringLiteral("b")));
    finished(otherServiceSameKey.write(QStringLiteral("c")));
    QCOMPARE(finished(mine.read()), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(finished(sameServiceOtherKey.read()), std::optional<QString>(QStringLiteral("b")));
    QCOMPARE(finished(otherServiceSameKey.read()), std::optional<QString>(QStringLiteral("c")));
    finished(sameServiceOtherKey.remove());
    QCOMPARE(finished(mine.read()), std::optional<QString>(QStringLiteral("a")));
    QCOMPARE(finished(otherServiceSameKey.read()), std::optional<QString>(QStringLiteral("c")));
    finished(mine.remove());
    finished(otherServiceSameKey.remove());
  }

  void secretIsNeverOnDiskInTheClear() {
    const QString secret = uniqueSecret();
    const QString key = uniqueKeychainKey();
    KeychainSecureStore store(kKeychainTestService, key);
    finished(store.write(secret));
    // The keyring keeps its items in files under the home (written at once): none of them,
    // nor anything else there, holds the secret as it is.
    QTRY_VERIFY(QFileInfo::exists(bus_.home() + QStringLiteral("/data/keyrings/login.keyring")));
    const auto [found, looked] = filesHolding(bus_.home(), secret.toUtf8());
    QVERIFY(looked > 0);
    QCOMPARE(found, QStringList());
    QCOMPARE(filesHolding(bus_.home(), secret.toUtf8().toBase64()).first, QStringList());
    finished(store.remove());
  }

  // What the store writes and reads crosses the bus encrypted: a monitor of the bus (as
  // dbus-monitor shows it to anyone debugging the desktop) never sees the secret.
  void secretNeverCrossesTheBusInTheClear() {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty())
      QSKIP("dbus-monitor is not installed");
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"),
                  {QStringLiteral("--address"), bus_.address(), QStringLiteral("--binary")});
    QVERIFY(monitor.waitForStarted());
    QByteArray seen;
    // A marker this process sends, until the monitor shows it: then it sees all that follows.
    const auto showsMarker = [&](const QString& marker) {
      QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/tavisor/test"),
                                                       QStringLiteral("tavisor.Test"), marker);
      QDBusConnection::sessionBus().send(signal);
      monitor.waitForReadyRead(100);
      seen += monitor.readAllStandardOutput();
      return seen.contains(marker.toUtf8());
    };
    QTRY_VERIFY_WITH_TIMEOUT(showsMarker(QStringLiteral("Begin")), 10000);

    const QString secret = uniqueSecret();
    const QString key = uniqueKeychainKey();
    KeychainSecureStore store(kKeychainTestService, key);
    finished(store.write(secret));
    QCOMPARE(finished(store.read()), std::optional<QString>(secret));
    finished(store.remove());

    QTRY_VERIFY_WITH_TIMEOUT(showsMarker(QStringLiteral("End")), 10000);
    monitor.kill();
    monitor.waitForFinished();
    // The item's calls went by (its key is an attribute, in the clear), its secret did not.
    QVERIFY(seen.contains(key.toUtf8()));
    QVERIFY(!seen.contains(secret.toUtf8()));
  }

  // A keychain that takes the calls and answers none (hung, or waiting on its prompt) fails
  // each operation with "Timeout" at the store's limit; once it answers again, so does the
  // store.
  void aServiceThatNeverAnswersTimesOut_data() { addStoreOperationRows(QStringLiteral("late")); }
  void aServiceThatNeverAnswersTimesOut() {
    QFETCH(StoreOperation, operation);
    const QString key = uniqueKeychainKey();
    KeychainSecureStore store(kKeychainTestService, key, 200ms);
    bus_.setSecretServiceAnswers(false);
    QString code = QStringLiteral("no failure");
    try {
      tavisor::waitFor(operation(store), 10s);
    } catch (const SecureStorageException& error) {
      code = error.code();
    }
    bus_.setSecretServiceAnswers(true);
    QCOMPARE(code, QStringLiteral("Timeout"));
    KeychainSecureStore answered(kKeychainTestService, key);
    finished(answered.write(QStringLiteral("kept")));
    QCOMPARE(finished(answered.read()), std::optional<QString>(QStringLiteral("kept")));
    finished(answered.remove());
  }

  // A keyring locked again (the user locked it, or the session's keyring was never opened)
  // is not an empty one: its unlock prompt cannot be shown here, so the keyring dismisses it,
  // and the read fails instead of saying the item is missing. Last: the keyring stays locked.
  void aLockedKeyringIsNotAnEmptyOne() {
    const QString key = uniqueKeychainKey();
    finished(KeychainSecureStore(kKeychainTestService, key).write(QStringLiteral("kept")));
    const auto serviceCall = [](const QString& method, const QVariantList& arguments) {
      QDBusMessage call = QDBusMessage::createMethodCall(
          QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
          QStringLiteral("org.freedesktop.Secret.Service"), method);
      call.setArguments(arguments);
      return QDBusConnection::sessionBus().call(call);
    };
    const QDBusMessage alias =
        serviceCall(QStringLiteral("ReadAlias"), {QStringLiteral("default")});
    QCOMPARE(alias.type(), QDBusMessage::ReplyMessage);
    const QDBusMessage locked = serviceCall(
        QStringLiteral("Lock"), {QVariant::fromValue(QList<QDBusObjectPath>{
                                    qdbus_cast<QDBusObjectPath>(alias.arguments().value(0))})});
    QCOMPARE(locked.type(), QDBusMessage::ReplyMessage);

    QString code = QStringLiteral("no failure");
    try {
      tavisor::waitFor(KeychainSecureStore(kKeychainTestService, key, 10s).read(), 20s);
    } catch (const SecureStorageException& error) {
      code = error.code();
    }
    QVERIFY2(QStringList({QStringLiteral("AccessDeniedByUser"), QStringLiteral("AccessDenied"),
                          QStringLiteral("Timeout")})
                 .contains(code),
             qPrintable(code));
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
