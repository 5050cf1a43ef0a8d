/*
 * Drives an X11Desktop against a running X server and checks what it reports and what other
 * clients receive. Each test makes its own desktop and lets separate X clients play the user, the
 * program with the focus, a program holding a key, or a settings daemon, so requests and events
 * really cross the server. Effects arrive asynchronously: positive results are polled for, while
 * the absence of an effect is checked after a later marker event or a fixed wait. Desktop calls
 * use Quartz conventions (virtual key codes, event flags, frames measured from the bottom of the
 * screen), and expected values are converted to X coordinates by hand. Environment variables, lock
 * keys and the autostart entry outlive a single test, so the tests that touch them put them back.
 */
#include "desktop/x11/x11_desktop.h"
#include "desktop/x11/x11_displays.h"
#include "desktop/x11/x11_sound.h"
#include "host/x11/support/other_programs.h"
#include "host/x11/support/test_client.h"
#include "host/x11/support/x11_fixture.h"
#include "host/x11/support/x_session.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <files/simulated_full_disk.h>
#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>

#include <QApplication>
#include <QCborArray>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QVBoxLayout>
#include <QtTest>

#include <X11/Xlib.h>

#include <future>

#include "host/x11/support/x_user.h"

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

constexpr std::uint16_t kEscape = virtual_keys::escape;
// Virtual key code that has to name the same key as XK_space: the tests claim this code and then
// press that keysym.
constexpr std::uint16_t kSpace = 49;

// Exec of a desktop entry as desktop-file readers take it apart: the string value's
// escapes first, then the quoted arguments with their own escapes, "%%" as "%".
QStringList execArguments(const QString& entry) {
  QString value;
  for (const QString& line : entry.split(u'\n')) {
    if (line.startsWith(QLatin1String("Exec=")))
      value = line.mid(5);
  }
  // One backslash in a path is doubled by each level of escaping, so four in the file become two
  // here and one in the argument pass below.
  QString unescaped;
  for (qsizetype i = 0; i < value.size(); ++i) {
    // A backslash at the very end has nothing to escape and is kept as it is.
    if (value[i] == u'\\' && i + 1 < value.size()) {
      const QChar next = value[++i];
      unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next;
    } else {
      unescaped += value[i];
    }
  }
  QStringList arguments;
  QString current;
  // The two flags differ: quoted says whether a space splits here, any says that the current
  // argument had quotes, even with nothing between them.
  bool quoted = false;
  bool any = false;
  for (qsizetype i = 0; i < unescaped.size(); ++i) {
    const QChar c = unescaped[i];
    // Only inside quotes is a backslash an escape in this pass; outside them it falls through to
    // the last branch as an ordinary character.
    if (quoted && c == u'\\' && i + 1 < unescaped.size()) {
      current += unescaped[++i];
    } else if (c == u'"') {
      quoted = !quoted;
      // Without this an argument written as "" would be dropped, because current is still empty
      // when the separator comes.
      any = true;
    } else if (c == u'%' && i + 1 < unescaped.size() && unescaped[i + 1] == u'%') {
      // Applies inside quotes as well as outside. A single percent sign falls through to the last
      // branch and is kept.
      current += u'%';
      ++i;
    } else if (c == u' ' && !quoted) {
      // Several spaces in a row leave current empty and any false, so they make no empty
      // arguments.
      if (any || !current.isEmpty())
        arguments << current;
      current.clear();
      any = false;
    } else {
      current += c;
    }
  }
  // The last argument has no space after it to push it out of the loop.
  if (any || !current.isEmpty())
    arguments << current;
  return arguments;
}

// A text window of another program with the focus.
bool startTextWindow(TestClient& client, const QStringList& extra = {}) {
  // The wait matters as much as the start: keys sent before the client says it is ready could go
  // elsewhere. A failed start returns false at once, without waiting for the line.
  return client.start(QStringList{QStringLiteral("text")} + extra) &&
         client.waitForLine("ready ").has_value();
}

}  // namespace

class X11DesktopTest : public QObject {
  Q_OBJECT

 private slots:
  // Qt Test calls this after every test function and data row, also when a check failed. The
  // variable belongs to the whole process, so a row that sets it would otherwise change the
  // desktops of later tests.
  void cleanup() { qunsetenv(X11Desktop::kFnKeyVariable); }

