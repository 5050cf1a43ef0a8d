/*
 * Tests the application's side of the hotkey plug-in against a scripted host at the other end of a
 * messenger pair. Calls made through TavisorHotkey are recorded by FakeHotkeyHost, which answers
 * from its script; events take the opposite way, from the host's sink to the listeners of
 * events(). The tests cover the arguments sent, how replies turn into results or exceptions, how
 * event maps are read, and when the shared stream asks the host to listen or cancel. Before
 * sending an event, a test must wait until the host is listening.
 */
#include "support/fake_hotkey_host.h"

#include <tavisor_hotkey/tavisor_hotkey.h>

#include <async/failure.h>
#include <async/wait.h>
#include <channels/failure.h>

#include <QCborArray>
#include <QtTest>

#include <memory>

using namespace tavisor;
using testing::FakeHotkeyHost;

namespace {

// The host's answer a row of a table asks for: a null success, an error with `code`,
// not-implemented, or no plug-in on the host at all.
struct Reply {
  // One of "success", "error", "notImplemented" or "missing". The code is used for "error" alone.
  QString kind;
  QString code;
};

// Sets up the far end of the pair for one call. For "missing" the host stays null, so no handler
// exists there; otherwise the caller owns the host and must keep it until the call has finished.
void script(MessengerPair& pair, std::unique_ptr<FakeHotkeyHost>& host, const QString& method,
            const Reply& reply) {
  if (reply.kind == QLatin1String("missing"))
    return;
  // With "success" nothing is queued, because the fake host answers an unscripted call with a null
  // success.
  host = std::make_unique<FakeHotkeyHost>(pair.second());
  if (reply.kind == QLatin1String("error"))
    host->answerNext(method, MethodResponse::error(reply.code, QStringLiteral("refused")));
  else if (reply.kind == QLatin1String("notImplemented"))
    host->answerNext(method, MethodResponse::notImplemented());
}

// Runs the call and returns the type name of the Exception it throws, or an empty string if it
// throws nothing. That lets a table say "no exception" with an empty column. Exceptions of
// unrelated types pass through and fail the test.
QString failureType(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.typeName();
  }
  return {};
}

}  // namespace

class TavisorHotkeyTest : public QObject {
  Q_OBJECT

 private slots:
  void registerSendsTheArgumentsInOrder() {
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());

    // rightControl is given twice on purpose. The duplicate is dropped and the first position
    // kept, so the host gets rightControl, then shift.
    const TapBinding binding(
        QStringLiteral("translate"),
        {TapModifier::rightControl, TapModifier::shift, TapModifier::rightControl});
    QCOMPARE(tavisor::waitFor(hotkey.registerBinding(binding)), HotkeyRegistration::ok);

