#include <crash_reporting/crash_client.h>
#include <crash_reporting/crash_event.h>
#include <crash_reporting/envelope.h>

#include <QtTest>

using namespace tavisor;
using json = nlohmann::ordered_json;

namespace {

const QString kDsn = QStringLiteral("https://0123456789abcdef0123456789abcdef@example.com/42");

json parse(const QByteArray& bytes) {
  return json::parse(bytes.begin(), bytes.end());
}

}  // namespace

class EnvelopeTest : public QObject {
  Q_OBJECT

 private slots:
  void eventEnvelopeHasHeaderItemHeaderAndPayload() {
    const auto dsn = Dsn::parse(kDsn);
    QVERIFY(dsn);
    // Multi-byte text: the length counts bytes, not characters.
    const QByteArray payload = QStringLiteral("{\"message\":\"Grüße 😀\"}").toUtf8();
    const QDateTime sentAt(QDate(2026, 3, 4), QTime(5, 6, 7, 89), Qt::UTC);
    const QByteArray bytes = Envelope::encodeEvent(
        QStringLiteral("00112233445566778899aabbccddeeff"), payload, *dsn, sentAt);

    const QList<QByteArray> lines = bytes.split('\n');
    QCOMPARE(lines.size(), 4);  // header, item header, payload, and the empty rest
    QCOMPARE(lines[3], QByteArray());
    const json header = parse(lines[0]);
    QCOMPARE(header["event_id"], "00112233445566778899aabbccddeeff");
    QCOMPARE(header["dsn"], kDsn.toStdString());
    QCOMPARE(header["sent_at"], "2026-03-04T05:06:07.089Z");
    QCOMPARE(header["sdk"]["name"], CrashClient::clientName().toStdString());
    QCOMPARE(lines[1], QByteArray("{\"type\":\"event\",\"length\":") +
                           QByteArray::number(payload.size()) + "}");
    QCOMPARE(lines[2], payload);

    const auto back = Envelope::parse(bytes);
    QVERIFY(back);
    QCOMPARE(back->header, header);
    QCOMPARE(back->items.size(), 1);
    QCOMPARE(back->items[0].header["type"], "event");
    QCOMPARE(back->items[0].payload, payload);
  }

  void parseReadsItemsWithAndWithoutLength() {
    const QByteArray bytes =
        "{\"event_id\":\"x\"}\n"
        "{\"type\":\"attachment\",\"length\":6}\nab\ncd\n\n"
        "{\"type\":\"event\"}\n{\"a\":1}\n";
    const auto envelope = Envelope::parse(bytes);
    QVERIFY(envelope);
    QCOMPARE(envelope->items.size(), 2);
    QCOMPARE(envelope->items[0].payload, QByteArray("ab\ncd\n"));
    QCOMPARE(envelope->items[1].payload, QByteArray("{\"a\":1}"));
  }

