/*
 * Tests the value codec in three ways: values must survive encoding and decoding unchanged,
 * hand-written bytes must decode exactly or be refused with a named fault, and the typed readers
 * must answer only for their own kind. Table-driven tests come in pairs: the method ending in
 * _data fills named rows, and Qt Test runs the method of the same name once for each row. Two
 * helpers build the awkward inputs, a map with unsorted mixed keys and an array nested to a chosen
 * depth.
 */
#include <channels/codec.h>

#include <QCborArray>
#include <QCborMap>
#include <QDateTime>
#include <QUrl>
#include <QUuid>
#include <QtTest>

#include <cmath>
#include <limits>

using namespace tavisor;

Q_DECLARE_METATYPE(QCborValue)

namespace {

// The text keys are not in alphabetical order and the integer key comes last, so a codec that
// sorted its keys would be noticed.
QCborMap unsortedMap() {
  QCborMap map;
  map.insert(QStringLiteral("zeta"), 1);
  map.insert(QStringLiteral("alpha"), 2.5);
  map.insert(QStringLiteral("mid"), QStringLiteral("x"));
  map.insert(7, QByteArray("k"));
  return map;
}

// The depth counts the arrays around the final integer 1: nested(2) gives the bytes 81 81 01,
// which is [[1]].
QByteArray nested(int depth) {
  QByteArray bytes(depth, '\x81');  // arrays of one element each
  bytes.append('\x01');
  return bytes;
}

}  // namespace

class CodecTest : public QObject {
  Q_OBJECT

 private slots:
  // Look-alikes get rows of their own, such as integer 350 and double 350.0, or true as a bool, as
  // text and as bytes, so that a codec merging two kinds fails.
  void everyKindRoundTrips_data() {
    QTest::addColumn<QCborValue>("value");
    const qint64 max = std::numeric_limits<qint64>::max();
    const qint64 min = std::numeric_limits<qint64>::min();
    QTest::newRow("null") << QCborValue(nullptr);
    QTest::newRow("undefined") << QCborValue();
    QTest::newRow("true") << QCborValue(true);
    QTest::newRow("false") << QCborValue(false);
    QTest::newRow("integer zero") << QCborValue(0);
    QTest::newRow("integer negative") << QCborValue(-1);
    QTest::newRow("integer 350") << QCborValue(350);
    QTest::newRow("integer max") << QCborValue(max);
    QTest::newRow("integer min") << QCborValue(min);
    QTest::newRow("double 350.0") << QCborValue(350.0);
    QTest::newRow("double zero") << QCborValue(0.0);
    QTest::newRow("double negative zero") << QCborValue(-0.0);
    QTest::newRow("double fraction") << QCborValue(321.2);
    QTest::newRow("double large") << QCborValue(1e300);
    QTest::newRow("double infinity") << QCborValue(std::numeric_limits<double>::infinity());
    QTest::newRow("text empty") << QCborValue(QString());
    QTest::newRow("text unicode") << QCborValue(QStringLiteral("caf\u00e9 \U0001F3A4 \u4e2d"));
    QTest::newRow("text true") << QCborValue(QStringLiteral("true"));
    QTest::newRow("bytes empty") << QCborValue(QByteArray());
    // The explicit length keeps all three bytes; without it the leading zero would end the literal
    // at once.
    QTest::newRow("bytes binary") << QCborValue(QByteArray("\x00\xff\x80", 3));
    QTest::newRow("bytes like text") << QCborValue(QByteArray("true"));
    QTest::newRow("array empty") << QCborValue(QCborArray());
    QTest::newRow("array mixed") << QCborValue(QCborArray{
        1, 1.0, QStringLiteral("1"), QByteArray("1"), true, nullptr, QCborArray{QCborArray{}}});
    QTest::newRow("map empty") << QCborValue(QCborMap());
    QTest::newRow("map unsorted keys") << QCborValue(unsortedMap());
    QCborMap outer;
    outer.insert(QStringLiteral("b"), unsortedMap());
    outer.insert(QStringLiteral("a"), QCborArray{unsortedMap()});
    QTest::newRow("map nested") << QCborValue(outer);
    // 32 is the lowest simple value that CBOR writes in a second byte.
    QTest::newRow("simple type") << QCborValue(QCborSimpleType(32));
    QTest::newRow("tag") << QCborValue(QCborTag(4242), QCborValue(QStringLiteral("tagged")));
    // Dates, URLs and UUIDs travel as tagged values and must come back as their own types, not as
    // a bare tag.
    QTest::newRow("date time") << QCborValue(
        QDateTime(QDate(2024, 2, 29), QTime(23, 59, 58, 123), Qt::UTC));
    QTest::newRow("url") << QCborValue(QUrl(QStringLiteral("https://example.org/a?b=c+d")));
    QTest::newRow("uuid") << QCborValue(
        QUuid::fromString(QStringLiteral("{67c8770b-44f1-410a-ab9a-f9b5446f13ee}")));
  }
  void everyKindRoundTrips() {
    QFETCH(QCborValue, value);
    const QByteArray bytes = encodeValue(value);
    QString fault;
    const std::optional<QCborValue> decoded = decodeValue(bytes, &fault);
    QVERIFY2(decoded.has_value(), qPrintable(fault));
    QCOMPARE(decoded->type(), value.type());
    QCOMPARE(*decoded, value);
    // Encoding again must give the same bytes, which also catches what comparing values may
    // overlook, such as the sign of a zero.
    QCOMPARE(encodeValue(*decoded), bytes);
  }

