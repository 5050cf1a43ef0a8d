/*
 * Lays a JSON text of overrides over a default startup environment and reads the result back. Text
 * that does not give an object must return false and leave the environment untouched. An object's
 * keys must each reach their own part.
 */
#include "app/startup_overrides.h"
#include "app/main_engine.h"
#include "app/tavisor_app.h"

#include <secure_storage/secure_store.h>

#include <async/wait.h>

#include <QtTest>

using namespace tavisor;

class StartupOverridesTest : public QObject {
  Q_OBJECT

 private slots:
  void textThatIsNoObjectChangesNothing_data() {
    QTest::addColumn<QByteArray>("json");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("not json") << QByteArray("{\"backendUrl\":");
    QTest::newRow("an array") << QByteArray("[\"backendUrl\"]");
  }

  void textThatIsNoObjectChangesNothing() {
    QFETCH(QByteArray, json);
    StartupEnvironment environment;
    QVERIFY(!applyStartupOverrides(environment, json));
    QCOMPARE(environment.config, AppConfig::builtIn());
    QVERIFY(!environment.sessionStore);
    QVERIFY(!environment.captureFactory);
  }

  void eachKeyReplacesItsPart() {
    StartupEnvironment environment;
    // The session is JSON text inside a JSON string, hence the double escaping; the store must
    // hand back the inner text {"a":1}.
    const QByteArray json =
        "{\"backendUrl\": \"http://127.0.0.1:9\", \"preferencesPath\": \"/tmp/p.json\", "
        "\"session\": \"{\\\"a\\\":1}\", \"microphoneWav\": \"/tmp/a.wav\", "
        "\"applicationSupportPath\": 7}";
    // One value has the wrong type, yet the call succeeds: a bad value costs only its own key.
    QVERIFY(applyStartupOverrides(environment, json));
    QCOMPARE(environment.config.backendUrl(), QStringLiteral("http://127.0.0.1:9"));
    QCOMPARE(environment.config.publishableKey(), AppConfig::builtIn().publishableKey());
    QCOMPARE(environment.preferencesPath, QStringLiteral("/tmp/p.json"));
    // A value of the wrong kind is left out.
    QVERIFY(environment.applicationSupportPath.isEmpty());
    QVERIFY(environment.sessionStore);
    QCOMPARE(tavisor::waitFor(environment.sessionStore->read()), QStringLiteral("{\"a\":1}"));
    QVERIFY(environment.captureFactory);
    // Calling the factory matters, since a factory that is set could still return null.
    QVERIFY(environment.captureFactory());
  }
};

QTEST_GUILESS_MAIN(StartupOverridesTest)
#include "startup_overrides_test.moc"
