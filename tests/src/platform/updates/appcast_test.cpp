/*
 * Tests how the update feed is parsed, how versions are ordered and how the newest item is chosen,
 * with in-memory data and no network. The parsing tests hand whole documents to parseAppcast and
 * expect items or a FormatException. The choosing test builds its items by hand, so it does not
 * depend on the parser.
 */
#include "platform/updates/appcast.h"

#include <async/failure.h>

#include <QtTest>

using namespace tavisor;

namespace {

// Puts the items unescaped into an otherwise complete feed and binds the sparkle prefix they may
// use. Empty input gives a valid channel without items.
QByteArray feed(const QByteArray& items) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<rss version=\"2.0\" "
         "xmlns:sparkle=\"http://www.andymatuschak.org/xml-namespaces/sparkle\">"
         "<channel><title>Tavisor</title>" +
         items + "</channel></rss>";
}

}  // namespace

class AppcastTest : public QObject {
  Q_OBJECT

 private slots:
  void compareVersions_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("order");
    QTest::newRow("equal") << "1.2.3"
                           << "1.2.3" << 0;
    // As text 1.10.0 would sort before 1.9.0; as numbers 10 is above 9.
    QTest::newRow("numbers, not text") << "1.10.0"
                                       << "1.9.0" << 1;
    QTest::newRow("patch") << "1.2.3"
                           << "1.2.4" << -1;
    QTest::newRow("missing parts are zero") << "1.0"
                                            << "1.0.0" << 0;
    QTest::newRow("longer with a number is newer") << "1.0.1"
                                                   << "1.0" << 1;
    // Letters after a number mark a pre-release, which comes before the same version without them.
    QTest::newRow("pre-release before release") << "1.0b1"
                                                << "1.0" << -1;
    QTest::newRow("pre-release with separator") << "1.0-beta"
                                                << "1.0" << -1;
    QTest::newRow("later pre-release") << "1.0b2"
                                       << "1.0b1" << 1;
    // Where one version has a number and the other letters, the number is newer: .1 beats b.
    QTest::newRow("release after a pre-release of the next part") << "1.0.1"
                                                                  << "1.0b" << 1;
    QTest::newRow("leading zeros") << "1.02"
                                   << "1.2" << 0;
    // Both numbers exceed 32 bits, so reading them as int would overflow; the one with 13 digits
    // is the larger.
    QTest::newRow("long numbers") << "2024010112345"
                                  << "999999999999" << 1;
    QTest::newRow("major wins") << "2.0"
                                << "1.99.99" << 1;
  }

  void compareVersions() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, order);
    // The size of the result is left open and only its sign compared: 7 becomes 1, -3 becomes -1.
    const auto sign = [](int v) { return (v > 0) - (v < 0); };
    // The slot's own name hides the function, hence the qualified call. Swapping the arguments
    // must turn the sign round, or sorting by it would be inconsistent.
    QCOMPARE(sign(tavisor::compareVersions(a, b)), order);
    QCOMPARE(sign(tavisor::compareVersions(b, a)), -order);
  }

  void readsItemsOfEitherForm() {
    const auto items = parseAppcast(
        feed("<item><title>One</title>"
             "<enclosure url=\"https://x.example/a.zip\" sparkle:version=\"1.3.0\" "
             "sparkle:shortVersionString=\"1.3\" length=\"1\" type=\"application/octet-stream\"/>"
             "</item>"
             "<item><title>Two</title><sparkle:version>1.4.0</sparkle:version>"
             "<sparkle:shortVersionString>1.4</sparkle:shortVersionString>"
             "<description><![CDATA[<b>notes</b>]]></description></item>"
             "<item><title>No version</title><enclosure url=\"https://x.example/b.zip\"/></item>"));
    // The version may be an attribute of the enclosure or an element of its own. The third item
    // has a file but no version, so it is skipped without failing the feed.
    QCOMPARE(items.size(), 2);
    QCOMPARE(items[0].title, QStringLiteral("One"));
    QCOMPARE(items[0].versionString, QStringLiteral("1.3.0"));
    QCOMPARE(items[0].displayVersionString, QStringLiteral("1.3"));
    QCOMPARE(items[0].fileUrl, QStringLiteral("https://x.example/a.zip"));
    QCOMPARE(items[1].versionString, QStringLiteral("1.4.0"));
    QCOMPARE(items[1].displayVersionString, QStringLiteral("1.4"));
  }

  // The prefix su is bound to the same namespace address, which is what identifies the version
  // attribute.
  void theNamespaceCountsNotThePrefix() {
    const QByteArray document =
        "<rss xmlns:su=\"http://www.andymatuschak.org/xml-namespaces/sparkle\"><channel>"
        "<item><enclosure url=\"u\" su:version=\"2.0\"/></item></channel></rss>";
    const auto items = parseAppcast(document);
    QCOMPARE(items.size(), 1);
    QCOMPARE(items[0].versionString, QStringLiteral("2.0"));
  }

  // A valid feed without items gives an empty list, where a broken one throws.
  void anEmptyChannelHasNoItems() { QVERIFY(parseAppcast(feed("")).isEmpty()); }

  void badDocumentsAreRejected_data() {
    QTest::addColumn<QByteArray>("document");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not XML") << QByteArray("{\"version\": \"9.9\"}");
    QTest::newRow("an HTML page") << QByteArray("<html><body>Not found</body></html>");
    // The first 150 bytes end within the header feed() writes, before the item begins, so the
    // channel is left open.
    QTest::newRow("cut off") << feed("<item><sparkle:version>9.0</sparkle:version>").left(150);
    QTest::newRow("unclosed item")
        << QByteArray("<rss><channel><item><title>x</title></channel></rss>");
    QTest::newRow("undeclared prefix") << QByteArray(
        "<rss><channel><item><enclosure sparkle:version=\"9\"/></item></channel></rss>");
    // XML allows a single root element, so a second one after the closed feed is an error.
    QTest::newRow("trailing garbage") << feed("") + "<rss/>";
  }

  void badDocumentsAreRejected() {
    QFETCH(QByteArray, document);
    // Each kind of bad document gives the same exception type, so a caller can handle them in one
    // place.
    QVERIFY_THROWS_EXCEPTION(FormatException, parseAppcast(document));
  }

  void newestUpdatePicksTheHighestNewerItem_data() {
    QTest::addColumn<QStringList>("versions");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("expected");  // empty: none
    QTest::newRow("one newer") << QStringList{"1.3.0"} << "1.2.0"
                               << "1.3.0";
    QTest::newRow("equal") << QStringList{"1.2.0"} << "1.2.0"
                           << "";
    QTest::newRow("older") << QStringList{"1.1.9"} << "1.2.0"
                           << "";
    // The highest stands in the middle, so taking the first or the last fails, and 1.2.10 beats
    // 1.2.9 only when compared as numbers.
    QTest::newRow("highest regardless of order")
        << QStringList{"1.2.9", "1.2.10", "1.2.2"} << "1.2.0"
        << "1.2.10";
    QTest::newRow("none") << QStringList{} << "1.2.0"
                          << "";
  }

  void newestUpdatePicksTheHighestNewerItem() {
    QFETCH(QStringList, versions);
    QFETCH(QString, current);
    QFETCH(QString, expected);
    QList<AppcastItem> items;
    // The version doubles as the title, while the display version and file address stay empty: the
    // choice has to work from the version alone.
    for (const QString& v : versions)
      items.append({v, v, {}, {}});
    const auto best = newestUpdate(items, current);
    // No newer item gives an empty result, which is compared as an empty string.
    QCOMPARE(best ? best->versionString : QString(), expected);
  }
};

QTEST_GUILESS_MAIN(AppcastTest)
#include "appcast_test.moc"