  // An empty fnKey leaves the variable unset. The rows press both the chosen key and the keys that
  // must keep their ordinary meaning.
  void theFnKeyIsFnAndNothingElse_data() {
    QTest::addColumn<QByteArray>("fnKey");
    QTest::addColumn<unsigned long>("pressed");
    QTest::addColumn<std::uint64_t>("flags");
    QTest::newRow("right control by default")
        << QByteArray() << static_cast<unsigned long>(XK_Control_R) << event_flags::secondaryFn;
    QTest::newRow("left control stays control")
        << QByteArray() << static_cast<unsigned long>(XK_Control_L) << event_flags::control;
    QTest::newRow("a chosen key") << QByteArray("Super_R") << static_cast<unsigned long>(XK_Super_R)
                                  << event_flags::secondaryFn;
    QTest::newRow("right control when another key is chosen")
        << QByteArray("Super_R") << static_cast<unsigned long>(XK_Control_R)
        << event_flags::control;
    QTest::newRow("a name of no key keeps the default")
        << QByteArray("NoSuchKey") << static_cast<unsigned long>(XK_Control_R)
        << event_flags::secondaryFn;
  }
  void theFnKeyIsFnAndNothingElse() {
    QFETCH(QByteArray, fnKey);
    QFETCH(unsigned long, pressed);
    QFETCH(std::uint64_t, flags);
    // Set before the desktop is made, so that the choice is already there when the desktop comes
    // to read it.
    if (!fnKey.isEmpty())
      qputenv(X11Desktop::kFnKeyVariable, fnKey);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    QVERIFY(recorder.tap);
    XUser user;
    user.tap(pressed);
    // One tap of a modifier is exactly two events, flags on and flags off. Comparing the whole
    // list also shows that no keyDown or keyUp came with them.
    QTRY_COMPARE(recorder.events.size(), 2);
    QCOMPARE(recorder.events,
             (QList<InputEvent>{InputEvent::flagsChange(flags), InputEvent::flagsChange(0)}));
  }

