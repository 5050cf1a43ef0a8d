#include "platform/device/device_report.h"

#include "platform/app/desktop_app_platform.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <preferences/preferences.h>

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

QString dump(const DeviceReport& report) {
  return QString::fromStdString(report.toJson().dump());
}

}  // namespace

class DeviceReportTest : public QObject {
  Q_OBJECT

 private slots:
  void deviceId_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<bool>("kept");

    QTest::newRow("none stored") << std::optional<QString>() << false;
    QTest::newRow("7 characters") << std::optional<QString>(QStringLiteral("abcdefg")) << false;
    QTest::newRow("8 characters") << std::optional<QString>(QStringLiteral("abcdefgh")) << true;
    QTest::newRow("empty") << std::optional<QString>(QString()) << false;
  }

  void deviceId() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(bool, kept);

    QMap<QString, PreferenceValue> initial;
    if (stored)
      initial.insert(deviceIdKey, *stored);
    auto prefs = Preferences::inMemory(initial);

    const QString id = waitFor(loadDeviceId(*prefs), 5s);
    if (kept) {
      QCOMPARE(id, *stored);
    } else {
      QCOMPARE(id.size(), 11);
      QVERIFY2(QRegularExpression(QStringLiteral("^[A-Za-z0-9_-]{11}$")).match(id).hasMatch(),
               qPrintable(id));
    }
    QCOMPARE(prefs->getString(deviceIdKey), std::optional<QString>(id));
    // Made once: asked again, the same id comes back.
    QCOMPARE(waitFor(loadDeviceId(*prefs), 5s), id);
  }

  void freshIdsDiffer() {
    auto first = Preferences::inMemory();
    auto second = Preferences::inMemory();
    QVERIFY(waitFor(loadDeviceId(*first), 5s) != waitFor(loadDeviceId(*second), 5s));
  }

  void idKeptAcrossRuns() {
    const QString path = QDir::temp().filePath(QStringLiteral("device_report_prefs.json"));
    QFile::remove(path);
    QString id;
    {
      auto prefs = waitFor(Preferences::open(path), 5s);
      id = waitFor(loadDeviceId(*prefs), 5s);
    }
    auto reopened = waitFor(Preferences::open(path), 5s);
    QCOMPARE(waitFor(loadDeviceId(*reopened), 5s), id);
    QFile::remove(path);
  }

  void shortVersion_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<std::optional<QString>>("expected");

    QTest::newRow("macOS text") << "Version 14.2.1 (Build 23C71)"
                                << std::optional<QString>(QStringLiteral("14.2.1"));
    QTest::newRow("bare") << "12" << std::optional<QString>(QStringLiteral("12"));
    QTest::newRow("trailing dot") << "v13. beta" << std::optional<QString>(QStringLiteral("13"));
    QTest::newRow("no digits") << "unknown" << std::optional<QString>();
    QTest::newRow("empty") << "" << std::optional<QString>();
  }

  void shortVersion() {
    QFETCH(QString, text);
    QFETCH(std::optional<QString>, expected);
    QCOMPARE(shortOsVersion(text), expected);
  }

  void report_data() {
    QTest::addColumn<QString>("osText");
    QTest::addColumn<QCborValue>("modelReply");
    QTest::addColumn<QString>("json");

    QTest::newRow("everything") << "Version 14.2.1 (Build 23C71)"
                                << QCborValue(QStringLiteral("Mac14,2"))
                                << "{\"id\":\"abcdefgh\",\"platform\":\"macos\",\"os_version\":"
                                   "\"14.2.1\",\"model\":\"Mac14,2\",\"app_version\":\"1.4.0\"}";
    QTest::newRow("no version, no model")
        << "unknown" << QCborValue(nullptr)
        << "{\"id\":\"abcdefgh\",\"platform\":\"macos\",\"app_version\":\"1.4.0\"}";
  }

  void report() {
    QFETCH(QString, osText);
    QFETCH(QCborValue, modelReply);
    QFETCH(QString, json);

    MessengerPair pair;
    MethodChannel host(pair.second(), DesktopAppPlatform::channelName);
    host.setMethodCallHandler(MethodChannel::SyncHandler([modelReply](MethodCall call) {
      if (call.method == QLatin1String("deviceModel"))
        return MethodResponse::success(modelReply);
      return MethodResponse::notImplemented();
    }));
    DesktopAppPlatform platform(pair.first());
    auto prefs = Preferences::inMemory({{deviceIdKey, QStringLiteral("abcdefgh")}});

    const DeviceReport report =
        waitFor(loadDeviceReport(*prefs, platform, osText, QStringLiteral("1.4.0")), 5s);
    QCOMPARE(report.platform(), QStringLiteral("macos"));
    QCOMPARE(dump(report), json);
  }
};

QTEST_MAIN(DeviceReportTest)
#include "device_report_test.moc"
