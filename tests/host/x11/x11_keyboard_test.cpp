#include "desktop/x11/x11_desktop.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/x11_fixture.h"
#include "host/x11/support/x_session.h"

#include <QApplication>
#include <QtTest>

#include <X11/XKBlib.h>

#include "host/x11/support/x_user.h"

using namespace tavisor;

namespace {

// Types a text as the system-services channel's typing does: nothing unless every character
// can be typed.
bool typeText(Desktop& desktop, const QString& text) {
  for (QChar c : text) {
    if (!desktop.canTypeCharacter(c))
      return false;
  }
  for (QChar c : text) {
    if (!desktop.typeCharacter(c, 0, 0))
      return false;
  }
  return true;
}

// Makes one group of the layout the current one, as the layout switch of a panel does.
void lockGroup(int group) {
  XUser user;
  XkbLockGroup(user.display(), XkbUseCoreKbd, static_cast<unsigned int>(group));
  XSync(user.display(), False);
}

const std::uint64_t kCommandV = event_flags::command | event_flags::deviceLeftCommand;

}  // namespace

class X11KeyboardTest : public QObject {
  Q_OBJECT

 private slots:
  void cleanup() { setLayout(QStringLiteral("us")); }

  void typingGivesTheCharactersOnEveryLayout_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("group");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("typeable");
    const QString sum = QStringLiteral("12+3*(4-5)/6.7=");
    QTest::newRow("us") << "us" << 0 << sum << true;
    QTest::newRow("de") << "de" << 0 << sum << true;
    QTest::newRow("fr") << "fr" << 0 << sum << true;
    QTest::newRow("ru") << "ru" << 0 << sum << true;
    QTest::newRow("ru, Latin letters") << "ru" << 0 << "1x2" << false;
    QTest::newRow("us and ru, Russian in use") << "us,ru" << 1 << sum << true;
    QTest::newRow("de, umlaut") << "de" << 0 << QStringLiteral("2ä") << true;
    QTest::newRow("us, umlaut") << "us" << 0 << QStringLiteral("2ä") << false;
  }
  void typingGivesTheCharactersOnEveryLayout() {
    QFETCH(QString, layout);
    QFETCH(int, group);
    QFETCH(QString, text);
    QFETCH(bool, typeable);
    QVERIFY(setLayout(layout));
    if (group)
      lockGroup(group);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TkText window;
    QVERIFY(window.start());
    QCOMPARE(typeText(*desktop, text), typeable);
    if (!typeable) {
      // Nothing at all was typed: not even the characters before the one the layout lacks.
      QTest::qWait(300);
      QCOMPARE(window.text(), QString());
      return;
    }
    QTRY_COMPARE(window.text(), text);
  }

  void thePasteKeyIsFoundInTheLiveLayout_data() {
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("group");
    QTest::newRow("us") << "us" << 0;
    QTest::newRow("de") << "de" << 0;
    QTest::newRow("fr") << "fr" << 0;
    // V is in the other group; programs match shortcuts across groups.
    QTest::newRow("us and ru, Russian in use") << "us,ru" << 1;
    // A layout with no Latin V anywhere pastes with Shift+Insert.
    QTest::newRow("ru alone") << "ru" << 0;
  }
  void thePasteKeyIsFoundInTheLiveLayout() {
    QFETCH(QString, layout);
    QFETCH(int, group);
    QVERIFY(setLayout(layout));
    if (group)
      lockGroup(group);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TkText window;
    QVERIFY(window.start());
    QVERIFY(desktop->writePasteboardString(QStringLiteral("pasted")));
    const bool down = desktop->postKeyboardEvent(virtual_keys::v, true, kCommandV);
    const bool up = desktop->postKeyboardEvent(virtual_keys::v, false, kCommandV);
    QVERIFY(down && up);
    QTRY_COMPARE(window.text(), QStringLiteral("pasted"));
  }

  void aTapDuringARequestIsHeardAtOnce() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    QVERIFY(recorder.tap);
    XUser user;
    // The fn key, tapped while the program asks the window manager for the front window:
    // the answer's read takes the key events from the socket into Xlib's queue.
    user.tap(XK_Control_R);
    (void)desktop->frontmostApplication();
    (void)desktop->onScreenWindows();
    QTRY_COMPARE_WITH_TIMEOUT(recorder.events.size(), 2, 1000);
    QCOMPARE(recorder.events, (QList<InputEvent>{InputEvent::flagsChange(event_flags::secondaryFn),
                                                 InputEvent::flagsChange(0)}));
  }

  void keysPressedWhileAClaimedKeyIsHeldAreHeard() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    QVERIFY(recorder.tap->claimKeys({{virtual_keys::escape, 0}}));
    XUser user;
    // Escape held: its grab holds the keyboard until it is released.
    user.press(XK_Escape);
    user.tap(XK_a);
    user.press(XK_Shift_L);
    user.release(XK_Shift_L);
    user.release(XK_Escape);
    user.tap(XK_a);
    const QList<InputEvent> expected{
        InputEvent::key(InputEventType::keyDown, virtual_keys::escape, 0),
        InputEvent::key(InputEventType::keyDown, 0, 0),
        InputEvent::key(InputEventType::keyUp, 0, 0),
        InputEvent::flagsChange(event_flags::shift),
        InputEvent::flagsChange(0),
        InputEvent::key(InputEventType::keyUp, virtual_keys::escape, 0),
        // The held key's release cleared it: the next press is no repeat.
        InputEvent::key(InputEventType::keyDown, 0, 0),
        InputEvent::key(InputEventType::keyUp, 0, 0),
    };
    QTRY_COMPARE(recorder.events.size(), expected.size());
    QCOMPARE(recorder.events, expected);
  }
};

X11_TEST_MAIN(X11KeyboardTest)

#include "x11_keyboard_test.moc"
