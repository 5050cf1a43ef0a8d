/*
 * Tests the native hotkey plug-in from outside: method calls and event subscriptions go in at one
 * end of a messenger pair, and keyboard and mouse input comes from a simulated desktop. Tests
 * build a fresh Fixture, register bindings through it, play input, then compare the replies, the
 * received events, the tap count and what the front application got. Data functions supply the
 * rows for the test of the same name. Event delivery is asynchronous, so tests wait for it, and a
 * test that expects events must subscribe before it plays the input.
 */
#include <tavisor_hotkey_native/tavisor_hotkey_plugin.h>

#include <async/wait.h>
#include <channels/event_channel.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <desktop/simulated_desktop.h>

#include <QCborArray>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

constexpr std::uint64_t kFn = event_flags::secondaryFn;
constexpr std::uint16_t kEscape = virtual_keys::escape;

// Builds the argument map of a "register" call. An empty key is still sent as empty text, while a
// holdMs of nullopt leaves the threshold entry out altogether. Tests for malformed input start
// from this valid map and spoil one entry.
QCborMap registration(const QString& id, const QStringList& modifiers, const QString& key = {},
                      std::optional<qint64> holdMs = 350, const QString& trigger = "tap") {
  QCborMap map;
  map.insert(QStringLiteral("id"), id);
  map.insert(QStringLiteral("modifiers"), QCborArray::fromStringList(modifiers));
  map.insert(QStringLiteral("key"), key);
  map.insert(QStringLiteral("trigger"), trigger);
  if (holdMs)
    map.insert(QStringLiteral("holdThresholdMs"), *holdMs);
  return map;
}

// The plug-in on the host's end of a link, the application's channels on the other, over a
// simulated desktop whose front application receives whatever the tap lets through.
struct Fixture {
  Fixture() : plugin(pair.first(), desktop) {
    desktop.addApp({42, QStringLiteral("com.example.editor"), QStringLiteral("Editor")});
    desktop.activateApp(42);
  }

  // Waits for the reply, with five seconds as the limit. A refusal comes back as a MethodResult
  // too, so tests can inspect its code and message.
  MethodResult call(const QString& method, const QCborValue& arguments = {}) {
    return tavisor::waitFor(methods.callMethod(method, arguments), 5s);
  }

  // Flattens each event to "id:phase", such as "talk:begin", so that one list shows the order
  // across bindings. The callback captures this, so the fixture must stay where it is while
  // subscribed.
  void listen() {
    subscription = events.receiveBroadcastStream().listen([this](const QCborValue& event) {
      received << event.toMap().value(QStringLiteral("id")).toString() + u':' +
                      event.toMap().value(QStringLiteral("phase")).toString();
    });
    // The listen call reaches the host on a later turn.
    QTest::qWait(20);
  }

  // Members are built in declaration order: the pair and the desktop must stand before the
  // plug-in, whose constructor receives both.
  MessengerPair pair;
  SimulatedDesktop desktop;
  TavisorHotkeyPlugin plugin;
  MethodChannel methods{pair.second(), QStringLiteral("io.pemro.tavisor/hotkey")};
  EventChannel events{pair.second(), QStringLiteral("io.pemro.tavisor/hotkey/events")};
  Subscription subscription;
  QStringList received;
};

}  // namespace

class TavisorHotkeyPluginTest : public QObject {
  Q_OBJECT

