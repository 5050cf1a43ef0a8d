#include <crash_reporting/dsn.h>

#include <QtTest>

using namespace tavisor;

namespace {
const QString kKey = QStringLiteral("0123456789abcdef0123456789abcdef");
}

class DsnTest : public QObject {
  Q_OBJECT

 private slots:
  void parsesValidDsns_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("project");
    QTest::addColumn<QString>("envelopeUrl");

    QTest::newRow("hosted") << "https://" + kKey + "@o1.ingest.example.io/4506"
                            << "o1.ingest.example.io"
                            << "4506"
                            << "https://o1.ingest.example.io/api/4506/envelope/";
    QTest::newRow("port") << "https://" + kKey + "@errors.example.com:8443/7"
                          << "errors.example.com"
                          << "7"
                          << "https://errors.example.com:8443/api/7/envelope/";
    QTest::newRow("path prefix") << "https://" + kKey + "@example.com/tracker/eu/12"
                                 << "example.com"
                                 << "12"
                                 << "https://example.com/tracker/eu/api/12/envelope/";
    QTest::newRow("upper-case key") << "https://" + kKey.toUpper() + "@example.com/1"
                                    << "example.com"
                                    << "1"
                                    << "https://example.com/api/1/envelope/";
    QTest::newRow("surrounding blanks") << "  https://" + kKey + "@example.com/3\n"
                                        << "example.com"
                                        << "3"
                                        << "https://example.com/api/3/envelope/";
    QTest::newRow("http on 127.0.0.1") << "http://" + kKey + "@127.0.0.1:5555/42"
                                       << "127.0.0.1"
                                       << "42"
                                       << "http://127.0.0.1:5555/api/42/envelope/";
    QTest::newRow("http on localhost") << "http://" + kKey + "@localhost/42"
                                       << "localhost"
                                       << "42"
                                       << "http://localhost/api/42/envelope/";
    QTest::newRow("http on ::1") << "http://" + kKey + "@[::1]:9000/5"
                                 << "::1"
                                 << "5"
                                 << "http://[::1]:9000/api/5/envelope/";
  }
  void parsesValidDsns() {
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(QString, project);
    QFETCH(QString, envelopeUrl);

    const auto dsn = Dsn::parse(text);
    QVERIFY(dsn);
    QCOMPARE(dsn->publicKey().toLower(), kKey);
    QCOMPARE(dsn->host(), host);
    QCOMPARE(dsn->projectId(), project);
    QCOMPARE(dsn->envelopeUrl().toString(QUrl::FullyEncoded), envelopeUrl);
    // The rebuilt text names the same project.
    QCOMPARE(Dsn::parse(dsn->toString()), dsn);
  }

  void rejectsWhatIsNotADsn_data() {
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("blanks") << "   ";
    QTest::newRow("not a URL") << "definitely not a dsn";
    QTest::newRow("no key") << "https://example.com/42";
    QTest::newRow("short key") << "https://" + kKey.left(31) + "@example.com/42";
    QTest::newRow("long key") << "https://" + kKey + "0@example.com/42";
    QTest::newRow("key not hex") << "https://" + kKey.left(31) + "g@example.com/42";
    QTest::newRow("secret part") << "https://" + kKey + ":" + kKey + "@example.com/42";
    QTest::newRow("no host") << "https://" + kKey + "@/42";
    QTest::newRow("no project") << "https://" + kKey + "@example.com";
    QTest::newRow("root only") << "https://" + kKey + "@example.com/";
    QTest::newRow("trailing slash") << "https://" + kKey + "@example.com/42/";
    QTest::newRow("project not a number") << "https://" + kKey + "@example.com/abc";
    QTest::newRow("empty prefix segment") << "https://" + kKey + "@example.com//42";
    QTest::newRow("query") << "https://" + kKey + "@example.com/42?x=1";
    QTest::newRow("fragment") << "https://" + kKey + "@example.com/42#f";
    QTest::newRow("http elsewhere") << "http://" + kKey + "@example.com/42";
    QTest::newRow("http on a LAN address") << "http://" + kKey + "@192.168.1.10/42";
    QTest::newRow("other scheme") << "ftp://" + kKey + "@example.com/42";
  }
  void rejectsWhatIsNotADsn() {
    QFETCH(QString, text);
    QCOMPARE(Dsn::parse(text), std::nullopt);
  }

  void authHeaderCarriesThePublicKey() {
    const auto dsn = Dsn::parse("https://" + kKey + "@example.com/42");
    QVERIFY(dsn);
    QCOMPARE(dsn->authHeader(QStringLiteral("tavisor-crash/1.2.3")),
             QByteArray("Sentry sentry_version=7, sentry_key=" + kKey.toLatin1() +
                        ", sentry_client=tavisor-crash/1.2.3"));
  }
};

QTEST_GUILESS_MAIN(DsnTest)
#include "dsn_test.moc"
