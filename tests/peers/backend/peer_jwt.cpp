#include "peer_jwt.h"

#include <QCryptographicHash>
#include <QMessageAuthenticationCode>

namespace tavisor::peer {

namespace {

constexpr auto kBase64Url = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray& data, const QByteArray& secret) {
  return QMessageAuthenticationCode::hash(data, secret, QCryptographicHash::Sha256);
}

}  // namespace

QByteArray signJwt(const nlohmann::ordered_json& claims, const QByteArray& secret) {
  const QByteArray header = QByteArray(R"({"alg":"HS256","typ":"JWT"})").toBase64(kBase64Url);
  const QByteArray payload = QByteArray::fromStdString(claims.dump()).toBase64(kBase64Url);
  const QByteArray signingInput = header + '.' + payload;
  return signingInput + '.' + mac(signingInput, secret).toBase64(kBase64Url);
}

std::optional<nlohmann::ordered_json> verifyJwt(const QByteArray& token, const QByteArray& secret) {
  const QList<QByteArray> parts = token.split('.');
  if (parts.size() != 3)
    return std::nullopt;
  const auto signature = QByteArray::fromBase64Encoding(
      parts[2], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!signature)
    return std::nullopt;
  const QByteArray expected = mac(parts[0] + '.' + parts[1], secret);
  if (expected.size() != signature.decoded.size())
    return std::nullopt;
  // Constant time, as a verifier should.
  unsigned char diff = 0;
  for (qsizetype i = 0; i < expected.size(); ++i)
    diff |= expected[i] ^ signature.decoded[i];
  if (diff != 0)
    return std::nullopt;
  const auto payload = QByteArray::fromBase64Encoding(
      parts[1], QByteArray::Base64UrlEncoding | QByteArray::AbortOnBase64DecodingErrors);
  if (!payload)
    return std::nullopt;
  auto claims = nlohmann::ordered_json::parse(payload.decoded.constBegin(),
                                              payload.decoded.constEnd(), nullptr, false);
  if (!claims.is_object())
    return std::nullopt;
  return claims;
}

}  // namespace tavisor::peer
