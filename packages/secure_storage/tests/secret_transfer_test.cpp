#include <secure_storage/secret_transfer.h>

#include <QtTest>

using namespace tavisor::secret_service;

namespace {

// Two ends of one exchange, each holding the other's public key; the shared value of a
// pair is rarely unusable, and then a fresh pair is drawn, as a session would.
std::pair<SecretTransfer, SecretTransfer> exchanged() {
  for (;;) {
    std::optional<SecretTransfer> ours = SecretTransfer::begin();
    std::optional<SecretTransfer> theirs = SecretTransfer::begin();
    if (!ours || !theirs)
      qFatal("the crypto library cannot be used");
    const QByteArray ourKey = ours->publicKey();
    if (ours->complete(theirs->publicKey()) && theirs->complete(ourKey))
      return {std::move(*ours), std::move(*theirs)};
  }
}

}  // namespace

class SecretTransferTest : public QObject {
  Q_OBJECT

 private slots:
  // RFC 5869's third case: SHA-256, no salt, no info.
  void keyDerivationIsHkdf() {
    QCOMPARE(hkdfSha256(QByteArray(22, '\x0b'), 16).toHex(),
             QByteArray("8da4e775a563c18f715f802a063c5a31"));
  }

  void whatOneEndSealsTheOtherOpens_data() {
    QTest::addColumn<QByteArray>("plain");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("one block less a byte") << QByteArray(15, 'a');
    QTest::newRow("one block") << QByteArray(16, 'b');
    QTest::newRow("a session")
        << QStringLiteral(R"({"access_token":"ey.x.y","email":"zoë@x.io"})").toUtf8();
  }
  void whatOneEndSealsTheOtherOpens() {
    QFETCH(QByteArray, plain);
    auto [ours, theirs] = exchanged();
    const auto sealed = ours.seal(plain);
    QVERIFY(sealed);
    QCOMPARE(sealed->iv.size(), 16);
    QVERIFY(sealed->ciphertext.size() > plain.size());
    QVERIFY(!sealed->ciphertext.contains(plain) || plain.isEmpty());
    QCOMPARE(theirs.open(sealed->iv, sealed->ciphertext), std::optional<QByteArray>(plain));
    // Each secret has an IV of its own.
    QVERIFY(ours.seal(plain)->iv != sealed->iv);
  }

  // A ciphertext this key did not make is refused, not handed on as garbage.
  void aForeignCiphertextIsRefused() {
    auto [ours, theirs] = exchanged();
    auto [other, unused] = exchanged();
    const auto sealed = ours.seal("the session");
    QCOMPARE(other.open(sealed->iv, sealed->ciphertext), std::optional<QByteArray>());
    QCOMPARE(theirs.open(sealed->iv.left(8), sealed->ciphertext), std::optional<QByteArray>());
    QCOMPARE(theirs.open(sealed->iv, sealed->ciphertext.left(15)), std::optional<QByteArray>());
    QCOMPARE(theirs.open(sealed->iv, {}), std::optional<QByteArray>());
  }

  // Public keys that would give the shared value away (or none) end the exchange.
  void aWeakPublicKeyIsRefused_data() {
    QTest::addColumn<QByteArray>("key");
    const QByteArray prime = QByteArray::fromHex(
        "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
        "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
        "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF");
    QByteArray primeLessOne = prime;
    primeLessOne.back() = '\xfe';
    QTest::newRow("zero") << QByteArray(1, '\0');
    QTest::newRow("one") << QByteArray(1, '\1');
    QTest::newRow("the prime less one") << primeLessOne;
    QTest::newRow("the prime") << prime;
    QTest::newRow("empty") << QByteArray();
  }
  void aWeakPublicKeyIsRefused() {
    QFETCH(QByteArray, key);
    std::optional<SecretTransfer> ours = SecretTransfer::begin();
    QVERIFY(ours);
    QVERIFY(!ours->complete(key));
    QVERIFY(!ours->seal("x"));
  }
};

QTEST_GUILESS_MAIN(SecretTransferTest)
#include "secret_transfer_test.moc"
