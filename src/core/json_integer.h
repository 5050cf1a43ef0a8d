#pragma once

#include <QtGlobal>
#include <nlohmann/json.hpp>

#include <limits>
#include <optional>

namespace tavisor {

// A JSON integer as a qint64, none for anything else. nlohmann counts unsigned numbers as
// integers too, and reading one of 2^63 or more as signed would wrap it to a negative
// count: those are clamped to the largest qint64.
inline std::optional<qint64> jsonInteger(const nlohmann::ordered_json& value) {
  if (value.is_number_unsigned()) {
    return static_cast<qint64>(
        std::min<quint64>(value.get<quint64>(), std::numeric_limits<qint64>::max()));
  }
  if (value.is_number_integer())
    return value.get<qint64>();
  return std::nullopt;
}

}  // namespace tavisor