 private slots:
  void registerRefusesWhatItCannotBind_data() {
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("message");
    // Each map below breaks one entry of an otherwise valid registration, so a refusal can only
    // come from that entry.
    QCborMap noId = registration("x", {"fn"});
    noId.remove(QStringLiteral("id"));
    QCborMap numericKey = registration("x", {"fn"});
    numericKey.insert(QStringLiteral("key"), 53);
    QCborMap mixedModifiers = registration("x", {});
    // One element that is not text spoils the whole list, although "fn" beside it is valid.
    mixedModifiers.insert(QStringLiteral("modifiers"), QCborArray{QStringLiteral("fn"), 1});
    QCborMap modifiersAsText = registration("x", {});
    modifiersAsText.insert(QStringLiteral("modifiers"), QStringLiteral("fn"));
    QTest::newRow("no arguments") << QCborValue() << "bad_arguments" << QString();
    QTest::newRow("not a map") << QCborValue(QCborArray{1}) << "bad_arguments" << QString();
    QTest::newRow("no id") << QCborValue(noId) << "bad_arguments" << QString();
    QTest::newRow("key not text") << QCborValue(numericKey) << "bad_arguments" << QString();
    QTest::newRow("a modifier not text")
        << QCborValue(mixedModifiers) << "bad_arguments" << QString();
    QTest::newRow("modifiers not a list")
        << QCborValue(modifiersAsText) << "bad_arguments" << QString();
    // Key names are case-sensitive: other tests bind "Escape" successfully, but "escape" has no
    // key code.
    QTest::newRow("lower-case escape")
        << QCborValue(registration("cancel", {}, "escape")) << "unsupported_key"
        << "No virtual key code for escape";
    QTest::newRow("unknown key") << QCborValue(registration("x", {"meta"}, "F13"))
                                 << "unsupported_key"
                                 << "No virtual key code for F13";
  }

