#include "whole_system.h"

#include "engine/engine_runner.h"

#include <channels/envelope.h>
#include <channels/messenger.h>
#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

namespace {

// The error replies of the host's hotkey plug-in from now on, as they cross the channel.
std::shared_ptr<QList<ChannelError>> hearRefusals(BinaryMessenger& hostSide) {
  auto* messenger = dynamic_cast<InProcessMessenger*>(&hostSide);
  const QString channel = QStringLiteral("io.pemro.tavisor/hotkey");
  if (!messenger || !messenger->hasHandler(channel))
    return nullptr;
  auto refusals = std::make_shared<QList<ChannelError>>();
  messenger->setMessageHandler(channel, [plugin = messenger->handlerOf(channel), refusals](
                                            const QByteArray& message, BinaryReply reply) {
    plugin(message, [reply, refusals](const QByteArray& bytes) {
      if (const auto result = decodeReply(bytes); result && result->isError())
        refusals->append(result->error);
      reply(bytes);
    });
  });
  return refusals;
}

}  // namespace

// A launch without Accessibility: the shortcuts cannot be bound until the user allows it,
// and then they are without a restart.
class AccessibilityGrantTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void theShortcutsAreBoundSoonAfterTrustIsGranted() {
    WholeSystem system;
    SimulatedDesktop& desktop = system.desktop;
    desktop.setTrusted(false);
    QVERIFY(system.start());
    auto* hotkeys = system.host->findChild<TavisorHotkeyPlugin*>();
    QVERIFY(hotkeys);
    const auto refusals = hearRefusals(*system.host->mainEngine()->hostMessenger());
    QVERIFY(refusals);

    // Each shortcut says why it is not bound, and the keyboard is not watched.
    const QString notBound = QStringLiteral("dictate (Fn) not bound: accessibilityDenied");
    QTRY_VERIFY2_WITH_TIMEOUT(system.log->text().contains(notBound), qPrintable(system.log->text()),
                              20000);
    QCOMPARE(desktop.tapCount(), 0);
    QVERIFY(!hotkeys->recognizer().hasBinding(QStringLiteral("dictate")));
    // The host told it why, in its own words.
    QVERIFY(!refusals->isEmpty());
    for (const ChannelError& refusal : *refusals) {
      QCOMPARE(refusal.code, QStringLiteral("accessibility_denied"));
      QCOMPARE(refusal.message,
               QStringLiteral("Accessibility permission is required to watch the keyboard"));
    }
    // A tap of fn does nothing meanwhile.
    system.tapFn();

    // The program asks again every 3 s (the dictation controller's tests hold that period on
    // a timeline of their own): here it is enough that it asks again without a restart.
    desktop.setTrusted(true);
    QTRY_VERIFY_WITH_TIMEOUT(hotkeys->recognizer().hasBinding(QStringLiteral("dictate")), 5000);
    QCOMPARE(desktop.tapCount(), 1);
    QTRY_VERIFY(hotkeys->recognizer().hasBinding(QStringLiteral("translate")));
    QTRY_VERIFY(hotkeys->recognizer().hasBinding(QStringLiteral("autopilot")));
    QVERIFY(system.speech.connections().isEmpty());

    // Now a tap of fn starts a dictation.
    system.tapFn();
    QTRY_VERIFY_WITH_TIMEOUT(system.speech.connectionCount() == 1, 10000);
  }
};

QTEST_MAIN(AccessibilityGrantTest)
#include "accessibility_grant_test.moc"
