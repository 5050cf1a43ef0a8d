#pragma once

#include <QByteArray>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor::peer {

// HS256 tokens, as the backend signs its access tokens.
QByteArray signJwt(const nlohmann::ordered_json& claims, const QByteArray& secret);

// The claims of a token whose signature holds; none for anything else. Expiry is the
// caller's to check.
std::optional<nlohmann::ordered_json> verifyJwt(const QByteArray& token, const QByteArray& secret);

}  // namespace tavisor::peer
