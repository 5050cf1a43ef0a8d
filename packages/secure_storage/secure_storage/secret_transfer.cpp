/*
 * Agrees on a key with the Secret Service by a Diffie-Hellman exchange and uses it to encrypt and
 * decrypt secrets with AES-128 in CBC mode. The order is fixed: begin() makes a key pair, the
 * public half goes to the service, complete() derives the key from the service's public half, and
 * then seal() and open() work. Before that both return nothing, as they do on failure. libgcrypt
 * supplies the big-number arithmetic and the cipher, Qt the random bytes and the HMAC.
 */
#include "secure_storage/secret_transfer.h"

#include <QMessageAuthenticationCode>
#include <QRandomGenerator>

#include <gcrypt.h>

#include <memory>

namespace tavisor::secret_service {

namespace {

// The 1024-bit MODP group of RFC 2409 (its second Oakley group), generator 2.
constexpr char kPrimeHex[] =
    "FFFFFFFFFFFFFFFFC90FDAA22168C234C4C6628B80DC1CD129024E088A67CC74020BBEA63B139B22514A0879"
    "8E3404DDEF9519B3CD3A431B302B0A6DF25F14374FE1356D6D51C245E485B576625E7EC6F44C42E9A637ED6B"
    "0BFF5CB6F406B7EDEE386BFB5A899FA5AE9F24117C4B1FE649286651ECE65381FFFFFFFFFFFFFFFF";
// The prime's 1024 bits in bytes; also the length of the private key and the length complete()
// demands of the shared value.
constexpr int kPrimeBytes = 128;
constexpr int kKeyBytes = 16;
constexpr int kBlockBytes = 16;

// The outcome is worked out once and kept for the life of the process, a failure included.
bool cryptoReady() {
  static const bool ready = [] {
    // Another library of the process may have set the crypto library up already.
    if (gcry_control(GCRYCTL_INITIALIZATION_FINISHED_P))
      return true;
    // libgcrypt requires this call before its other functions; it also fails if the library is
    // older than the headers built against.
    if (!gcry_check_version(GCRYPT_VERSION))
      return false;
    // Only the mathematics and the cipher are used, on memory of our own.
    gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
    gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    return true;
  }();
  return ready;
}

struct MpiRelease {
  void operator()(gcry_mpi_t value) const { gcry_mpi_release(value); }
};
using Mpi = std::unique_ptr<std::remove_pointer_t<gcry_mpi_t>, MpiRelease>;

// Reads the bytes as an unsigned big-endian number, so a first byte of 0x80 or more does not make
// it negative. Null when it cannot be read.
Mpi fromBytes(const QByteArray& bytes) {
  gcry_mpi_t value = nullptr;
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_USG, bytes.constData(), static_cast<size_t>(bytes.size()),
                    nullptr) != 0) {
    return nullptr;
  }
  return Mpi(value);
}

Mpi prime() {
  gcry_mpi_t value = nullptr;
  // With the hexadecimal format the length may be 0, as the text is read up to its terminating
  // zero.
  if (gcry_mpi_scan(&value, GCRYMPI_FMT_HEX, kPrimeHex, 0, nullptr) != 0)
    return nullptr;
  return Mpi(value);
}

// Unsigned big-endian, without leading zero bytes.
QByteArray toBytes(gcry_mpi_t value) {
  // libgcrypt allocates the buffer, so it is copied and then released with gcry_free. The number
  // 258 gives the two bytes 01 02, so a small number gives a short array.
  unsigned char* buffer = nullptr;
  size_t length = 0;
  if (gcry_mpi_aprint(GCRYMPI_FMT_USG, &buffer, &length, value) != 0)
    return {};
  QByteArray bytes(reinterpret_cast<const char*>(buffer), static_cast<qsizetype>(length));
  gcry_free(buffer);
  return bytes;
}

// base ^ exponent mod the group's prime.
QByteArray power(gcry_mpi_t base, const QByteArray& exponent) {
  // An empty result stands for failure; begin() tests for it, and complete() catches it by the
  // length.
  const Mpi modulus = prime();
  const Mpi power = fromBytes(exponent);
  if (!modulus || !power)
    return {};
  const Mpi result(gcry_mpi_new(kPrimeBytes * 8));
  gcry_mpi_powm(result.get(), base, power.get(), modulus.get());
  return toBytes(result.get());
}

struct CipherClose {
  void operator()(gcry_cipher_hd_t handle) const { gcry_cipher_close(handle); }
};

// Adds and removes no padding, so the data must be whole blocks of 16 bytes; seal() and open() see
// to that.
std::optional<QByteArray> aes(const QByteArray& key, const QByteArray& iv, QByteArray data,
                              bool encrypt) {
  gcry_cipher_hd_t raw = nullptr;
  if (gcry_cipher_open(&raw, GCRY_CIPHER_AES128, GCRY_CIPHER_MODE_CBC, 0) != 0)
    return std::nullopt;
  const std::unique_ptr<std::remove_pointer_t<gcry_cipher_hd_t>, CipherClose> handle(raw);
  if (gcry_cipher_setkey(raw, key.constData(), static_cast<size_t>(key.size())) != 0 ||
      gcry_cipher_setiv(raw, iv.constData(), static_cast<size_t>(iv.size())) != 0) {
    return std::nullopt;
  }
  auto* bytes = reinterpret_cast<unsigned char*>(data.data());
  const auto length = static_cast<size_t>(data.size());
  // A null input with length 0 tells libgcrypt to work in place. `data` is this function's own
  // copy, so the caller's bytes stay as they were.
  const gcry_error_t failed = encrypt ? gcry_cipher_encrypt(raw, bytes, length, nullptr, 0)
                                      : gcry_cipher_decrypt(raw, bytes, length, nullptr, 0);
  if (failed != 0)
    return std::nullopt;
  return data;
}

