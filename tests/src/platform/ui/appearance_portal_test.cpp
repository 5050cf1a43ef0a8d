#include "platform/ui/appearance_portal.h"

#include <QDBusVariant>
#include <QTest>

using namespace tavisor;

Q_DECLARE_METATYPE(tavisor::ColorScheme)

class AppearancePortalTest : public QObject {
  Q_OBJECT

 private slots:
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
};

QTEST_MAIN(AppearancePortalTest)
#include "appearance_portal_test.moc"