    QCOMPARE(host.calls.size(), 1);
    QCOMPARE(host.calls[0].method, QStringLiteral("register"));
    const QCborMap args = host.calls[0].arguments.toMap();
    // QCborMap keeps its entries in insertion order, so collecting the keys shows the order in
    // which they were written.
    QStringList keys;
    for (auto it = args.begin(); it != args.end(); ++it)
      keys << it.key().toString();
    QCOMPARE(keys, (QStringList{"id", "modifiers", "key", "trigger", "holdThresholdMs"}));
    QCOMPARE(args.value(QStringLiteral("id")), QCborValue(QStringLiteral("translate")));
    QCOMPARE(args.value(QStringLiteral("modifiers")).toArray(),
             (QCborArray{QStringLiteral("rightControl"), QStringLiteral("shift")}));
    // A binding without a key sends empty text and does not leave the entry out.
    QCOMPARE(args.value(QStringLiteral("key")), QCborValue(QString()));
    QCOMPARE(args.value(QStringLiteral("trigger")), QCborValue(QStringLiteral("tap")));
    // An integer on the wire: the host reads the threshold only when it is one.
    QVERIFY(args.value(QStringLiteral("holdThresholdMs")).isInteger());
    QCOMPARE(args.value(QStringLiteral("holdThresholdMs")).toInteger(), 350);
  }

  void registerKeepsTheKey() {
    // The reverse case, a key without modifiers: the modifiers entry is still present, as an empty
    // list. No host is needed, since toArguments builds the map by itself.
    const TapBinding binding(QStringLiteral("cancel"), {}, QStringLiteral("Escape"));
    const QCborMap args = binding.toArguments();
    QCOMPARE(args.value(QStringLiteral("key")), QCborValue(QStringLiteral("Escape")));
    QCOMPARE(args.value(QStringLiteral("modifiers")).toArray(), QCborArray());
  }

  void registerOutcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("code");
    QTest::addColumn<int>("registration");
    // Empty in every row: registerBinding reports these failures through its return value and does
    // not throw.
    QTest::addColumn<QString>("thrown");
    QTest::newRow("answered") << "success"
                              << "" << int(HotkeyRegistration::ok) << "";
    QTest::newRow("no trust") << "error"
                              << "accessibility_denied"
                              << int(HotkeyRegistration::accessibilityDenied) << "";
    // Error codes other than accessibility_denied, here unsupported_key and bad_arguments, end up
    // as unknownError.
    QTest::newRow("unknown key") << "error"
                                 << "unsupported_key" << int(HotkeyRegistration::unknownError)
                                 << "";
    QTest::newRow("bad arguments")
        << "error"
        << "bad_arguments" << int(HotkeyRegistration::unknownError) << "";
    // A host without the plug-in and a host that does not implement the method give the same
    // result, unsupportedPlatform.
    QTest::newRow("no plug-in") << "missing"
                                << "" << int(HotkeyRegistration::unsupportedPlatform) << "";
    QTest::newRow("not implemented") << "notImplemented"
                                     << "" << int(HotkeyRegistration::unsupportedPlatform) << "";
  }
  void registerOutcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, code);
    QFETCH(int, registration);
    QFETCH(QString, thrown);
    MessengerPair pair;
    std::unique_ptr<FakeHotkeyHost> host;
    script(pair, host, QStringLiteral("register"), Reply{kind, code});
    TavisorHotkey hotkey(pair.first());
    const TapBinding binding(QStringLiteral("dictate"), {TapModifier::fn});

    // Stays empty if the call throws, so it is read below only when no exception was expected.
    std::optional<HotkeyRegistration> result;
    QCOMPARE(failureType([&] { result = tavisor::waitFor(hotkey.registerBinding(binding)); }),
             thrown);
    if (thrown.isEmpty())
      QCOMPARE(int(*result), registration);
  }

  void unregisterOutcomes_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("thrown");
    QTest::newRow("answered") << "success"
                              << "";
    QTest::newRow("no plug-in") << "missing"
                                << "";
    // Unlike registerBinding, unregister returns no outcome, so an error reply surfaces as a
    // PlatformException. A missing plug-in or method is passed over silently, as there is nothing
    // to unregister.
    QTest::newRow("error reply") << "error"
                                 << "PlatformException";
    QTest::newRow("not implemented") << "notImplemented"
                                     << "";
  }
  void unregisterOutcomes() {
    QFETCH(QString, kind);
    QFETCH(QString, thrown);
    MessengerPair pair;
    std::unique_ptr<FakeHotkeyHost> host;
    script(pair, host, QStringLiteral("unregister"), Reply{kind, QStringLiteral("internal")});
    TavisorHotkey hotkey(pair.first());

    QCOMPARE(failureType([&] { tavisor::waitFor(hotkey.unregister(QStringLiteral("cancel"))); }),
             thrown);
    // The host is null in the "no plug-in" row, where there are no recorded calls to check.
    if (host) {
      QCOMPARE(host->calls.size(), 1);
      QCOMPARE(host->calls[0].method, QStringLiteral("unregister"));
      QCborMap expected;
      expected.insert(QStringLiteral("id"), QStringLiteral("cancel"));
      QCOMPARE(host->calls[0].arguments.toMap(), expected);
    }
  }

  void withoutAMessengerThePluginCountsAsMissing() {
    // A null messenger behaves like a host without the plug-in: registering gives
    // unsupportedPlatform, unregistering completes, and listening raises no error.
    TavisorHotkey hotkey(nullptr);
    const TapBinding binding(QStringLiteral("dictate"), {TapModifier::fn});
    QCOMPARE(tavisor::waitFor(hotkey.registerBinding(binding)),
             HotkeyRegistration::unsupportedPlatform);
    tavisor::waitFor(hotkey.unregister(QStringLiteral("dictate")));

    int errors = 0;
    auto sub =
        hotkey.events().listen([](const TapEvent&) {}, [&](std::exception_ptr) { ++errors; });
    // An error would arrive asynchronously, so give it time before counting.
    QTest::qWait(20);
    QCOMPARE(errors, 0);
  }

  void readsEventMaps_data() {
    QTest::addColumn<QCborValue>("event");
    QTest::addColumn<QString>("id");
    QTest::addColumn<int>("phase");
    QTest::newRow("begin") << QCborValue(FakeHotkeyHost::event("dictate", "begin")) << "dictate"
                           << int(TapPhase::begin);
    QTest::newRow("end") << QCborValue(FakeHotkeyHost::event("translate", "end")) << "translate"
                         << int(TapPhase::end);
    // Only the exact text "end" gives TapPhase::end. A phase that is absent, not text or spelled
    // "END" reads as begin, so an odd phase does not lose the event.
    QTest::newRow("no phase") << QCborValue(FakeHotkeyHost::event("autopilot")) << "autopilot"
                              << int(TapPhase::begin);
    QTest::newRow("other phase") << QCborValue(FakeHotkeyHost::event("cancel", "END")) << "cancel"
                                 << int(TapPhase::begin);
    QCborMap numericPhase = FakeHotkeyHost::event("setup-test");
    numericPhase.insert(QStringLiteral("phase"), 1);
    QTest::newRow("phase not text")
        << QCborValue(numericPhase) << "setup-test" << int(TapPhase::begin);
    QCborMap extra = FakeHotkeyHost::event("dictate", "end");
    // Entries the reader does not know are ignored.
    extra.insert(QStringLiteral("at"), 12);
    QTest::newRow("extra keys") << QCborValue(extra) << "dictate" << int(TapPhase::end);
  }
  void readsEventMaps() {
    QFETCH(QCborValue, event);
    QFETCH(QString, id);
    QFETCH(int, phase);
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    QList<TapEvent> heard;
    auto sub = hotkey.events().listen([&](const TapEvent& e) { heard << e; });
    // The host has no sink until the listen call reaches it, so sending has to wait for this.
    QTRY_VERIFY(host.listening());

    host.send(event);
    QTRY_COMPARE(heard.size(), 1);
    QCOMPARE(heard[0], (TapEvent{id, TapPhase(phase)}));
  }

  void aMalformedEventIsAnErrorAndTheStreamGoesOn_data() {
    QTest::addColumn<QCborValue>("event");
    QCborMap numericId;
    numericId.insert(QStringLiteral("id"), 7);
    QTest::newRow("id not text") << QCborValue(numericId);
    QCborMap noId;
    noId.insert(QStringLiteral("phase"), QStringLiteral("begin"));
    QTest::newRow("no id") << QCborValue(noId);
    QTest::newRow("not a map") << QCborValue(QStringLiteral("dictate"));
  }
  void aMalformedEventIsAnErrorAndTheStreamGoesOn() {
    QFETCH(QCborValue, event);
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    QList<TapEvent> heard;
    QStringList errors;
    auto sub = hotkey.events().listen([&](const TapEvent& e) { heard << e; },
                                      [&](std::exception_ptr e) { errors << typeNameOf(e); });
    QTRY_VERIFY(host.listening());

    // A good event follows the bad one. Its arrival shows that the stream survived, and by then
    // the error for the bad event must have been delivered, exactly once.
    host.send(event);
    host.send(FakeHotkeyHost::event("dictate"));
    QTRY_COMPARE(heard.size(), 1);
    QCOMPARE(heard[0].id, QStringLiteral("dictate"));
    QCOMPARE(errors, QStringList{"FormatException"});
  }

  void oneStreamListensOnceAndStopsWithTheLastListener() {
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    int first = 0;
    int second = 0;
    auto a = hotkey.events().listen([&](const TapEvent&) { ++first; });
    auto b = hotkey.events().listen([&](const TapEvent&) { ++second; });
    QTRY_VERIFY(host.listening());

    host.send(FakeHotkeyHost::event("dictate"));
    // Waits for the second listener and then checks the first without waiting: both are served
    // from one host subscription, the earlier listener no later than the other.
    QTRY_COMPARE(second, 1);
    QCOMPARE(first, 1);
    QCOMPARE(host.listens, 1);

    a.cancel();
    // Gives a premature cancel time to reach the host. With one listener left, none may come.
    QTest::qWait(10);
    QCOMPARE(host.cancels, 0);
    b.cancel();
    QTRY_COMPARE(host.cancels, 1);

    // Listening again asks the host again.
    auto c = hotkey.events().listen([&](const TapEvent&) { ++first; });
    QTRY_COMPARE(host.listens, 2);
    host.send(FakeHotkeyHost::event("dictate"));
    QTRY_COMPARE(first, 2);
  }

  void aStreamTheHostEndedIsAskedForAgain_data() {
    QTest::addColumn<bool>("byBinding");  // else by a new listener
    QTest::newRow("a new listener") << false;
    QTest::newRow("a new binding") << true;
  }
  void aStreamTheHostEndedIsAskedForAgain() {
    QFETCH(bool, byBinding);
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    int first = 0;
    int second = 0;
    auto a = hotkey.events().listen([&](const TapEvent&) { ++first; });
    QTRY_VERIFY(host.listening());
    host.end();
    QTRY_VERIFY(!host.listening());
    // Lets the end of the stream reach the application. The count staying at one shows that it
    // does not ask again by itself, even though a listener is still subscribed.
    QTest::qWait(10);
    QCOMPARE(host.listens, 1);

    // Declared outside the branch so that the subscription object lives until the event has been
    // sent and counted.
    Subscription b;
    if (byBinding) {
      const TapBinding binding(QStringLiteral("dictate"), {TapModifier::fn});
      // A successful registration is enough to reopen the stream, with no new listener.
      QCOMPARE(tavisor::waitFor(hotkey.registerBinding(binding)), HotkeyRegistration::ok);
    } else {
      b = hotkey.events().listen([&](const TapEvent&) { ++second; });
    }
    QTRY_VERIFY(host.listening());
    QCOMPARE(host.listens, 2);
    host.send(FakeHotkeyHost::event("dictate"));
    // The listener from before the end hears the event in both rows, so it need not subscribe
    // again. The second counter moves only when the second listener exists.
    QTRY_COMPARE(first, 1);
    QCOMPARE(second, byBinding ? 0 : 1);
  }

  void textForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    // An event shows its bare phase name, "end", whereas textForm puts the enum's name in front,
    // as in "TapPhase.begin".
    QTest::newRow("event") << TapEvent{"dictate", TapPhase::end}.toString()
                           << "TapEvent(dictate, end)";
    QTest::newRow("registration") << textForm(HotkeyRegistration::accessibilityDenied)
                                  << "HotkeyRegistration.accessibilityDenied";
    QTest::newRow("modifier") << textForm(TapModifier::rightControl) << "TapModifier.rightControl";
    QTest::newRow("phase") << textForm(TapPhase::begin) << "TapPhase.begin";
    QTest::newRow("trigger") << textForm(TapTrigger::tap) << "TapTrigger.tap";
  }
  void textForms() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
  }
};

QTEST_GUILESS_MAIN(TavisorHotkeyTest)
#include "tavisor_hotkey_test.moc"