  // Stands apart from the round-trip table because NaN does not compare equal to itself.
  void notANumberStaysADouble() {
    const std::optional<QCborValue> decoded =
        decodeValue(encodeValue(QCborValue(std::numeric_limits<double>::quiet_NaN())));
    QVERIFY(decoded.has_value());
    QVERIFY(decoded->isDouble());
    QVERIFY(std::isnan(decoded->toDouble()));
  }

  void mapKeysKeepTheirOrder() {
    const std::optional<QCborValue> decoded = decodeValue(encodeValue(unsortedMap()));
    QVERIFY(decoded.has_value());
    // Compares with a written-out list, so the expected order does not depend on the helper map.
    QCOMPARE(decoded->toMap().keys(),
             (QList<QCborValue>{QStringLiteral("zeta"), QStringLiteral("alpha"),
                                QStringLiteral("mid"), 7}));
  }

  // The byte 1b announces an unsigned integer in eight bytes and 3b a negative one, where n stands
  // for -1 - n. So 3b with n = 2^63 - 1 gives -2^63, the smallest qint64, and 20 with n = 0 gives
  // -1.
  void integersAtTheEdgesOfTheRangeDecodeExactly_data() {
    QTest::addColumn<QByteArray>("hex");
    QTest::addColumn<qint64>("expected");
    QTest::newRow("largest") << QByteArray("1b7fffffffffffffff")
                             << std::numeric_limits<qint64>::max();
    QTest::newRow("smallest") << QByteArray("3b7fffffffffffffff")
                              << std::numeric_limits<qint64>::min();
    QTest::newRow("minus one") << QByteArray("20") << qint64(-1);
  }
  void integersAtTheEdgesOfTheRangeDecodeExactly() {
    QFETCH(QByteArray, hex);
    QFETCH(qint64, expected);
    const std::optional<QCborValue> decoded = decodeValue(QByteArray::fromHex(hex));
    QVERIFY(decoded.has_value());
    QVERIFY(decoded->isInteger());
    QCOMPARE(decoded->toInteger(), expected);
  }

