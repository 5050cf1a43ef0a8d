#include "shell/plugin_registrant.h"

#include "desktop/null_desktop.h"
#include "desktop/simulated_desktop.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <tavisor_hotkey/tavisor_hotkey.h>

#include <QtTest>

#include <memory>

using namespace tavisor;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tavisor::HotkeyRegistration)

namespace {

const QString kHotkey = QStringLiteral("io.pemro.tavisor/hotkey");
const QString kHotkeyEvents = QStringLiteral("io.pemro.tavisor/hotkey/events");
const QString kPaste = QStringLiteral("io.pemro.tavisor/paste");

std::unique_ptr<Desktop> desktopOf(const QString& kind) {
  if (kind == QLatin1String("none"))
    return std::make_unique<NullDesktop>(QStringLiteral("a test"));
  auto desktop = std::make_unique<SimulatedDesktop>();
  desktop->setTrusted(kind == QLatin1String("trusted"));
  return desktop;
}

}  // namespace

// Which plug-ins the host offers the main engine, and what the application's hotkey client
// makes of it: a desktop that can tap but is not trusted refuses, which the application
// answers by asking again later; one that can never tap offers no shortcuts at all.
class PluginRegistrantTest : public QObject {
  Q_OBJECT

 private slots:
  void theHotkeyPlugInIsOfferedOnlyWhereTheKeyboardCanBeTapped_data() {
    QTest::addColumn<QString>("desktop");
    QTest::addColumn<bool>("hotkeys");
    QTest::addColumn<HotkeyRegistration>("registration");
    QTest::newRow("trusted") << "trusted" << true << HotkeyRegistration::ok;
    QTest::newRow("trust refused")
        << "untrusted" << true << HotkeyRegistration::accessibilityDenied;
    QTest::newRow("no keyboard tap") << "none" << false << HotkeyRegistration::unsupportedPlatform;
  }
  void theHotkeyPlugInIsOfferedOnlyWhereTheKeyboardCanBeTapped() {
    QFETCH(QString, desktop);
    QFETCH(bool, hotkeys);
    QFETCH(HotkeyRegistration, registration);
    const std::unique_ptr<Desktop> system = desktopOf(desktop);
    QCOMPARE(system->hasKeyboardTap(), hotkeys);
    MessengerPair pair;
    QObject owner;
    registerHostPlugins(pair.first(), *system, &owner);

    QCOMPARE(pair.first()->hasHandler(kHotkey), hotkeys);
    QCOMPARE(pair.first()->hasHandler(kHotkeyEvents), hotkeys);
    // Paste is offered everywhere: it answers for itself.
    QVERIFY(pair.first()->hasHandler(kPaste));

    TavisorHotkey client(pair.second());
    const TapBinding fn(QStringLiteral("dictate"), {TapModifier::fn});
    QCOMPARE(tavisor::waitFor(client.registerBinding(fn), 5s), registration);
    // Unbinding where there is nothing to unbind is quiet.
    tavisor::waitFor(client.unregister(QStringLiteral("dictate")), 5s);
  }
};

QTEST_MAIN(PluginRegistrantTest)
#include "plugin_registrant_test.moc"
