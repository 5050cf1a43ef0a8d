/*
 * Checks how the platform turns events of the hotkey plug-in into shortcut taps. A MessengerPair
 * joins the two sides: the plug-in and the platform use the first messenger, and HotkeyHost
 * answers on the second. Listening to the taps registers a binding, events from the host then flow
 * back through the event channel, and cancelling unregisters the binding. Calls and events cross
 * on later turns of the event loop, so the tests wait for their effects.
 */
#include "platform/app/desktop_app_platform.h"

#include <async/failure.h>
#include <async/subscription.h>
#include <channels/event_channel.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <tavisor_hotkey/tavisor_hotkey.h>

#include <QCborMap>
#include <QTest>

using namespace tavisor;

namespace {

// The host's half of the hotkey plug-in: records calls, answers "register" as scripted
// and sends events while someone listens.
class HotkeyHost {
 public:
  explicit HotkeyHost(BinaryMessenger* messenger)
      : methods_(messenger, TavisorHotkey::methodChannelName),
        events_(messenger, TavisorHotkey::eventChannelName) {
    // The call is recorded before it is answered, so a refused "register" is in the list too.
    // Other methods succeed even when an error is scripted.
    methods_.setMethodCallHandler(MethodChannel::SyncHandler([this](MethodCall call) {
      calls.append(call);
      if (call.method == QLatin1String("register") && !registerError.isEmpty())
        return MethodResponse::error(registerError);
      return MethodResponse::success();
    }));
    // The sink is kept while someone listens and replaced by an inactive one on cancel, which is
    // what listening() reports.
    events_.setStreamHandler([this](const QCborValue&, EventSink sink) { sink_ = sink; },
                             [this](const QCborValue&) { sink_ = EventSink(); });
  }

  // Needs an active sink, so a test waits for listening() before it sends.
  void send(const QString& id, const QString& phase) const {
    QCborMap event;
    event.insert(QStringLiteral("id"), id);
    event.insert(QStringLiteral("phase"), phase);
    sink_.success(event);
  }
  bool listening() const { return sink_.isActive(); }
  QStringList methods() const {
    QStringList names;
    for (const auto& c : calls)
      names.append(c.method);
    return names;
  }

  QList<MethodCall> calls;
  QString registerError;

 private:
  MethodChannel methods_;
  EventChannel events_;
  EventSink sink_;
};

}  // namespace

class ShortcutTapsTest : public QObject {
  Q_OBJECT

 private slots:
  // Ending a binding unregisters it on later turns of the loop: each test lets that call
  // end, so that none is still waiting when the program ends.
  void cleanup() { QCoreApplication::processEvents(QEventLoop::AllEvents, 1000); }

  // Only the "begin" phase of the "setup-test" binding counts as a tap. Its release and the press
  // of another binding must not.
  void tapsOfTheSetupBindingOnly_data() {
    QTest::addColumn<QString>("id");
    QTest::addColumn<QString>("phase");
    QTest::addColumn<int>("taps");

    QTest::newRow("press") << "setup-test"
                           << "begin" << 1;
    QTest::newRow("release") << "setup-test"
                             << "end" << 0;
    QTest::newRow("other id") << "dictate"
                              << "begin" << 0;
  }

  void tapsOfTheSetupBindingOnly() {
    QFETCH(QString, id);
    QFETCH(QString, phase);
    QFETCH(int, taps);

    MessengerPair pair;
    HotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    DesktopAppPlatform platform(pair.first(), options(&hotkey));

    int heard = 0;
    QStringList errors;
    Subscription sub =
        platform.shortcutTaps({TapModifier::fn, TapModifier::control})
            .listen([&heard](const ShortcutTap&) { ++heard; },
                    [&errors](std::exception_ptr e) { errors.append(messageOf(e)); });
    QTRY_VERIFY(host.listening());
    QTRY_COMPARE(host.methods(), QStringList{QStringLiteral("register")});
    // Safe to index only after the wait above has seen the call arrive.
    const QCborValue args = host.calls[0].arguments;
    QCOMPARE(args[QStringLiteral("id")].toString(), QStringLiteral("setup-test"));
    QCOMPARE(args[QStringLiteral("key")].toString(), QString());
    QCOMPARE(args[QStringLiteral("modifiers")].toArray().size(), 2);

    host.send(id, phase);
    // Events arrive in the order sent, and this one always counts. It gives the wait a number to
    // reach even in rows that expect no tap: "release" waits for 0 + 1, "press" for 1 + 1.
    host.send(QStringLiteral("setup-test"), QStringLiteral("begin"));  // a marker
    QTRY_COMPARE(heard, taps + 1);
    QVERIFY(errors.isEmpty());

    sub.cancel();
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    QTRY_COMPARE(host.methods(),
                 (QStringList{QStringLiteral("register"), QStringLiteral("unregister")}));
    QCOMPARE(host.calls[1].arguments[QStringLiteral("id")].toString(),
             QStringLiteral("setup-test"));
  }

  void refusedBinding() {
    MessengerPair pair;
    HotkeyHost host(pair.second());
    // Set before anyone listens, because listening is what sends "register".
    host.registerError = QStringLiteral("accessibility_denied");
    TavisorHotkey hotkey(pair.first());
    DesktopAppPlatform platform(pair.first(), options(&hotkey));

    int heard = 0;
    QStringList errors;
    bool done = false;
    Subscription sub =
        platform.shortcutTaps({TapModifier::fn})
            .listen([&heard](const ShortcutTap&) { ++heard; },
                    [&errors](std::exception_ptr e) {
                      errors.append(typeNameOf(e) + QStringLiteral(": ") + messageOf(e));
                    },
                    [&done] { done = true; });
    QTRY_COMPARE(errors.size(), 1);
    // The host's code "accessibility_denied" comes out as the name accessibilityDenied inside a
    // StateError. The refusal is an error of the stream and not its end, so done stays false.
    QCOMPARE(errors[0], QStringLiteral("StateError: shortcut unavailable: accessibilityDenied"));
    QVERIFY(!done);
    QCOMPARE(heard, 0);
  }

 private:
  // The options hold a bare pointer, so the tests declare the hotkey before the platform and it is
  // destroyed after it.
  static DesktopAppPlatform::Options options(TavisorHotkey* hotkey) {
    DesktopAppPlatform::Options o;
    o.hotkey = hotkey;
    return o;
  }
};

QTEST_MAIN(ShortcutTapsTest)
#include "shortcut_taps_test.moc"