  void parseRejectsMalformedEnvelopes_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("header not JSON") << QByteArray("event\n{\"type\":\"event\"}\n{}\n");
    QTest::newRow("header not an object") << QByteArray("[1]\n");
    QTest::newRow("item header not JSON") << QByteArray("{}\nnope\n{}\n");
    QTest::newRow("item without type") << QByteArray("{}\n{\"length\":2}\n{}\n");
    QTest::newRow("length past the end")
        << QByteArray("{}\n{\"type\":\"event\",\"length\":9}\n{}\n");
    QTest::newRow("negative length") << QByteArray("{}\n{\"type\":\"event\",\"length\":-1}\n{}\n");
    QTest::newRow("payload longer than length")
        << QByteArray("{}\n{\"type\":\"event\",\"length\":1}\n{}\n");
  }
  void parseRejectsMalformedEnvelopes() {
    QFETCH(QByteArray, bytes);
    QVERIFY(!Envelope::parse(bytes));
  }

  void eventJsonCarriesEveryFieldTheServiceReads() {
    CrashEvent event;
    event.eventId = QStringLiteral("00112233445566778899aabbccddeeff");
    event.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 6), Qt::UTC);
    event.level = CrashLevel::fatal;
    event.exception = CrashException{
        QStringLiteral("StateError"), QStringLiteral("bad state"),
        QList<StackFrame>{{QStringLiteral("main"), QStringLiteral("/bin/tavisor"), 0x1f}},
        ExceptionMechanism{QStringLiteral("terminate"), false}};
    event.contexts[QStringLiteral("log")] = {
        {QStringLiteral("message"), QStringLiteral("ERROR [x] y")}};
    Breadcrumb crumb;
    crumb.message = QStringLiteral("/home");
    crumb.category = QStringLiteral("navigation");
    crumb.type = QStringLiteral("navigation");
    crumb.timestamp = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 0), Qt::UTC);
    crumb.data = {{QStringLiteral("from"), QStringLiteral("/welcome")},
                  {QStringLiteral("count"), 3},
                  {QStringLiteral("flags"), QVariantList{true, 1.5}}};
    event.breadcrumbs = QList<Breadcrumb>{crumb};
    event.user = CrashUser{QStringLiteral("user-1"), {}, {}, {}};
    event.environment = QStringLiteral("prod");
    event.release = QStringLiteral("tavisor@1.0.0");
    event.request = QVariantMap{{QStringLiteral("url"), QStringLiteral("https://x")}};

    const json out = toJson(event, QStringLiteral("tavisor-crash"), QStringLiteral("1.0.0"));
    const json expected = {
        {"event_id", "00112233445566778899aabbccddeeff"},
        {"timestamp", "2026-01-02T03:04:05.006Z"},
        {"platform", "native"},
        {"level", "fatal"},
        {"release", "tavisor@1.0.0"},
        {"environment", "prod"},
        {"exception",
         {{"values",
           json::array({{{"type", "StateError"},
                         {"value", "bad state"},
                         {"mechanism", {{"type", "terminate"}, {"handled", false}}},
                         {"stacktrace",
                          {{"frames", json::array({{{"function", "main"},
                                                    {"package", "/bin/tavisor"},
                                                    {"instruction_addr", "0x1f"}}})}}}}})}}},
        {"contexts", {{"log", {{"message", "ERROR [x] y"}}}}},
        {"breadcrumbs",
         {{"values",
           json::array(
               {{{"timestamp", "2026-01-02T03:04:00.000Z"},
                 {"type", "navigation"},
                 {"category", "navigation"},
                 {"message", "/home"},
                 {"level", "info"},
                 {"data",
                  {{"count", 3}, {"flags", json::array({true, 1.5})}, {"from", "/welcome"}}}}})}}},
        {"user", {{"id", "user-1"}}},
        {"request", {{"url", "https://x"}}},
        {"sdk", {{"name", "tavisor-crash"}, {"version", "1.0.0"}}}};
    QCOMPARE(QString::fromStdString(out.dump()), QString::fromStdString(expected.dump()));
  }

  void eventJsonLeavesOutWhatIsNotThere() {
    CrashEvent event;
    event.eventId = newCrashEventId();
    const json out = toJson(event, QStringLiteral("c"), QStringLiteral("1"));
    for (const char* absent :
         {"exception", "contexts", "breadcrumbs", "user", "request", "release", "environment"})
      QVERIFY2(!out.contains(absent), absent);

    event.breadcrumbs = QList<Breadcrumb>{};
    QCOMPARE(toJson(event, QStringLiteral("c"), QStringLiteral("1"))["breadcrumbs"],
             json({{"values", json::array()}}));
  }

  void eventIdsAre32LowerHexDigits() {
    const QString id = newCrashEventId();
    QVERIFY2(QRegularExpression(QStringLiteral("^[0-9a-f]{32}$")).match(id).hasMatch(),
             qPrintable(id));
    QVERIFY(newCrashEventId() != id);
  }
};

QTEST_GUILESS_MAIN(EnvelopeTest)
#include "envelope_test.moc"
