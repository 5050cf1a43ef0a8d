/*
 * Checks that a release cannot be configured without settings for the hosted backend. One
 * table-driven test runs src/hosted_settings.cmake as a script in a separate cmake process, passes
 * it an address and a key, and judges the exit code and the error text. The other reads
 * CMakePresets.json and confirms that the release preset turns the requirement on. The two tests
 * share no state.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

namespace {

// A file of the source tree, which the build names: the build folder may lie anywhere.
QString sourceFile(const QString& path) {
  return QDir(QStringLiteral(TAVISOR_SOURCE_DIR)).filePath(path);
}

}  // namespace

// A release configure refuses to fall back on the local devstack.
class HostedSettingsTest : public QObject {
  Q_OBJECT

 private slots:
  void releaseNeedsTheHostedBackend_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("refusal");  // empty: accepted
    const QString key = QStringLiteral("sb_publishable_hostedhostedhostedhostedhost");
    QTest::newRow("hosted") << "https://abcd.example.co" << key << QString();
    QTest::newRow("nothing given") << QString() << QString()
                                   << "TAVISOR_BACKEND_URL is not set to the hosted backend; "
                                      "TAVISOR_PUBLISHABLE_KEY is not set";
    // This address is also plain http and on this machine, yet the row expects the wording for an
    // address that was not set.
    QTest::newRow("the devstack's") << "http://127.0.0.1:54321"
                                    << "sb_publishable_devstack0000000000000000000"
                                    << "TAVISOR_BACKEND_URL is not set to the hosted backend";
    QTest::newRow("no key") << "https://abcd.example.co" << QString()
                            << "TAVISOR_PUBLISHABLE_KEY is not set";
    QTest::newRow("plain http") << "http://abcd.example.co" << key << "must be an https://";
    QTest::newRow("this machine") << "https://localhost:54321" << key << "points at this machine";
  }
  void releaseNeedsTheHostedBackend() {
    QFETCH(QString, url);
    QFETCH(QString, key);
    QFETCH(QString, refusal);
    const QString script = sourceFile(QStringLiteral("src/hosted_settings.cmake"));
    QVERIFY2(QFileInfo::exists(script), qPrintable(script));
    QProcess cmake;
    // The -D settings have to stand before -P, because cmake runs the script with what was defined
    // ahead of it.
    cmake.start(QStringLiteral("cmake"),
                {QStringLiteral("-DTAVISOR_BACKEND_URL=") + url,
                 QStringLiteral("-DTAVISOR_PUBLISHABLE_KEY=") + key, QStringLiteral("-P"), script});
    QVERIFY(cmake.waitForFinished(tavisor::testing::waitLimitMs(20000)));
    // cmake wraps long messages over indented lines; simplified() joins them with single spaces,
    // so a refusal can be found as one phrase.
    const QString output = QString::fromUtf8(cmake.readAllStandardError()).simplified();
    if (refusal.isEmpty()) {
      QCOMPARE(cmake.exitCode(), 0);
      return;
    }
    QVERIFY(cmake.exitCode() != 0);
    QVERIFY2(output.contains(QStringLiteral("A release needs the hosted services")),
             qPrintable(output));
    QVERIFY2(output.contains(refusal), qPrintable(output));
  }

  void theReleasePresetAsksForThem() {
    QFile presets(sourceFile(QStringLiteral("CMakePresets.json")));
    QVERIFY(presets.open(QIODevice::ReadOnly));
    const QJsonArray configures =
        QJsonDocument::fromJson(presets.readAll())[QStringLiteral("configurePresets")].toArray();
    // Malformed JSON or a missing list leaves the array empty, so the search gives end() and the
    // check after it fails.
    const auto release = std::find_if(configures.begin(), configures.end(), [](const auto& p) {
      return p.toObject()[QStringLiteral("name")] == QStringLiteral("release");
    });
    QVERIFY(release != configures.end());
    // toString() gives an empty string for a JSON boolean, so the preset has to hold the text
    // "ON".
    QCOMPARE(release->toObject()[QStringLiteral("cacheVariables")]
                 .toObject()[QStringLiteral("TAVISOR_REQUIRE_HOSTED")]
                 .toString(),
             QStringLiteral("ON"));
  }
};

QTEST_GUILESS_MAIN(HostedSettingsTest)
#include "hosted_settings_test.moc"
