/*
 * Turns the bytes of the store's JSON file into a map of typed values and back. Decoding parses
 * the whole text, then passes each member through decodeValue and gives up at the first one that
 * does not fit. Encoding builds one JSON object through encodeValue and dumps it as text. The two
 * directions have to agree on the JSON form of each type, because that form is the only record of
 * a value's type.
 */
#include "preferences/preferences_file.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tavisor {

namespace {

using Json = nlohmann::json;

QString fromJsonText(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// The form in the text picks the type: 3 comes back as qint64, 3.0 as double and "3" as QString.
// Null and nested objects end in the default branch.
std::optional<PreferenceValue> decodeValue(const Json& value) {
  switch (value.type()) {
    case Json::value_t::boolean:
      return PreferenceValue(value.get<bool>());
    case Json::value_t::number_integer:
      return PreferenceValue(static_cast<qint64>(value.get<std::int64_t>()));
    case Json::value_t::number_unsigned: {
      // The parser reads every non-negative integer as unsigned.
      const auto number = value.get<std::uint64_t>();
      // 9223372036854775807 still fits; one more would turn negative in the cast below.
      if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max())) {
        return std::nullopt;
      }
      return PreferenceValue(static_cast<qint64>(number));
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (!std::isfinite(number))
        return std::nullopt;
      return PreferenceValue(number);
    }
    case Json::value_t::string:
      return PreferenceValue(fromJsonText(value.get_ref<const std::string&>()));
    case Json::value_t::array: {
      QStringList list;
      for (const auto& item : value) {
        if (!item.is_string())
          return std::nullopt;
        list << fromJsonText(item.get_ref<const std::string&>());
      }
      return PreferenceValue(list);
    }
    default:
      return std::nullopt;
  }
}

Json encodeValue(const PreferenceValue& value) {
  return std::visit(
      [](const auto& v) -> Json {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, QString>) {
          return v.toStdString();
        } else if constexpr (std::is_same_v<T, QStringList>) {
          // Starting from an explicit array keeps an empty list as []; a default Json is null,
          // which decodeValue refuses.
          Json list = Json::array();
          for (const auto& item : v)
            list.push_back(item.toStdString());
          return list;
        } else if constexpr (std::is_same_v<T, qint64>) {
          return static_cast<std::int64_t>(v);
        } else {
          return v;
        }
      },
      value);
}

}  // namespace

// The whole file or nothing: a file with one value we cannot take is treated as
// unreadable, since rewriting it without that value would lose it silently.
std::optional<PreferenceValues> decodePreferencesFile(const QByteArray& bytes) {
  // With exceptions turned off, broken text gives a discarded value, which is no object, so the
  // one check below covers both cases.
  const Json document = Json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (!document.is_object())
    return std::nullopt;
  PreferenceValues values;
  for (const auto& [key, item] : document.items()) {
    auto value = decodeValue(item);
    if (!value)
      return std::nullopt;
    values.insert(fromJsonText(key), std::move(*value));
  }
  return values;
}

QByteArray encodePreferencesFile(const PreferenceValues& values) {
  // An empty store has to be written as {}, for null would not decode.
  Json document = Json::object();
  for (auto it = values.cbegin(); it != values.cend(); ++it) {
    document[it.key().toStdString()] = encodeValue(it.value());
  }
  const std::string text = document.dump(2) + "\n";
  return QByteArray(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace tavisor