  void registerRefusesWhatItCannotBind() {
    QFETCH(QCborValue, arguments);
    QFETCH(QString, code);
    QFETCH(QString, message);
    Fixture f;
    // A good binding goes in first, so the test can show that the refused call neither removes it
    // nor stops the tap.
    QVERIFY(f.call("register", registration("keep", {"fn"})).isValue());
    const MethodResult result = f.call("register", arguments);
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, code);
    // A missing message counts as an empty one here, which is what the bad_arguments rows expect.
    QCOMPARE(result.error.message.value_or(QString()), message);
    QVERIFY(!result.error.details.isMap());
    // The other bindings stay.
    QCOMPARE(f.plugin.recognizer().bindings().size(), 1);
    QVERIFY(f.plugin.isTapRunning());
  }

  void withoutTrustNothingOfTheIdStaysBound_data() {
    QTest::addColumn<bool>("trusted");
    QTest::newRow("trust missing") << false;
    QTest::newRow("tap refused despite trust") << true;
  }

  void withoutTrustNothingOfTheIdStaysBound() {
    QFETCH(bool, trusted);
    Fixture f;
    f.desktop.setTrusted(trusted);
    // Tap creation fails in both rows and only the trust flag differs. The caller gets the same
    // accessibility_denied either way, so being trusted does not guarantee a registration.
    f.desktop.setTapCreationFails(true);
    // 900 is within the accepted range and differs from the initial 350, so the last check would
    // notice a threshold stored before the tap failed.
    const MethodResult result = f.call("register", registration("dictate", {"fn"}, {}, 900));
    QVERIFY(result.isError());
    QCOMPARE(result.error.code, QStringLiteral("accessibility_denied"));
    QCOMPARE(result.error.message,
             QStringLiteral("Accessibility permission is required to watch the keyboard"));
    QVERIFY(f.plugin.recognizer().bindings().isEmpty());
    QVERIFY(!f.plugin.isTapRunning());
    // A refused registration leaves the threshold alone.
    QCOMPARE(f.plugin.holdThreshold(), 350ms);
  }

  void aRunningTapNeedsNoFurtherTrust() {
    Fixture f;
    QVERIFY(f.call("register", registration("dictate", {"fn"})).isValue());
    // Trust is withdrawn once the tap runs. The second registration still succeeds because it
    // shares that tap, and the count stays at one.
    f.desktop.setTrusted(false);
    QVERIFY(f.call("register", registration("cancel", {}, "Escape")).isValue());
    QCOMPARE(f.desktop.tapCount(), 1);
  }

  void theHoldThresholdTakesOnlyLengthsInRange_data() {
    QTest::addColumn<QCborValue>("threshold");
    QTest::addColumn<int>("expected");
    // The accepted range is 50 to 5000 with both ends included. Anything else leaves the initial
    // 350 in place without failing the registration: 49 gives 350, 50 gives 50.
    QTest::newRow("in range") << QCborValue(120) << 120;
    QTest::newRow("lowest") << QCborValue(50) << 50;
    QTest::newRow("highest") << QCborValue(5000) << 5000;
    QTest::newRow("too short") << QCborValue(49) << 350;
    QTest::newRow("negative") << QCborValue(-1) << 350;
    QTest::newRow("too long") << QCborValue(5001) << 350;
    // The type matters as well as the amount: 120.0 is a CBOR double, not an integer, so it is
    // ignored.
    QTest::newRow("a double") << QCborValue(120.0) << 350;
    QTest::newRow("text") << QCborValue(QStringLiteral("120")) << 350;
  }

  void theHoldThresholdTakesOnlyLengthsInRange() {
    QFETCH(QCborValue, threshold);
    QFETCH(int, expected);
    Fixture f;
    QCborMap arguments = registration("dictate", {"fn"}, {}, std::nullopt);
    arguments.insert(QStringLiteral("holdThresholdMs"), threshold);
    QVERIFY(f.call("register", arguments).isValue());
    QCOMPARE(f.plugin.holdThreshold(), std::chrono::milliseconds(expected));
  }

  void theTapRunsExactlyWhileBindingsExist() {
    Fixture f;
    QVERIFY(!f.plugin.isTapRunning());
    QVERIFY(f.call("register", registration("dictate", {"fn"})).isValue());
    // Registering an id again replaces its binding: one entry remains, now with fn and shift
    // together.
    QVERIFY(f.call("register", registration("dictate", {"fn", "shift"})).isValue());
    QCOMPARE(f.plugin.recognizer().bindings().size(), 1);
    QCOMPARE(f.plugin.recognizer().bindings().first().flags, kFn | event_flags::shift);
    QVERIFY(f.call("register", registration("cancel", {}, "Escape")).isValue());
    QCOMPARE(f.desktop.tapCount(), 1);

    // Missing or malformed arguments remove nothing and still answer null.
    for (const QCborValue& bad : {QCborValue(), QCborValue(QCborMap{{QStringLiteral("id"), 7}})}) {
      const MethodResult result = f.call("unregister", bad);
      QVERIFY(result.isValue());
      QVERIFY(result.value.isNull());
    }
    // Two are left: the replaced "dictate" and "cancel".
    QCOMPARE(f.plugin.recognizer().bindings().size(), 2);
    QVERIFY(f.call("unregister", QCborMap{{QStringLiteral("id"), QStringLiteral("dictate")}})
                .isValue());
    // Removing one of two bindings keeps the tap; only removing the last one, below, takes it
    // down.
    QVERIFY(f.plugin.isTapRunning());
    QVERIFY(
        f.call("unregister", QCborMap{{QStringLiteral("id"), QStringLiteral("cancel")}}).isValue());
    QVERIFY(!f.plugin.isTapRunning());
    QCOMPARE(f.desktop.tapCount(), 0);

    // Registering after the tap went down works again, and unregisterAll then removes both the
    // binding and the tap.
    QVERIFY(f.call("register", registration("dictate", {"fn"})).isValue());
    QVERIFY(f.call("unregisterAll").isValue());
    QCOMPARE(f.desktop.tapCount(), 0);
    QVERIFY(f.call("bogus").isNotImplemented());
  }

  void chordsReachTheListenerAndBoundKeysNeverReachTheApplication() {
    Fixture f;
    f.listen();
    QVERIFY(f.call("register", registration("dictate", {"fn"})).isValue());
    QVERIFY(f.call("register", registration("cancel", {}, "Escape")).isValue());

    // The input calls return whether the event got through to the application. Flag changes pass
    // even when they form a bound chord, while a bound key is swallowed on the way down and on the
    // way up.
    QVERIFY(f.desktop.changeFlags(kFn));
    QVERIFY(f.desktop.changeFlags(0));
    QVERIFY(!f.desktop.keyDown(kEscape));
    QVERIFY(!f.desktop.keyUp(kEscape));
    // Shift-Escape is the application's.
    QVERIFY(f.desktop.keyDown(kEscape, event_flags::shift));
    QVERIFY(f.desktop.keyUp(kEscape, event_flags::shift));
    QTRY_COMPARE(f.received, (QStringList{"dictate:begin", "cancel:begin"}));

    // Of the six events played, four arrive: the two flag changes and the Shift-Escape pair.
    QList<InputEventType> reached;
    for (const InputEvent& event : f.desktop.receivedEvents(42))
      reached << event.type;
    QCOMPARE(reached,
             (QList<InputEventType>{InputEventType::flagsChanged, InputEventType::flagsChanged,
                                    InputEventType::keyDown, InputEventType::keyUp}));
  }

  void aHoldBeginsAfterTheThresholdAndEndsAtRelease() {
    Fixture f;
    f.listen();
    QVERIFY(f.call("register", registration("talk", {"fn"}, {}, 60, "hold")).isValue());
    f.desktop.changeFlags(kFn);
    // The key must stay down until "begin" arrives. Releasing before the 60 ms have passed would
    // not test the hold.
    QTRY_COMPARE(f.received, QStringList{"talk:begin"});
    f.desktop.changeFlags(0);
    QTRY_COMPARE(f.received, (QStringList{"talk:begin", "talk:end"}));
  }

  void aClickDuringTheChordCancelsItAndStillReachesTheApplication() {
    Fixture f;
    f.listen();
    QVERIFY(f.call("register", registration("autopilot", {"control", "shift"})).isValue());
    f.desktop.changeFlags(event_flags::control | event_flags::shift);
    // The click spoils the first chord. The same chord is then played without a click, so exactly
    // one "begin" is due; two would mean that the first one counted.
    QVERIFY(f.desktop.mouseDown());
    f.desktop.changeFlags(0);
    f.desktop.changeFlags(event_flags::control | event_flags::shift);
    f.desktop.changeFlags(0);
    QTRY_COMPARE(f.received, QStringList{"autopilot:begin"});
    // QTRY_COMPARE returns at the first match, so this pause gives a surplus event time to show
    // up.
    QTest::qWait(20);
    QCOMPARE(f.received.size(), 1);
  }

  void aTapTheSystemDisabledIsTurnedBackOn_data() {
    QTest::addColumn<InputEventType>("reason");
    QTest::newRow("time-out") << InputEventType::tapDisabledByTimeout;
    QTest::newRow("user input") << InputEventType::tapDisabledByUserInput;
  }

  void aTapTheSystemDisabledIsTurnedBackOn() {
    QFETCH(InputEventType, reason);
    Fixture f;
    QVERIFY(f.call("register", registration("cancel", {}, "Escape")).isValue());
    f.desktop.disableTaps(reason);
    // Checked without waiting: the plug-in has to re-enable the tap while it handles the notice.
    // The swallowed Escape then shows that the tap filters again.
    QCOMPARE(f.desktop.enabledTapCount(), 1);
    QVERIFY(!f.desktop.keyDown(kEscape));
  }

  void eventsWithoutAListenerAreDropped() {
    Fixture f;
    QVERIFY(f.call("register", registration("dictate", {"fn"})).isValue());
    f.desktop.changeFlags(kFn);
    f.desktop.changeFlags(0);
    // Gives the first chord's event time to be sent and dropped before anyone listens. The final
    // count of one shows that it was not kept for the late listener.
    QTest::qWait(20);
    f.listen();
    f.desktop.changeFlags(kFn);
    f.desktop.changeFlags(0);
    QTRY_COMPARE(f.received, QStringList{"dictate:begin"});
    QTest::qWait(20);
    QCOMPARE(f.received.size(), 1);
  }
};

// The guiless main supplies a QCoreApplication, whose event loop the waits run on, without needing
// a display. The moc output is included below because the Q_OBJECT class lives in a .cpp file.
QTEST_GUILESS_MAIN(TavisorHotkeyPluginTest)
#include "tavisor_hotkey_plugin_test.moc"
