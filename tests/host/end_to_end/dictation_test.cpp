#include "whole_system.h"

#include "desktop/floating_panel.h"
#include "overlay/overlay_panel.h"

#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>

#include <QtTest>

using namespace tavisor;
using namespace tavisor::testing;

// A dictation from the first tap of fn to the text in the front application.
class DictationTest : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

  void aTappedShortcutPastesTheCleanedTextIntoTheFrontApplication() {
    WholeSystem system;
    SimulatedDesktop& desktop = system.desktop;
    QVERIFY(system.start());
    auto* hotkeys = system.host->findChild<TavisorHotkeyPlugin*>();
    QVERIFY(hotkeys);
    QTRY_VERIFY2_WITH_TIMEOUT(hotkeys->recognizer().hasBinding(QStringLiteral("dictate")),
                              qPrintable(system.log->text()), 20000);
    QCOMPARE(desktop.tapCount(), 1);
    // The overlay engine is up before the first dictation.
    QTRY_VERIFY_WITH_TIMEOUT(system.host->overlayPanel()->engineRunning(), 5000);

    // Tap fn: the pill shows at the bottom centre of the screen of the editor's window,
    // without taking the focus from the editor.
    const int activations = desktop.activations();
    FloatingPanel* pill = system.host->overlayPanel()->panel();
    system.tapFn();
    QTRY_VERIFY2_WITH_TIMEOUT(pill->isVisible(), qPrintable(system.log->text()), 10000);
    QCOMPARE(pill->frame().center().x(), 1440 + 1920 / 2.0);
    QCOMPARE(pill->frame().y(), 28.0);
    QVERIFY(!pill->isKey());
    QCOMPARE(desktop.activations(), activations);
    QCOMPARE(desktop.frontmostApplication()->pid, kEditor);

    // While it listens Escape belongs to the pill: its press and release never reach the
    // editor, and the press cancels the dictation without a paste.
    QTRY_VERIFY(hotkeys->recognizer().hasBinding(QStringLiteral("cancel")));
    QTRY_VERIFY_WITH_TIMEOUT(
        system.speech.connectionCount() == 1 && !system.speech.last().chunks.isEmpty(), 10000);
    const qsizetype received = desktop.receivedEvents(kEditor).size();
    QVERIFY(!desktop.keyDown(virtual_keys::escape));
    QVERIFY(!desktop.keyUp(virtual_keys::escape));
    QCOMPARE(desktop.receivedEvents(kEditor).size(), received);
    QTRY_VERIFY_WITH_TIMEOUT(!pill->isVisible(), 5000);
    QTRY_VERIFY(!hotkeys->recognizer().hasBinding(QStringLiteral("cancel")));
    QVERIFY(!system.speech.last().committed);
    QVERIFY(desktop.pastedText(kEditor).isEmpty());
    // Escape is the editor's again.
    QVERIFY(desktop.keyDown(virtual_keys::escape));
    QVERIFY(desktop.keyUp(virtual_keys::escape));

    // The next tap starts a new dictation, and the microphone's frames stream.
    system.tapFn();
    QTRY_VERIFY_WITH_TIMEOUT(pill->isVisible(), 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        system.speech.connectionCount() == 2 && !system.speech.last().chunks.isEmpty(), 10000);
    const qsizetype chunks = system.speech.last().chunks.size();
    QTRY_VERIFY(system.speech.last().chunks.size() > chunks);

    // Tap fn again: the cleaned text lands in the editor, pasted from the pasteboard.
    system.tapFn();
    QTRY_COMPARE_WITH_TIMEOUT(desktop.pastedText(kEditor), QStringList{kCleaned}, 15000);
    QVERIFY(system.speech.last().committed);
    QVERIFY(!hotkeys->recognizer().hasBinding(QStringLiteral("cancel")));
    // Our text is still there right after the paste; the user's comes back after the delay.
    QCOMPARE(desktop.pasteboardString(), kCleaned);
    QTRY_COMPARE(desktop.pasteboardString(), kUsersClipboard);
    // The pill shows its done face, then hides; the editor kept the focus throughout.
    QTRY_VERIFY_WITH_TIMEOUT(!pill->isVisible(), 5000);
    QCOMPARE(desktop.activations(), activations);
    QCOMPARE(desktop.frontmostApplication()->pid, kEditor);
    // And the dictation is kept in the history.
    QTRY_VERIFY(system.history().contains(kCleaned));
  }
};

QTEST_MAIN(DictationTest)
#include "dictation_test.moc"
