#pragma once

#include <QByteArray>
#include <QCborArray>
#include <QCborMap>
#include <QCborValue>
#include <QString>

#include <optional>

namespace tavisor {

// The channel codec: one CBOR data item per message. Maps keep their insertion order,
// integers stay apart from doubles and text from bytes.
QByteArray encodeValue(const QCborValue& value);

// Decodes a message that must hold exactly one complete CBOR item and nothing after it.
// Integers outside the signed 64-bit range are rejected rather than turned into doubles
// (or worse) by the parser. On failure returns nullopt and, when `fault` is given, a short
// description of what was wrong that never quotes the payload.
std::optional<QCborValue> decodeValue(const QByteArray& bytes, QString* fault = nullptr);

// Strict readers: each answers only for a value of exactly that kind and never converts
// (the text "true" is no bool, 350.0 is no integer).
std::optional<QString> asText(const QCborValue& value);
std::optional<qint64> asInteger(const QCborValue& value);
std::optional<bool> asBool(const QCborValue& value);
std::optional<double> asReal(const QCborValue& value);
// An integer or a double, for arguments documented as "a number".
std::optional<double> asNumber(const QCborValue& value);
std::optional<QByteArray> asBytes(const QCborValue& value);
std::optional<QCborMap> asMap(const QCborValue& value);
std::optional<QCborArray> asArray(const QCborValue& value);

// The value under a text key of a map; undefined when `map` is no map or lacks the key.
QCborValue valueAt(const QCborValue& map, const QString& key);

}  // namespace tavisor