  void keysArriveWithTheModifiersHeld() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    XUser user;
    user.chord({XK_Shift_L}, XK_a);
    user.tap(XK_F5);
    // Four events come from the chord (shift down, A down, A up, shift up) and two from F5.
    // Virtual code 0 is the A key; F5 is expected as the unknown code but is still reported.
    QTRY_COMPARE(recorder.events.size(), 6);
    const std::uint64_t shift = event_flags::shift;
    QCOMPARE(recorder.events,
             (QList<InputEvent>{
                 InputEvent::flagsChange(shift),
                 InputEvent::key(InputEventType::keyDown, 0, shift),
                 InputEvent::key(InputEventType::keyUp, 0, shift),
                 InputEvent::flagsChange(0),
                 InputEvent::key(InputEventType::keyDown, x11::kUnknownVirtualKey, 0),
                 InputEvent::key(InputEventType::keyUp, x11::kUnknownVirtualKey, 0),
             }));
    // A disabled tap hears nothing.
    recorder.tap->setEnabled(false);
    user.tap(XK_b);
    // There is no event to poll for when nothing should come, so the test gives a stray one 100 ms
    // to arrive.
    QTest::qWait(100);
    QCOMPARE(recorder.events.size(), 6);
  }

  // The column reaches says whether the focused window should see Escape. Lock keys count as
  // modifiers in an X key grab, which matches its modifiers exactly, so a claim has to hold with
  // Caps Lock or Num Lock on. Shift is different: a claim without it must leave Shift+Escape
  // alone.
  void claimedKeysNeverReachTheFocusedWindow_data() {
    QTest::addColumn<QList<KeyClaim>>("claims");
    QTest::addColumn<QList<unsigned long>>("modifiers");
    QTest::addColumn<unsigned long>("lock");
    QTest::addColumn<bool>("reaches");
    const QList<KeyClaim> escape{{kEscape, 0}};
    const QList<unsigned long> none;
    const unsigned long noLock = 0;
    QTest::newRow("claimed") << escape << none << noLock << false;
    QTest::newRow("claimed, with caps lock on")
        << escape << none << static_cast<unsigned long>(XK_Caps_Lock) << false;
    QTest::newRow("claimed, with num lock on")
        << escape << none << static_cast<unsigned long>(XK_Num_Lock) << false;
    QTest::newRow("claimed without shift, pressed with it")
        << escape << QList<unsigned long>{XK_Shift_L} << noLock << true;
    QTest::newRow("claimed with shift") << QList<KeyClaim>{{kEscape, event_flags::shift}}
                                        << QList<unsigned long>{XK_Shift_L} << noLock << false;
    QTest::newRow("not claimed") << QList<KeyClaim>{} << none << noLock << true;
  }
  void claimedKeysNeverReachTheFocusedWindow() {
    QFETCH(QList<KeyClaim>, claims);
    QFETCH(QList<unsigned long>, modifiers);
    QFETCH(unsigned long, lock);
    QFETCH(bool, reaches);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    QVERIFY(recorder.tap->claimKeys(claims));
    // Started after the claim, so the window has the focus while the claim is already in force.
    TestClient notes;
    QVERIFY(startTextWindow(notes));
    XUser user;
    // A tap toggles the lock on; the second tap further down toggles it off again, since the lock
    // state belongs to the server and would carry over into later tests.
    if (lock)
      user.tap(lock);
    for (unsigned long modifier : modifiers)
      user.press(modifier);
    user.tap(XK_Escape);
    // Released before the marker key, so that x is typed without the row's modifiers.
    for (unsigned long modifier : modifiers)
      user.release(modifier);
    // Keys reach the window in order: once the next one is there, Escape was or was not.
    user.tap(XK_x);
    // With Caps Lock on the marker arrives as a capital X, hence the comparison without regard to
    // case.
    QTRY_VERIFY(notes.text().endsWith(u'x', Qt::CaseInsensitive));
    if (lock)
      user.tap(lock);
    QCOMPARE(notes.said("escape"), reaches);
    // The tap hears the key either way.
    QVERIFY(recorder.events.contains(InputEvent::key(
        InputEventType::keyDown, kEscape, modifiers.isEmpty() ? 0 : event_flags::shift)));
  }

  void aKeyAnotherProgramHoldsIsRefused() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    Recorder recorder(*desktop);
    XUser other;
    // The X server gives a key and modifier combination to one client at a time, so this grab on
    // another connection makes the desktop's own request for Escape fail.
    other.grab(XK_Escape, 0);
    QVERIFY(recorder.tap->claimKeys({{kSpace, 0}}));
    // The claim is all or nothing: one refused key fails the whole list, and Space, claimed by the
    // call before, must survive the failure.
    QVERIFY(!recorder.tap->claimKeys({{kSpace, 0}, {kEscape, 0}}));

    // What was claimed before stays claimed.
    TestClient notes;
    QVERIFY(startTextWindow(notes));
    XUser user;
    user.tap(XK_space);
    user.tap(XK_x);
    QTRY_VERIFY(notes.text().endsWith(u'x'));
    // Space went to the claim alone. Had the refused call dropped it, the text would be a space
    // followed by x.
    QCOMPARE(notes.text(), QStringLiteral("x"));

    other.ungrab(XK_Escape, 0);
    // The same list succeeds once the other program lets go, so a refusal is not remembered.
    QVERIFY(recorder.tap->claimKeys({{kSpace, 0}, {kEscape, 0}}));
  }

  // The program opens the desktop's displays on a thread while Qt opens its own, and Qt's
  // display sets an error handler of its own meanwhile: the desktop still hears a refused
  // grab, and its clipboard runs on the display opened ahead.
  void aDesktopOpenedAheadOfQtHearsRefusalsAndServesTheClipboard() {
    std::future<x11::Displays> ahead = x11::Displays::openAhead();
    // Blocks until the other thread has opened the displays; they are handed to the desktop by
    // pointer and stay alive in this scope.
    x11::Displays displays = ahead.get();
    // Xlib keeps one error handler for the whole process, not one per display. This one swallows
    // every error, so a desktop relying on a handler installed earlier would miss the refusal and
    // take the grab as granted.
    XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
    QString why;
    std::unique_ptr<X11Desktop> desktop = X11Desktop::create(&why, nullptr, &displays);
    QVERIFY2(desktop, qPrintable(why));
    Recorder recorder(*desktop);
    XUser other;
    other.grab(XK_Escape, 0);
    // A refused grab comes back from the server as an error event rather than as a return value,
    // which is why the handler above matters to this check.
    QVERIFY(!recorder.tap->claimKeys({{kEscape, 0}}));
    other.ungrab(XK_Escape, 0);
    QVERIFY(recorder.tap->claimKeys({{kEscape, 0}}));

    QVERIFY(desktop->writePasteboardString(QStringLiteral("dictated")));
    QCOMPARE(xclipPaste(), std::optional<QByteArray>("dictated"));
  }

  void theHotkeyPluginRefusesAShortcutAnotherProgramHolds() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // The two ends of one connection: the plugin listens on the first and the test calls through
    // the second, so registrations pass through the method channel as messages.
    MessengerPair pair;
    TavisorHotkeyPlugin plugin(pair.first(), *desktop);
    MethodChannel methods(pair.second(), QStringLiteral("io.pemro.tavisor/hotkey"));
    // Builds the argument map for a tap shortcut. An empty key with a modifier, as for dictate,
    // makes the modifier alone the shortcut.
    auto registration = [](const QString& id, const QStringList& modifiers, const QString& key) {
      QCborMap map;
      map.insert(QStringLiteral("id"), id);
      map.insert(QStringLiteral("modifiers"), QCborArray::fromStringList(modifiers));
      map.insert(QStringLiteral("key"), key);
      map.insert(QStringLiteral("trigger"), QStringLiteral("tap"));
      return map;
    };
    // Turns the asynchronous call into a blocking one with a limit of five seconds.
    auto call = [&](const QCborMap& arguments) {
      return tavisor::waitFor(methods.callMethod(QStringLiteral("register"), arguments), 5s);
    };
    XUser other;
    other.grab(XK_Escape, 0);
    // Fn alone does not need the held Escape key, so it registers while the other program still
    // has its grab.
    QVERIFY(call(registration("dictate", {"fn"}, {})).isValue());
    const MethodResult refused = call(registration("cancel", {}, "Escape"));
    QVERIFY(refused.isError());
    QCOMPARE(refused.error.code, QStringLiteral("shortcut_unavailable"));
    // A refused shortcut must leave no binding behind, and must not disturb the one registered
    // before it.
    QVERIFY(!plugin.recognizer().hasBinding(QStringLiteral("cancel")));
    QVERIFY(plugin.recognizer().hasBinding(QStringLiteral("dictate")));
    other.ungrab(XK_Escape, 0);
    QVERIFY(call(registration("cancel", {}, "Escape")).isValue());
  }

  void anotherProgramsCopyChangesTheCount() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(desktop->writePasteboardString(QStringLiteral("dictated")));
    // Taken after the desktop's own write, so that only later changes by others can raise the
    // count above it.
    const std::int64_t written = desktop->pasteboardChangeCount();
    TestClient owner;
    QVERIFY(owner.start({QStringLiteral("copy"), QStringLiteral("mine"), QString()}));
    QVERIFY(owner.waitForLine("copied"));
    // Asks for more than before, not for exactly one more: how many steps a copy takes is not part
    // of the promise.
    QTRY_VERIFY(desktop->pasteboardChangeCount() > written);
    // When the owner quits the selection is gone, which is a change too.
    const std::int64_t copied = desktop->pasteboardChangeCount();
    // An X selection lives in the program that owns it and ends when that program's connection
    // closes, so stopping the client empties the clipboard.
    owner.stop();
    QTRY_VERIFY(desktop->pasteboardChangeCount() > copied);
    QVERIFY(desktop->pasteboardItems().isEmpty());
  }

  // Terminals commonly keep Ctrl+V for the program running in them and paste with Ctrl+Shift+V, so
  // the same posted Command+V must come out as different keys.
  void thePasteKeyFitsTheFrontWindow_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("received");
    QTest::newRow("text window") << QStringList{} << QByteArray("paste ctrl");
    QTest::newRow("terminal") << QStringList{"-name", "kitty", "--terminal"}
                              << QByteArray("paste ctrl+shift");
  }
  void thePasteKeyFitsTheFrontWindow() {
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, received);
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TestClient notes;
    QVERIFY(startTextWindow(notes, arguments));
    // Written before the key is posted, because the client fetches the clipboard when it receives
    // the paste key.
    QVERIFY(desktop->writePasteboardString(QStringLiteral("pasted")));
    // Both the general Command flag and the one for the left key are set, as a real left Command
    // press would carry them.
    const std::uint64_t command = event_flags::command | event_flags::deviceLeftCommand;
    QVERIFY(desktop->postKeyboardEvent(virtual_keys::v, true, command));
    QVERIFY(desktop->postKeyboardEvent(virtual_keys::v, false, command));
    QTRY_COMPARE(notes.text(), QStringLiteral("pasted"));
    // The text alone would not show which key was sent; the client's own report does.
    QVERIFY(notes.said(received));
  }

  void typingAndScrollingReachTheWindow() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TestClient notes;
    QVERIFY(startTextWindow(notes));
    // The flag marks the keys typed with Shift: on the layout used here Shift with the equal key
    // gives the plus sign, making 12+3.
    const QList<std::pair<std::uint16_t, bool>> keys{{virtual_keys::one, false},
                                                     {virtual_keys::two, false},
                                                     {virtual_keys::equal, true},
                                                     {virtual_keys::three, false}};
    for (const auto& [code, shift] : keys) {
      // The same flags go with the press and the release, so Shift is described by the events
      // themselves and no separate Shift key is posted.
      const std::uint64_t flags = shift ? event_flags::shift : 0;
      QVERIFY(desktop->postKeyboardEvent(code, true, flags));
      QVERIFY(desktop->postKeyboardEvent(code, false, flags));
    }
    QTRY_COMPARE(notes.text(), QStringLiteral("12+3"));

    const std::optional<RunningApp> front = desktop->frontmostApplication();
    QVERIFY(front);
    const QList<WindowInfo> windows = desktop->onScreenWindows();
    // The scroll needs a point inside the window, so the front program's window is looked up by
    // its process id.
    const auto window = std::find_if(windows.begin(), windows.end(),
                                     [&](const WindowInfo& w) { return w.ownerPid == front->pid; });
    QVERIFY(window != windows.end());
    const QPointF middle = window->bounds->center();
    // One scroll in each direction. The check below wants both heard and does not depend on which
    // is reported first.
    QVERIFY(desktop->postScrollEvent(front->pid, middle, -3));
    QVERIFY(desktop->postScrollEvent(front->pid, middle, 3));
    QTRY_VERIFY(notes.said("wheel down") && notes.said("wheel up"));
    // A code that stands for no key is refused with false.
    QVERIFY(!desktop->postKeyboardEvent(x11::kUnknownVirtualKey, true, 0));
  }

  void theFrontApplicationAndItsWindowsComeFromTheWindowManager() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // Connected before the client starts, since a spy does not see signals sent earlier.
    QSignalSpy activated(desktop.get(), &Desktop::applicationActivated);
    TestClient notes;
    QVERIFY(startTextWindow(notes));
    // The rest of the ready line is the window id in decimal, which lets the test ask the X server
    // about the same window directly.
    const auto windowId = notes.waitForLine("ready ")->toULong();
    QTRY_VERIFY(desktop->frontmostApplication() &&
                desktop->frontmostApplication()->pid == notes.pid());
    QTRY_VERIFY(!activated.isEmpty());

    XUser user;
    XClassHint hint{};
    QVERIFY(XGetClassHint(user.display(), windowId, &hint));
    const QString wmClass = QString::fromLocal8Bit(hint.res_class);
    // XGetClassHint allocates both strings and the caller frees them; res_class has already been
    // copied into wmClass.
    XFree(hint.res_name);
    XFree(hint.res_class);
    const RunningApp front = *desktop->frontmostApplication();
    // The class part of WM_CLASS serves as both the bundle id and the visible name, as X has no
    // bundle ids.
    QCOMPARE(front.bundleId, wmClass);
    QCOMPARE(front.localizedName, wmClass);
    QVERIFY(desktop->runningApplications().contains(front));

    // The window, first in the list, where the server has it, in Quartz coordinates.
    const QList<WindowInfo> windows = desktop->onScreenWindows();
    QVERIFY(!windows.isEmpty());
    QCOMPARE(windows.first().number, static_cast<std::uint32_t>(windowId));
    QCOMPARE(windows.first().ownerPid, notes.pid());
    QCOMPARE(windows.first().layer, 0);
    int x = 0;
    int y = 0;
    Window child = 0;
    // Maps the window's own origin to the root window. The window manager chooses where the window
    // goes, so the position is asked for, not assumed; only the size, 640 by 360, is fixed.
    XTranslateCoordinates(user.display(), windowId, DefaultRootWindow(user.display()), 0, 0, &x, &y,
                          &child);
    QCOMPARE(windows.first().bounds, std::optional<QRectF>(QRectF(x, y, 640, 360)));
    QCOMPARE(desktop->mainScreen(), std::optional<ScreenInfo>(desktop->screens().first()));
    QCOMPARE(desktop->screens().first().frame, QRectF(0, 0, 1280, 800));

    // A photograph of that window: the editor's white page.
    QImage image;
    QString error;
    bool done = false;
    // The callback writes to locals by reference, so the test waits for done before using them.
    // The requested size is exactly half the window's 640 by 360, which keeps its proportions.
    desktop->captureWindowImage(windows.first().number, QSize(320, 180),
                                [&](const QImage& i, const QString& e) {
                                  image = i;
                                  error = e;
                                  done = true;
                                });
    QTRY_VERIFY(done);
    QVERIFY2(!image.isNull(), qPrintable(error));
    QCOMPARE(image.size(), QSize(320, 180));
    QCOMPARE(QColor(image.pixel(160, 90)).lightness() > 200, true);
    // Reset, or the next wait would pass on the first photograph's answer.
    done = false;
    // The id 1 names no window that can be photographed: the callback must still come, with a null
    // image and a reason.
    desktop->captureWindowImage(1, QSize(10, 10), [&](const QImage& i, const QString& e) {
      image = i;
      error = e;
      done = true;
    });
    QTRY_VERIFY(done);
    QVERIFY(image.isNull());
    QVERIFY(!error.isEmpty());
  }

  void aCoveredWindowIsPhotographedOnlyWithACompositor_data() {
    QTest::addColumn<bool>("compositor");
    QTest::newRow("no compositor") << false;
    QTest::newRow("xcompmgr") << true;
  }
  void aCoveredWindowIsPhotographedOnlyWithACompositor() {
    QFETCH(bool, compositor);
    OtherProgram manager;
    if (compositor) {
      QVERIFY(manager.start(QStringLiteral("xcompmgr"), {}));
      XUser user;
      // A started process is not yet a working compositor. Owning this selection is how a
      // compositing manager announces itself for screen 0, so the desktop is created only after
      // that.
      QTRY_VERIFY(XGetSelectionOwner(user.display(),
                                     XInternAtom(user.display(), "_NET_WM_CM_S0", False)) != None);
    }
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TkText page;
    QVERIFY(page.start());
    TkText cover;
    QVERIFY(cover.startBox(QStringLiteral("200x100+300+300"), QStringLiteral("red")));
    // Gives both windows time to be mapped and painted, with the cover on top.
    QTest::qWait(500);
    // Makes the callback into a blocking call. On a timeout it returns a null image with an empty
    // error, which neither branch below accepts.
    auto photograph = [&](std::uint32_t window) {
      std::optional<std::pair<QImage, QString>> answer;
      desktop->captureWindowImage(window, QSize(500, 300), [&](const QImage& i, const QString& e) {
        answer = {i, e};
      });
      (void)QTest::qWaitFor([&] { return answer.has_value(); },
                            tavisor::testing::waitLimitMs(5000));
      return answer.value_or(std::pair<QImage, QString>{});
    };
    const auto [image, error] = photograph(static_cast<std::uint32_t>(page.window()));
    if (!compositor) {
      // The screen there shows the cover: a refusal, not its pixels.
      QVERIFY(image.isNull());
      QVERIFY(!error.isEmpty());
      // With the cover gone the same window can be photographed, which shows that the cover was
      // the reason for the refusal.
      cover.stop();
      QTest::qWait(500);
      const auto [uncovered, why] = photograph(static_cast<std::uint32_t>(page.window()));
      QVERIFY2(!uncovered.isNull(), qPrintable(why));
      return;
    }
    QVERIFY2(!image.isNull(), qPrintable(error));
    QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
    image.save(QStringLiteral(X11_SCREENSHOT_DIR "/x11_covered_window_photograph.png"));
    // The page's own white where the cover lies over it.
    const QColor under = image.pixelColor(250, 150);
    QVERIFY2(under.red() > 200 && under.green() > 200, qPrintable(under.name()));
  }

  void thePanelShowsOnlyWhatItDrawsWithoutACompositor() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TkText page;
    QVERIFY(page.start());
    std::unique_ptr<FloatingPanel> panel = desktop->createFloatingPanel(QSizeF(240, 80));
    // A capsule with clear space around it, as the pill draws itself.
    struct Capsule : QWidget {
      using QWidget::QWidget;
      void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 30));
        // In a 240 by 80 panel the capsule runs from 20 to 220 across and 15 to 65 down, so (4, 4)
        // lies outside it and (120, 40) in its middle.
        painter.drawRoundedRect(QRectF(rect()).adjusted(20, 15, -20, -15), 25, 25);
      }
    };
    auto* capsule = new Capsule(panel->contentView());
    auto* layout = new QVBoxLayout(panel->contentView());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(capsule);
    // Over the page's white text area: 300..540 across, 250..330 down in X coordinates.
    panel->setFrame(QRectF(300, 800 - 330, 240, 80));
    panel->orderFrontRegardless();
    QTest::qWait(800);
    // Grabs the screen, not the panel, so whatever shows through is included. The frame's y counts
    // up from the bottom: 800 - 330 = 470 is the lower edge, which puts the upper edge at 800 -
    // 470 - 80 = 250 in X coordinates.
    const QImage seen =
        QGuiApplication::primaryScreen()->grabWindow(0, 300, 250, 240, 80).toImage();
    QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
    seen.save(QStringLiteral(X11_SCREENSHOT_DIR "/x11_panel_without_compositor.png"));
    // The page shows through the clear corners; the capsule is there in the middle.
    const QColor corner = seen.pixelColor(4, 4);
    QVERIFY2(corner.lightness() > 200, qPrintable(corner.name()));
    const QColor middle = seen.pixelColor(120, 40);
    QVERIFY2(middle.lightness() < 60, qPrintable(middle.name()));
  }

  // A face that grows after the panel was shown (listening, then a message with its button
  // at the far end) is shown whole: its shape follows each size the content draws.
  void thePanelsShapeFollowsAGrowingFaceWithoutACompositor() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TkText page;
    QVERIFY(page.start());
    std::unique_ptr<FloatingPanel> panel = desktop->createFloatingPanel(QSizeF(400, 80));
    struct Face : QWidget {
      using QWidget::QWidget;
      // With 150 the pill covers 150 to 250 of the 400 points; with 20 it covers 20 to 380.
      int inset = 150;  // each side: a 100-wide listening pill
      void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(30, 30, 30));
        painter.drawRoundedRect(QRectF(rect()).adjusted(inset, 15, -inset, -15), 25, 25);
        // The message's mark at its right end.
        painter.setBrush(QColor(40, 200, 80));
        // The centre sits 30 points inside the right end: at 220 for the narrow pill, at 350 for
        // the wide one.
        painter.drawEllipse(QPointF(width() - inset - 30, height() / 2.0), 12, 12);
      }
    };
    auto* face = new Face(panel->contentView());
    auto* layout = new QVBoxLayout(panel->contentView());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(face);
    // Over the page's white text area: 200..600 across, 250..330 down in X coordinates.
    panel->setFrame(QRectF(200, 800 - 330, 400, 80));
    panel->orderFrontRegardless();
    // Takes a new picture on every call, so the polling checks below see the panel change.
    const auto seen = [] {
      return QGuiApplication::primaryScreen()->grabWindow(0, 200, 250, 400, 80).toImage();
    };
    // Listening: the narrow pill, the page around it.
    QTRY_VERIFY_WITH_TIMEOUT(seen().pixelColor(200, 40).lightness() < 60, 10000);
    // Column 40 is the telling one: outside the narrow pill it shows the page, and inside the wide
    // one it turns dark.
    QTRY_VERIFY_WITH_TIMEOUT(seen().pixelColor(40, 40).lightness() > 200, 10000);

    // The message: 360 wide, its mark near the right end.
    face->inset = 20;
    // Only a repaint is asked for; neither the widget nor the panel changes size. The shape
    // therefore has to follow what is painted, as no resize would announce the change.
    face->update();
    QTRY_VERIFY_WITH_TIMEOUT(seen().pixelColor(40, 40).lightness() < 60, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
          // The mark's centre in the wide face, at 350. Strong green rules out the dark pill and
          // weak red rules out the white page.
          const QColor mark = seen().pixelColor(400 - 20 - 30, 40);
          return mark.green() > 150 && mark.red() < 100;
        }(),
        10000);
    // The corner checks and the saved file use this one picture, so a failure can be looked at in
    // the file.
    const QImage picture = seen();
    QDir().mkpath(QStringLiteral(X11_SCREENSHOT_DIR));
    picture.save(QStringLiteral(X11_SCREENSHOT_DIR "/x11_panel_message_without_compositor.png"));
    // Its clear corners still show the page, never black.
    QVERIFY2(picture.pixelColor(4, 4).lightness() > 200,
             qPrintable(picture.pixelColor(4, 4).name()));
    QVERIFY2(picture.pixelColor(395, 75).lightness() > 200,
             qPrintable(picture.pixelColor(395, 75).name()));
  }

  void ownWindowsAreTheProgramsAndThePanelTakesNoFocus() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    TestClient notes;
    QVERIFY(startTextWindow(notes));
    // The client must be in front first, or the later check that it kept the focus would mean
    // nothing.
    QTRY_VERIFY(desktop->frontmostApplication() &&
                desktop->frontmostApplication()->pid == notes.pid());

    std::unique_ptr<FloatingPanel> panel = desktop->createFloatingPanel(QSizeF(200, 50));
    // Cocoa frame: 100 points above the bottom of the 800-point screen.
    panel->setFrame(QRectF(540, 100, 200, 50));
    panel->orderFrontRegardless();
    // Returns the first window in the list that belongs to this process, or nothing while the
    // panel is not on the screen yet.
    auto ownWindow = [&]() -> std::optional<WindowInfo> {
      for (const WindowInfo& window : desktop->onScreenWindows()) {
        if (window.ownerPid == QCoreApplication::applicationPid())
          return window;
      }
      return std::nullopt;
    };
    QTRY_VERIFY(ownWindow());
    const std::optional<WindowInfo> own = ownWindow();
    // Kept above the others.
    QVERIFY(own->layer > 0);
    // From the Cocoa frame to the top-left origin: 800 - 100 - 50 = 650.
    QCOMPARE(own->bounds, std::optional<QRectF>(QRectF(540, 650, 200, 50)));
    // Time for a wrongly taken focus to show itself before the checks that nothing changed.
    QTest::qWait(200);
    QCOMPARE(desktop->frontmostApplication()->pid, notes.pid());
    QVERIFY(!notes.said("focus 0"));

    // The main window, once it has the focus, is the program's own.
    QWidget window;
    window.resize(300, 200);
    window.show();
    window.activateWindow();
    // While the focus moves there may be no front application, so an empty one stands in instead
    // of dereferencing nothing.
    QTRY_COMPARE(desktop->frontmostApplication().value_or(RunningApp()).bundleId,
                 X11Desktop::kOwnBundleId);
    QCOMPARE(desktop->frontmostApplication()->pid, QCoreApplication::applicationPid());
  }

  void theLoginItemIsAnAutostartEntry() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    // An entry left from an earlier run would make the first status check fail.
    QFile::remove(X11Desktop::autostartEntryPath());
    QCOMPARE(desktop->loginItemStatus(), LoginItemStatus::notRegistered);
    // The returned string is the error, so an empty optional means success.
    QCOMPARE(desktop->registerLoginItem(), std::optional<QString>());
    QCOMPARE(desktop->loginItemStatus(), LoginItemStatus::enabled);
    QFile entry(X11Desktop::autostartEntryPath());
    QVERIFY(entry.open(QIODevice::ReadOnly));
    const QByteArray text = entry.readAll();
    QVERIFY(text.startsWith("[Desktop Entry]\n"));
    QVERIFY(text.contains("\nExec=\"" + QCoreApplication::applicationFilePath().toUtf8() + "\"\n"));
    entry.close();
    QCOMPARE(desktop->unregisterLoginItem(), std::optional<QString>());
    QCOMPARE(desktop->loginItemStatus(), LoginItemStatus::notRegistered);
    // Nothing to remove is no failure.
    QCOMPARE(desktop->unregisterLoginItem(), std::optional<QString>());
  }

  // On a full disk the entry is not written at all: an empty entry would read as a login
  // item that starts nothing, and one the user had is kept as it was.
  void aFullDiskLeavesNoEmptyAutostartEntry() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    const QString path = X11Desktop::autostartEntryPath();
    QFile::remove(path);
    {
      // The full disk is confined to this block, so that the file operations after it work
      // normally again.
      SimulatedFullDisk full;
      QVERIFY(desktop->registerLoginItem().has_value());
    }
    QVERIFY(!QFileInfo::exists(path));
    QCOMPARE(desktop->loginItemStatus(), LoginItemStatus::notRegistered);

    // Differs from what the program would write, down to Hidden=true, so that any rewriting would
    // show in the byte comparison below.
    const QByteArray own = "[Desktop Entry]\nType=Application\nName=Mine\nExec=mine\nHidden=true\n";
    {
      // The block closes the file, and so flushes it, before the registration that must leave it
      // alone.
      QFile entry(path);
      QVERIFY(entry.open(QIODevice::WriteOnly));
      entry.write(own);
    }
    {
      SimulatedFullDisk full;
      QVERIFY(desktop->registerLoginItem().has_value());
    }
    QFile entry(path);
    QVERIFY(entry.open(QIODevice::ReadOnly));
    QCOMPARE(entry.readAll(), own);
    // No other file may stay behind in the folder, such as a half-written temporary one. This also
    // requires that the folder holds nothing else when the test runs.
    QCOMPARE(QDir(QFileInfo(path).path()).entryList(QDir::Files),
             QStringList{QFileInfo(path).fileName()});
    entry.close();
    // Removed so that later tests do not find a login item.
    QFile::remove(path);
  }

  // Each row holds characters with a meaning at one of the levels of an Exec value: argument
  // separators, quotes, escapes, shell characters and field codes such as %f.
  void theAutostartEntryIsValidForEveryPath_data() {
    QTest::addColumn<QString>("program");
    QTest::newRow("plain") << "/opt/tavisor/bin/tavisor";
    QTest::newRow("spaces") << "/home/ann/My Programs/tavisor";
    QTest::newRow("quotes") << R"(/home/ann/"quoted" 'too'/tavisor)";
    QTest::newRow("backslashes") << R"(/home/ann/back\slash\tavisor)";
    QTest::newRow("dollar and backtick") << "/home/ann/$HOME/`x`/tavisor";
    QTest::newRow("percent") << "/home/ann/100%/%f/tavisor";
  }
  void theAutostartEntryIsValidForEveryPath() {
    QFETCH(QString, program);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // The validator expects a file name ending in .desktop.
    const QString path = dir.filePath(QStringLiteral("io.pemro.tavisor.desktop"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(X11Desktop::autostartEntry(program).toUtf8());
    file.close();
    QProcess validate;
    validate.start(QStringLiteral("desktop-file-validate"), {path});
    // Also false when the validator could not be started, so the test needs that tool installed.
    QVERIFY(validate.waitForFinished(10000));
    const QByteArray said = validate.readAllStandardOutput() + validate.readAllStandardError();
    // Both output streams are searched, and hints or warnings that do not contain the word error
    // are let through.
    QVERIFY2(validate.exitCode() == 0 && !said.contains("error"), said.constData());
    // Exec reads back as the one argument it was, as a launcher splits it.
    QCOMPARE(execArguments(X11Desktop::autostartEntry(program)), QStringList{program});
  }

  void soundsFollowTheThemeAndTheEventSoundSetting_data() {
    QTest::addColumn<int>("setting");  // -1: no settings daemon
    QTest::addColumn<bool>("enabled");
    QTest::newRow("no settings") << -1 << true;
    QTest::newRow("event sounds on") << 1 << true;
    QTest::newRow("event sounds off") << 0 << false;
  }
  void soundsFollowTheThemeAndTheEventSoundSetting() {
    QFETCH(int, setting);
    QFETCH(bool, enabled);
    // Declared outside the condition because the selection lasts only as long as this connection,
    // which has to outlive the checks on the desktop.
    XUser daemon;
    if (setting >= 0) {
      // An XSETTINGS daemon's blob, little-endian: a string setting first, then the integer.
      QByteArray blob("\0\0\0\0", 4);
      auto add32 = [&](quint32 v) { blob.append(reinterpret_cast<const char*>(&v), 4); };
      auto add16 = [&](quint16 v) { blob.append(reinterpret_cast<const char*>(&v), 2); };
      // A name is its length, its bytes, and zeros up to a multiple of four: the 13 bytes of
      // Net/ThemeName get 3. The outer remainder makes the padding 0, not 4, when the length
      // already fits.
      auto name = [&](const QByteArray& n) {
        add16(static_cast<quint16>(n.size()));
        blob.append(n);
        blob.append(QByteArray((4 - n.size() % 4) % 4, '\0'));
      };
      add32(1);  // serial
      add32(2);  // settings
      // Type 1 is a string, followed by one unused byte; the integer setting further down has type
      // 0.
      blob.append('\1').append('\0');
      name("Net/ThemeName");
      // The serial of the setting's last change, which stands between the name and the value.
      add32(0);
      // The value's length: Adwaita has 7 bytes, so one zero pads it to 8. A reader has to step
      // over this correctly to find the integer after it.
      add32(7);
      blob.append("Adwaita").append('\0');
      blob.append('\0').append('\0');
      name("Net/EnableEventSounds");
      add32(0);
      add32(static_cast<quint32>(setting));
      const Window window = XCreateSimpleWindow(
          daemon.display(), DefaultRootWindow(daemon.display()), 0, 0, 1, 1, 0, 0, 0);
      const Atom property = XInternAtom(daemon.display(), "_XSETTINGS_SETTINGS", False);
      XChangeProperty(daemon.display(), window, property, property, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(blob.constData()),
                      static_cast<int>(blob.size()));
      // Taken only after the property is written, so that whoever finds the owner also finds the
      // settings.
      XSetSelectionOwner(daemon.display(), XInternAtom(daemon.display(), "_XSETTINGS_S0", False),
                         window, CurrentTime);
      // Waits until the server has handled the requests; the desktop looks from another connection
      // and might otherwise find no daemon.
      XSync(daemon.display(), False);
    }
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QCOMPARE(desktop->eventSoundsEnabled(), enabled);
    // The cue names are theme events; other names are no sound.
    QCOMPARE(x11::themeEventId(QStringLiteral("Tink")), QStringLiteral("message"));
    QVERIFY(desktop->systemSound(QStringLiteral("Pop")));
    // An unknown name gives no sound object, rather than a default sound.
    QVERIFY(!desktop->systemSound(QStringLiteral("Trumpet")));
  }

  // X11 has no permission prompts for these abilities, so the desktop must report them as granted
  // and leave nothing for the user to allow.
  void nothingIsGuarded() {
    auto desktop = makeDesktop();
    QVERIFY(desktop);
    QVERIFY(desktop->isProcessTrusted());
    QCOMPARE(desktop->microphoneAuthorization(), MicrophoneAuthorization::authorized);
    QVERIFY(desktop->screenCaptureAccess());
    // Expects an empty optional, which is not the same as an empty string.
    QCOMPARE(desktop->focusedSelectedText(500ms), std::optional<QString>());
    // Links into another system's settings open nothing.
    QVERIFY(!desktop->openUrl(QUrl(QStringLiteral(
        "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility"))));
  }
};

// The moc include below is needed because the Q_OBJECT class is defined in a source file, so its
// generated code must be compiled in this same unit.
X11_TEST_MAIN(X11DesktopTest)

#include "x11_desktop_test.moc"
