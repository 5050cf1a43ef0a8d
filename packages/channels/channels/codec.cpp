/*
 * Turns values into CBOR bytes and back, reading incoming bytes twice. A recursive scan over a
 * stream reader first refuses integers that do not fit qint64, deep nesting, broken input and
 * leftover bytes, and only then does the parser build the value. The readers after that test a
 * value's kind before converting it, so a mismatch gives nullopt instead of Qt's default value.
 * Nothing is kept between calls.
 */
#include "channels/codec.h"

#include <QCborStreamReader>

#include <limits>

namespace tavisor {

namespace {

// The parser's own nesting limit; checked here first because the scan below recurses.
constexpr int kMaxDepth = 1024;

// Returns false in every case, so a check can record its reason and give up in one statement.
bool fail(QString* fault, const QString& text) {
  if (fault)
    *fault = text;
  return false;
}

// Walks one item (a tag together with what it tags) and checks what the parser would
// silently get wrong: integers beyond qint64 become doubles, and -2^64 even becomes 0.
bool scanItem(QCborStreamReader& reader, int depth, QString* fault) {
  if (depth > kMaxDepth)
    return fail(fault, QStringLiteral("nested too deeply"));
  switch (reader.type()) {
    case QCborStreamReader::UnsignedInteger:
      // Compared unsigned, before any conversion: 9223372036854775807 passes and
      // 9223372036854775808 is refused.
      if (reader.toUnsignedInteger() > quint64(std::numeric_limits<qint64>::max())) {
        return fail(fault, QStringLiteral("integer out of range"));
      }
      reader.next();
      break;
    case QCborStreamReader::NegativeInteger: {
      // The reader gives the magnitude; 0 stands for 2^64, which overflowed.
      const quint64 magnitude = quint64(reader.toNegativeInteger());
      // A magnitude of exactly 2^63 is allowed, because -2^63 is the lowest qint64; one more no
      // longer fits.
      if (magnitude == 0 || magnitude > quint64(1) << 63) {
        return fail(fault, QStringLiteral("integer out of range"));
      }
      reader.next();
      break;
    }
    case QCborStreamReader::Array:
    case QCborStreamReader::Map:
      if (!reader.enterContainer())
        break;
      // A map is walked as a plain run of keys and values, so {1: 2} scans two items and integer
      // keys get the same range check.
      while (reader.lastError() == QCborError::NoError && reader.hasNext()) {
        if (!scanItem(reader, depth + 1, fault))
          return false;
      }
      if (reader.lastError() == QCborError::NoError)
        reader.leaveContainer();
      break;
    case QCborStreamReader::Tag:
      // This steps from the tag onto the tagged item. The extra depth makes a long chain of tags
      // count against the limit like nested arrays.
      reader.next();
      if (reader.lastError() != QCborError::NoError)
        break;
      return scanItem(reader, depth + 1, fault);
    case QCborStreamReader::Invalid:
      break;
    default:
      reader.next();
      break;
  }
  // Cases that break out on a reader error meet here, so the reader's own reason reaches the
  // caller.
  if (reader.lastError() != QCborError::NoError) {
    return fail(fault, QStringLiteral("parse error: ") + reader.lastError().toString());
  }
  return true;
}

}  // namespace

QByteArray encodeValue(const QCborValue& value) {
  return value.toCbor();
}

std::optional<QCborValue> decodeValue(const QByteArray& bytes, QString* fault) {
  if (bytes.isEmpty()) {
    fail(fault, QStringLiteral("empty message"));
    return std::nullopt;
  }
  {
    QCborStreamReader reader(bytes);
    if (!scanItem(reader, 0, fault))
      return std::nullopt;
    // The scan stops after one item, so the bytes 01 02 leave the offset at 1 against a size of 2
    // and are refused.
    if (reader.currentOffset() != bytes.size()) {
      fail(fault, QStringLiteral("trailing bytes after the value"));
      return std::nullopt;
    }
  }
  QCborParserError error;
  // A value that failed to parse must not be touched at all: Qt 6.4 crashes on some of
  // them (half-read text, for one).
  QCborValue value = QCborValue::fromCbor(bytes, &error);
  if (error.error != QCborError::NoError) {
    fail(fault, QStringLiteral("parse error: ") + error.errorString());
    return std::nullopt;
  }
  return value;
}

std::optional<QString> asText(const QCborValue& value) {
  if (!value.isString())
    return std::nullopt;
  return value.toString();
}

std::optional<qint64> asInteger(const QCborValue& value) {
  if (!value.isInteger())
    return std::nullopt;
  return value.toInteger();
}

std::optional<bool> asBool(const QCborValue& value) {
  if (!value.isBool())
    return std::nullopt;
  return value.toBool();
}

std::optional<double> asReal(const QCborValue& value) {
  if (!value.isDouble())
    return std::nullopt;
  return value.toDouble();
}

// Integers above 2^53 may be rounded here: 9007199254740993 comes back as 9007199254740992. Use
// asInteger where exact values matter.
std::optional<double> asNumber(const QCborValue& value) {
  if (value.isInteger())
    return double(value.toInteger());
  if (value.isDouble())
    return value.toDouble();
  return std::nullopt;
}

std::optional<QByteArray> asBytes(const QCborValue& value) {
  if (!value.isByteArray())
    return std::nullopt;
  return value.toByteArray();
}

std::optional<QCborMap> asMap(const QCborValue& value) {
  if (!value.isMap())
    return std::nullopt;
  return value.toMap();
}

std::optional<QCborArray> asArray(const QCborValue& value) {
  if (!value.isArray())
    return std::nullopt;
  return value.toArray();
}

// A key stored with null gives null, which stays distinct from the undefined of a missing key.
QCborValue valueAt(const QCborValue& map, const QString& key) {
  if (!map.isMap())
    return QCborValue();
  return map.toMap().value(key);
}

}  // namespace tavisor
