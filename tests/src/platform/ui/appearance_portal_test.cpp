#include "platform/ui/appearance_portal.h"

#include <keyring/private_session_bus.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>

using namespace tavisor;

Q_DECLARE_METATYPE(tavisor::ColorScheme)

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.Settings");

}  // namespace

// The desktop's settings portal as the program meets it: Read answers the scheme as a
// variant inside a variant.
class FakeSettingsPortal : public QObject {
  Q_OBJECT
  Q_CLASSINFO("D-Bus Interface", "org.freedesktop.portal.Settings")

 public:
  std::atomic<uint> scheme{2};

 public slots:
  QDBusVariant Read(const QString&, const QString&) {
    return QDBusVariant(QVariant::fromValue(QDBusVariant(scheme.load())));
  }
};

class AppearancePortalTest : public QObject {
  Q_OBJECT

 private slots:
  // A switch of the desktop's scheme after the start reaches the program; other settings
  // change nothing. First of all, before anything in the process has used a D-Bus variant.
  void followsALaterSwitchOfTheScheme() {
    if (!skip_.isEmpty())
      QSKIP(qPrintable(skip_));
    QVERIFY2(failure_.isEmpty(), qPrintable(failure_));
    // The portal answers from a thread of its own: the program's first read blocks.
    struct Portal {
      QThread thread;
      FakeSettingsPortal fake;
      QDBusConnection bus;
      explicit Portal(const QString& address)
          : bus(QDBusConnection::connectToBus(address, QStringLiteral("portal"))) {
        fake.moveToThread(&thread);
        thread.start();
      }
      ~Portal() {
        bus.unregisterObject(kPath);
        QDBusConnection::disconnectFromBus(QStringLiteral("portal"));
        thread.quit();
        thread.wait();
      }
    } fakePortal(bus_.address());
    QDBusConnection& portalBus = fakePortal.bus;
    QVERIFY(portalBus.isConnected());
    QVERIFY(portalBus.registerObject(kPath, &fakePortal.fake, QDBusConnection::ExportAllSlots));
    QVERIFY(portalBus.registerService(kService));

    AppearancePortal portal;
    QCOMPARE(portal.scheme(), ColorScheme::light);
    QSignalSpy changed(&portal, &AppearancePortal::changed);
    const auto send = [&](const QString& group, const QString& key, const QVariant& value) {
      QDBusMessage signal = QDBusMessage::createSignal(kPath, kInterface, "SettingChanged");
      signal << group << key << QVariant::fromValue(QDBusVariant(value));
      QVERIFY(portalBus.send(signal));
    };
    send(QStringLiteral("org.gnome.desktop.interface"), QStringLiteral("color-scheme"), 1u);
    send(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("accent-color"), 1u);
    send(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 1u);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 1, 10000);
    QCOMPARE(changed.first().first().value<ColorScheme>(), ColorScheme::dark);
    QCOMPARE(portal.scheme(), ColorScheme::dark);
    send(QStringLiteral("org.freedesktop.appearance"), QStringLiteral("color-scheme"), 2u);
    QTRY_COMPARE_WITH_TIMEOUT(changed.size(), 2, 10000);
    QCOMPARE(portal.scheme(), ColorScheme::light);
  }

  void readsThePortalValue_data() {
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<ColorScheme>("scheme");
    QTest::newRow("dark") << QVariant(1u) << ColorScheme::dark;
    QTest::newRow("light") << QVariant(2u) << ColorScheme::light;
    QTest::newRow("no preference") << QVariant(0u) << ColorScheme::noPreference;
    QTest::newRow("unknown number") << QVariant(7u) << ColorScheme::noPreference;
    QTest::newRow("text") << QVariant(QStringLiteral("1")) << ColorScheme::noPreference;
    QTest::newRow("nested variant")
        << QVariant::fromValue(QDBusVariant(QVariant::fromValue(QDBusVariant(1u))))
        << ColorScheme::dark;
    QTest::newRow("nothing") << QVariant() << ColorScheme::noPreference;
  }

  void readsThePortalValue() {
    QFETCH(QVariant, value);
    QFETCH(ColorScheme, scheme);
    QCOMPARE(AppearancePortal::schemeFromValue(value), scheme);
  }

 public:
  AppearancePortalTest(testing::PrivateSessionBus& bus, QString skip, QString failure)
      : bus_(bus), skip_(std::move(skip)), failure_(std::move(failure)) {}

 private:
  testing::PrivateSessionBus& bus_;
  QString skip_;
  QString failure_;
};

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // A bus of the test's own, before anything in this process speaks to a session bus.
  testing::PrivateSessionBus bus(testing::PrivateSessionBus::Secrets::none);
  const auto [skip, failure] = bus.startForThisProcess();
  AppearancePortalTest test(bus, skip, failure);
  return QTest::qExec(&test, argc, argv);
}
#include "appearance_portal_test.moc"