  void malformedInputIsRejectedWhole_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("fault");
    const QString parse = QStringLiteral("parse error");
    const QString range = QStringLiteral("integer out of range");
    QTest::newRow("empty") << QByteArray() << "empty message";
    // 05 is already a complete integer, so the 01 after it is left over.
    QTest::newRow("trailing byte") << QByteArray::fromHex("0501") << "trailing bytes";
    QTest::newRow("two values") << (encodeValue(QCborValue(1)) + encodeValue(QCborValue(2)))
                                << "trailing bytes";
    // 63 announces three bytes of text, but only one follows.
    QTest::newRow("truncated text") << QByteArray::fromHex("6361") << parse;
    // c3 opens a two-byte UTF-8 sequence, and 28 cannot continue it.
    QTest::newRow("invalid utf-8") << QByteArray::fromHex("62c328") << parse;
    // The header claims 2^63 - 1 bytes with one present; a length must not be believed before the
    // data is there.
    QTest::newRow("text claims huge length") << QByteArray::fromHex("7b7fffffffffffff00") << parse;
    QTest::newRow("array claims huge length") << QByteArray::fromHex("9bffffffffffffff00") << parse;
    QTest::newRow("lone break") << QByteArray::fromHex("ff") << parse;
    QTest::newRow("reserved additional info") << QByteArray::fromHex("1c") << parse;
    // 9f opens an array that runs until an ff byte, which never comes.
    QTest::newRow("unterminated indefinite array") << QByteArray::fromHex("9f01") << parse;
    // a1 announces one pair; the key "a" is there, but the input ends before its value.
    QTest::newRow("map missing its value") << QByteArray::fromHex("a16161") << parse;
    // 2^63, one more than the largest qint64. The negative row two lines below is -1 - 2^63, one
    // less than the smallest.
    QTest::newRow("unsigned above qint64") << QByteArray::fromHex("1b8000000000000000") << range;
    QTest::newRow("unsigned maximum") << QByteArray::fromHex("1bffffffffffffffff") << range;
    QTest::newRow("negative below qint64") << QByteArray::fromHex("3b8000000000000000") << range;
    QTest::newRow("negative two to the 64") << QByteArray::fromHex("3bffffffffffffffff") << range;
    // The next rows hide the bad integer behind a valid element, in a key and under a tag: one
    // such integer at any of these places refuses the whole message.
    QTest::newRow("out of range inside array")
        << QByteArray::fromHex("82013bffffffffffffffff") << range;
    QTest::newRow("out of range as map key")
        << QByteArray::fromHex("a11bffffffffffffffff01") << range;
    QTest::newRow("out of range under a tag")
        << QByteArray::fromHex("c11bffffffffffffffff") << range;
    QTest::newRow("nested too deeply") << nested(2000) << "nested too deeply";
  }
  void malformedInputIsRejectedWhole() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, fault);
    QString actual;
    QVERIFY(!decodeValue(bytes, &actual).has_value());
    // Only the start of the fault is fixed, so a parse error may add detail after it.
    QVERIFY2(actual.startsWith(fault), qPrintable(actual));
  }

  // Together with the refused row of 2000 levels, this places the nesting limit somewhere from 500
  // to 1999.
  void deepButAllowedNestingDecodes() {
    const std::optional<QCborValue> decoded = decodeValue(nested(500));
    QVERIFY(decoded.has_value());
    QVERIFY(decoded->isArray());
  }

  void faultsNeverQuoteThePayload() {
    const QString secret = QStringLiteral("hunter2-secret");
    QByteArray bytes = encodeValue(QCborValue(secret));
    // Cuts off the last character, so the header still announces 14 bytes of text while 13 follow.
    bytes.chop(1);
    QString fault;
    QVERIFY(!decodeValue(bytes, &fault).has_value());
    QVERIFY(!fault.isEmpty());
    // Looks for a part of the text, so quoting just its beginning fails too.
    QVERIFY(!fault.contains(QStringLiteral("hunter")));
  }

  // Each row lists the readers in the order the test calls them, since the two lists are compared
  // element by element. Integers and doubles are accepted by asNumber() as well as by their own
  // reader; null, undefined and simple types by none.
  void readersAnswerOnlyForTheirOwnKind_data() {
    QTest::addColumn<QCborValue>("value");
    QTest::addColumn<QStringList>("accepting");
    QTest::newRow("text true") << QCborValue(QStringLiteral("true")) << QStringList{"text"};
    QTest::newRow("text 350") << QCborValue(QStringLiteral("350")) << QStringList{"text"};
    QTest::newRow("bool") << QCborValue(true) << QStringList{"bool"};
    QTest::newRow("integer") << QCborValue(350) << QStringList{"integer", "number"};
    QTest::newRow("double with integral value")
        << QCborValue(350.0) << QStringList{"real", "number"};
    QTest::newRow("bytes") << QCborValue(QByteArray("350")) << QStringList{"bytes"};
    QTest::newRow("null") << QCborValue(nullptr) << QStringList{};
    QTest::newRow("undefined") << QCborValue() << QStringList{};
    QTest::newRow("map") << QCborValue(QCborMap{{QStringLiteral("a"), 1}}) << QStringList{"map"};
    QTest::newRow("array") << QCborValue(QCborArray{1}) << QStringList{"array"};
    QTest::newRow("simple type") << QCborValue(QCborSimpleType(32)) << QStringList{};
  }
  void readersAnswerOnlyForTheirOwnKind() {
    QFETCH(QCborValue, value);
    QFETCH(QStringList, accepting);
    QStringList actual;
    if (asText(value))
      actual << "text";
    if (asBool(value))
      actual << "bool";
    if (asInteger(value))
      actual << "integer";
    if (asReal(value))
      actual << "real";
    if (asNumber(value))
      actual << "number";
    if (asBytes(value))
      actual << "bytes";
    if (asMap(value))
      actual << "map";
    if (asArray(value))
      actual << "array";
    QCOMPARE(actual, accepting);
  }

  void readersReturnTheValueUnchanged() {
    QCOMPARE(asText(QCborValue(QStringLiteral(" a "))), QStringLiteral(" a "));
    // A false that was read must differ from having no answer.
    QCOMPARE(asBool(QCborValue(false)), false);
    QCOMPARE(asInteger(QCborValue(-7)), qint64(-7));
    QCOMPARE(asReal(QCborValue(75.5)), 75.5);
    // An integer is widened to a double here, whereas asReal() refuses it.
    QCOMPARE(asNumber(QCborValue(76)), 76.0);
    QCOMPARE(asBytes(QCborValue(QByteArray("\x01", 1))), QByteArray("\x01", 1));
  }

  // The integer 1, the bytes "1" and the text "1" are three different keys; the lookup must find
  // nothing until the text one is added.
  void valueAtLooksUpTextKeysOnly() {
    QCborMap map;
    map.insert(1, QStringLiteral("integer key"));
    map.insert(QCborValue(QByteArray("1")), QStringLiteral("bytes key"));
    QVERIFY(valueAt(map, QStringLiteral("1")).isUndefined());
    map.insert(QStringLiteral("1"), QStringLiteral("text key"));
    QCOMPARE(valueAt(map, QStringLiteral("1")).toString(), QStringLiteral("text key"));
    // A value that is not a map gives undefined, even where the key looks like a valid array
    // index.
    QVERIFY(valueAt(QCborValue(QCborArray{1}), QStringLiteral("0")).isUndefined());
  }
};

// Runs with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(CodecTest)
#include "codec_test.moc"
