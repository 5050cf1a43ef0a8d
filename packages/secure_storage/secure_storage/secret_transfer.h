#pragma once

#include <QByteArray>

#include <optional>

namespace tavisor::secret_service {

// The encryption of a secret on its way between this process and the Secret Service, in a
// session of the "dh-ietf1024-sha256-aes128-cbc-pkcs7" kind: a Diffie-Hellman exchange in
// the 1024-bit IETF group gives a shared value, HKDF-SHA256 (no salt, no info) makes it an
// AES-128 key, and each secret travels CBC-encrypted with PKCS#7 padding under an IV of its
// own. So the secret is never on the bus in the clear, where a bus monitor would show it.
class SecretTransfer {
 public:
  static constexpr char kAlgorithm[] = "dh-ietf1024-sha256-aes128-cbc-pkcs7";

  // A fresh key pair for one exchange; none when the crypto library cannot be used.
  static std::optional<SecretTransfer> begin();

  // Our public key, to hand to the service (unsigned, big-endian).
  const QByteArray& publicKey() const { return publicKey_; }

  // The exchange finished with the service's public key. False when that key is unusable,
  // and when the shared value begins with a zero byte: peers disagree on whether to keep
  // such a byte in the key's input, so such an exchange is dropped for a fresh one.
  bool complete(const QByteArray& servicePublicKey);

  struct Sealed {
    QByteArray iv;
    QByteArray ciphertext;
  };
  // Only after complete(); none when the crypto library fails.
  std::optional<Sealed> seal(const QByteArray& plain) const;
  // None when the ciphertext or its padding is not one this key made.
  std::optional<QByteArray> open(const QByteArray& iv, const QByteArray& ciphertext) const;

 private:
  SecretTransfer() = default;

  QByteArray privateKey_;
  QByteArray publicKey_;
  QByteArray key_;
};

// HKDF with SHA-256 (RFC 5869), no salt and no info: the first `length` bytes (at most 32).
QByteArray hkdfSha256(const QByteArray& input, int length);

}  // namespace tavisor::secret_service