// Filled in words of four bytes, so count must be a multiple of 4: 128 gives 32 words and 16 gives
// 4. Any remainder would stay uninitialised.
QByteArray randomBytes(int count) {
  QByteArray bytes(count, Qt::Uninitialized);
  QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(bytes.data()),
                                        static_cast<qsizetype>(count / 4));
  return bytes;
}

}  // namespace

QByteArray hkdfSha256(const QByteArray& input, int length) {
  // Extract: no salt is a salt of zeros as long as the hash; expand: one block, no info.
  const QByteArray pseudoRandomKey =
      QMessageAuthenticationCode::hash(input, QByteArray(32, '\0'), QCryptographicHash::Sha256);
  // The byte 0x01 is HKDF's counter for its first block. One block has 32 bytes, so length can be
  // at most 32; a larger one would still yield 32.
  return QMessageAuthenticationCode::hash(QByteArray(1, '\x01'), pseudoRandomKey,
                                          QCryptographicHash::Sha256)
      .left(length);
}

std::optional<SecretTransfer> SecretTransfer::begin() {
  if (!cryptoReady())
    return std::nullopt;
  SecretTransfer transfer;
  // Below 2^1023, so below the prime.
  transfer.privateKey_ = randomBytes(kPrimeBytes);
  // Clears the top bit: a first byte of 0xFF becomes 0x7F.
  transfer.privateKey_[0] = static_cast<char>(transfer.privateKey_[0] & 0x7f);
  const Mpi two(gcry_mpi_set_ui(nullptr, 2));
  transfer.publicKey_ = power(two.get(), transfer.privateKey_);
  if (transfer.publicKey_.isEmpty())
    return std::nullopt;
  return transfer;
}

bool SecretTransfer::complete(const QByteArray& servicePublicKey) {
  const Mpi theirs = fromBytes(servicePublicKey);
  const Mpi modulus = prime();
  if (!theirs || !modulus)
    return false;
  // 1 < theirs < p - 1: the others give away the shared value.
  const Mpi one(gcry_mpi_set_ui(nullptr, 1));
  const Mpi top(gcry_mpi_new(kPrimeBytes * 8));
  gcry_mpi_sub_ui(top.get(), modulus.get(), 1);
  if (gcry_mpi_cmp(theirs.get(), one.get()) <= 0 || gcry_mpi_cmp(theirs.get(), top.get()) >= 0)
    return false;
  const QByteArray shared = power(theirs.get(), privateKey_);
  // toBytes() drops leading zeros, so about one shared value in 256 comes out short. It is
  // refused, not padded, since the two sides might hash different lengths and end with different
  // keys; the caller starts over with a new pair.
  if (shared.size() != kPrimeBytes)
    return false;
  key_ = hkdfSha256(shared, kKeyBytes);
  return true;
}

std::optional<SecretTransfer::Sealed> SecretTransfer::seal(const QByteArray& plain) const {
  if (key_.isEmpty())
    return std::nullopt;
  // Between 1 and 16 bytes, each holding the count: 5 bytes of text get 11 bytes of value 11, and
  // 16 bytes get a whole extra block. There is thus a last byte for open() to read, even for an
  // empty text.
  const int padding = kBlockBytes - static_cast<int>(plain.size() % kBlockBytes);
  // Drawn anew for each call, so that the same text does not give the same ciphertext twice under
  // one key.
  const QByteArray iv = randomBytes(kBlockBytes);
  std::optional<QByteArray> ciphertext =
      aes(key_, iv, plain + QByteArray(padding, static_cast<char>(padding)), true);
  if (!ciphertext)
    return std::nullopt;
  return Sealed{iv, *ciphertext};
}

std::optional<QByteArray> SecretTransfer::open(const QByteArray& iv,
                                               const QByteArray& ciphertext) const {
  // Whole, non-empty blocks are what the cipher needs, and they also make sure that back() and the
  // loop below stay inside the data.
  if (key_.isEmpty() || iv.size() != kBlockBytes || ciphertext.isEmpty() ||
      ciphertext.size() % kBlockBytes != 0) {
    return std::nullopt;
  }
  std::optional<QByteArray> plain = aes(key_, iv, ciphertext, false);
  if (!plain)
    return std::nullopt;
  // Read as unsigned because char may be signed, which would turn a byte such as 0xF0 into a
  // negative count.
  const int padding = static_cast<unsigned char>(plain->back());
  if (padding < 1 || padding > kBlockBytes)
    return std::nullopt;
  // All padding bytes must agree: a 16-byte block that ends in eleven bytes of value 11 leaves 5
  // bytes of text.
  for (qsizetype i = plain->size() - padding; i < plain->size(); ++i) {
    if (static_cast<unsigned char>(plain->at(i)) != padding)
      return std::nullopt;
  }
  plain->chop(padding);
  return plain;
}

}  // namespace tavisor::secret_service
