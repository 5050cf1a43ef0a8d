#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace tavisor {

// One stored value. The store keeps each value's type: an int is never read back as a
// double, nor a bool as an int.
using PreferenceValue = std::variant<bool, qint64, double, QString, QStringList>;
using PreferenceValues = QMap<QString, PreferenceValue>;

// The preferences file: one JSON object of keys and their values (booleans, integers,
// finite numbers, texts and lists of texts).

// The whole file or nothing: none when the bytes are not such an object or one value has
// no place in it (an integer beyond 64 bits, a nested object, a list of non-texts).
std::optional<PreferenceValues> decodePreferencesFile(const QByteArray& bytes);

// The file's text, keys in order. Throws nlohmann::json::exception for a value the
// file cannot hold.
QByteArray encodePreferencesFile(const PreferenceValues& values);

}  // namespace tavisor
