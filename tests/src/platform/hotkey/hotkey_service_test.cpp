#include "platform/hotkey/hotkey_service.h"

#include "../../../../packages/tavisor_hotkey/tests/support/fake_hotkey_host.h"
#include "support/log_capture.h"

#include <async/failure.h>
#include <async/wait.h>
#include <channels/failure.h>
#include <state/provider_scope.h>

#include <qcoro/qcorotimer.h>
#include <QCborArray>
#include <QtTest>

#include <deque>
#include <memory>

using namespace tavisor;
using namespace std::chrono_literals;
using M = ShortcutModifier;
using testing::FakeHotkeyHost;
using testing::LogCapture;

namespace {

// A backend that answers from a script after a short wait, so that overlapping bindings
// would show in the order of `log`.
class FakeBackend : public HotkeyBackend {
 public:
  QCoro::Task<HotkeyStatus> registerBinding(QString id, ShortcutBinding binding) override {
    log << QStringLiteral("begin ") + id;
    registered << qMakePair(id, binding);
    co_await QCoro::sleepFor(2ms);
    log << QStringLiteral("end ") + id;
    auto& queue = script[id];
    if (queue.empty())
      co_return HotkeyStatus::registered;
    const HotkeyStatus next = queue.front();
    queue.pop_front();
    co_return next;
  }
  QCoro::Task<void> unregister(QString id) override {
    unregistered << id;
    co_return;
  }
  Stream<HotkeyEvent> events() override {
    ++eventsCalls;
    return controller.stream();
  }

  QStringList ids() const {
    QStringList out;
    for (const auto& [id, binding] : registered)
      out << id;
    return out;
  }

  QHash<QString, std::deque<HotkeyStatus>> script;
  QStringList log;
  QList<QPair<QString, ShortcutBinding>> registered;
  QStringList unregistered;
  StreamController<HotkeyEvent> controller;
  int eventsCalls = 0;
};

using Statuses = QList<QPair<QString, HotkeyStatus>>;

Statuses statuses(HotkeyStatus dictate, HotkeyStatus translate, HotkeyStatus autopilot) {
  return {{"dictate", dictate}, {"translate", translate}, {"autopilot", autopilot}};
}

const auto R = HotkeyStatus::registered;

QString failureType(const std::function<void()>& call) {
  try {
    call();
  } catch (const Exception& error) {
    return error.typeName();
  }
  return {};
}

}  // namespace

Q_DECLARE_METATYPE(tavisor::HotkeyStatus)

class HotkeyServiceTest : public QObject {
  Q_OBJECT

 private slots:
  void startBindsTheThreeShortcutsOneAfterTheOther() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    const auto shortcuts = DictationShortcuts::defaults();

    tavisor::waitFor(service.start(shortcuts));

    QCOMPARE(backend->log, (QStringList{"begin dictate", "end dictate", "begin translate",
                                        "end translate", "begin autopilot", "end autopilot"}));
    QCOMPARE(backend->registered,
             (QList<QPair<QString, ShortcutBinding>>{{"dictate", shortcuts.dictate},
                                                     {"translate", shortcuts.translate},
                                                     {"autopilot", shortcuts.autopilot}}));
    QCOMPARE(service.statuses(), statuses(R, R, R));
    QVERIFY(service.allRegistered());
  }

  void nothingIsRecordedBeforeTheFirstStart() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    QVERIFY(service.allRegistered());
    QVERIFY(service.statuses().isEmpty());
    QCOMPARE(service.status(QStringLiteral("dictate")), std::nullopt);
    tavisor::waitFor(service.ensureBound());
    QVERIFY(backend->registered.isEmpty());
    QCOMPARE(&service.backend(), backend.get());
  }

  void aFailedBindingLogsOneWarning_data() {
    QTest::addColumn<HotkeyStatus>("status");
    QTest::addColumn<QString>("line");
    QTest::newRow("no trust")
        << HotkeyStatus::accessibilityDenied
        << "WARN  [hotkey] translate (Fn+Shift) not bound: accessibilityDenied";
    QTest::newRow("unsupported") << HotkeyStatus::unsupported
                                 << "WARN  [hotkey] translate (Fn+Shift) not bound: unsupported";
    QTest::newRow("failed") << HotkeyStatus::failed
                            << "WARN  [hotkey] translate (Fn+Shift) not bound: failed";
  }
  void aFailedBindingLogsOneWarning() {
    QFETCH(HotkeyStatus, status);
    QFETCH(QString, line);
    auto backend = std::make_shared<FakeBackend>();
    backend->script["translate"] = {status};
    HotkeyService service(backend);
    LogCapture capture;

    tavisor::waitFor(service.start(DictationShortcuts::defaults()));

    QCOMPARE(capture.lines(LogLevel::warn), QStringList{line});
    QCOMPARE(service.statuses(), statuses(R, status, R));
    QVERIFY(!service.allRegistered());
  }

  void ensureBoundBindsAgainOnlyWhatIsNotRegistered() {
    auto backend = std::make_shared<FakeBackend>();
    backend->script["translate"] = {HotkeyStatus::accessibilityDenied, HotkeyStatus::registered};
    backend->script["autopilot"] = {HotkeyStatus::failed, HotkeyStatus::accessibilityDenied,
                                    HotkeyStatus::registered};
    HotkeyService service(backend);
    const auto shortcuts =
        DictationShortcuts::fromLead({M::control, M::alt}, TargetPlatform::macOS);
    tavisor::waitFor(service.start(shortcuts));
    backend->registered.clear();
    backend->log.clear();

    tavisor::waitFor(service.ensureBound());
    QCOMPARE(backend->registered,
             (QList<QPair<QString, ShortcutBinding>>{{"translate", shortcuts.translate},
                                                     {"autopilot", shortcuts.autopilot}}));
    QCOMPARE(backend->log,
             (QStringList{"begin translate", "end translate", "begin autopilot", "end autopilot"}));
    QCOMPARE(service.statuses(), statuses(R, R, HotkeyStatus::accessibilityDenied));

    tavisor::waitFor(service.ensureBound());
    QCOMPARE(backend->ids(), (QStringList{"translate", "autopilot", "autopilot"}));
    QVERIFY(service.allRegistered());

    tavisor::waitFor(service.ensureBound());
    QCOMPARE(backend->registered.size(), 3);
  }

  void startingAgainBindsTheNewShortcutsUnderTheSameIds() {
    auto backend = std::make_shared<FakeBackend>();
    backend->script["dictate"] = {HotkeyStatus::failed};
    HotkeyService service(backend);
    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    const auto next = DictationShortcuts::fromLead({M::meta, M::alt}, TargetPlatform::macOS);

    tavisor::waitFor(service.start(next));

    QCOMPARE(backend->registered.mid(3),
             (QList<QPair<QString, ShortcutBinding>>{{"dictate", next.dictate},
                                                     {"translate", next.translate},
                                                     {"autopilot", next.autopilot}}));
    QCOMPARE(service.statuses(), statuses(R, R, R));
    QVERIFY(backend->unregistered.isEmpty());
    // ensureBound binds what was recorded last.
    backend->script["translate"] = {HotkeyStatus::failed};
    tavisor::waitFor(service.start(next));
    backend->registered.clear();
    tavisor::waitFor(service.ensureBound());
    QCOMPARE(backend->registered,
             (QList<QPair<QString, ShortcutBinding>>{{"translate", next.translate}}));
  }

  void startingTwiceListensOnce() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    QList<HotkeyEvent> heard;
    auto sub = service.events().listen([&](const HotkeyEvent& e) { heard << e; });

    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    backend->controller.add(HotkeyEvent{"dictate", false});

    QCOMPARE(backend->eventsCalls, 1);
    QCOMPARE(heard, (QList<HotkeyEvent>{{"dictate", false}}));
  }

  void eventsOfAnyIdPassThroughInOrder() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    QList<HotkeyEvent> first;
    QList<HotkeyEvent> second;
    auto a = service.events().listen([&](const HotkeyEvent& e) { first << e; });
    auto b = service.events().listen([&](const HotkeyEvent& e) { second << e; });

    const QList<HotkeyEvent> sent{{"cancel", false},
                                  {"setup-test", false},
                                  {"dictate", true},
                                  {"not-ours", false},
                                  {"translate", false}};
    for (const auto& e : sent)
      backend->controller.add(e);

    QCOMPARE(first, sent);
    QCOMPARE(second, sent);
  }

  void anErrorOnABackendsStreamIsLoggedAndDropped() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    QList<HotkeyEvent> heard;
    int errors = 0;
    auto sub = service.events().listen([&](const HotkeyEvent& e) { heard << e; },
                                       [&](std::exception_ptr) { ++errors; });
    LogCapture capture;

    backend->controller.addError(std::make_exception_ptr(StateError("gone")));
    backend->controller.add(HotkeyEvent{"dictate", false});

    QCOMPARE(errors, 0);
    QCOMPARE(heard, (QList<HotkeyEvent>{{"dictate", false}}));
    QCOMPARE(capture.lines(LogLevel::warn),
             QStringList{"WARN  [hotkey] dropped a hotkey event (StateError)"});
  }

  void aBindingWithAKeyAndNoTapModifierGoesToTheFallback() {
    auto backend = std::make_shared<FakeBackend>();
    HotkeyService service(backend);
    const DictationShortcuts shortcuts{ShortcutBinding({M::control}, "A"),
                                       ShortcutBinding({M::fn}, "A"),
                                       ShortcutBinding({M::rightControl, M::alt}, "Space")};
    LogCapture capture;

    tavisor::waitFor(service.start(shortcuts));

    QCOMPARE(backend->ids(), (QStringList{"translate", "autopilot"}));
    QCOMPARE(service.statuses(), statuses(HotkeyStatus::unsupported, R, R));
    QCOMPARE(capture.lines(LogLevel::warn),
             QStringList{"WARN  [hotkey] dictate (Ctrl+A) not bound: unsupported"});
  }

  void unsupportedBackendBindsNothing() {
    UnsupportedHotkeyBackend backend;
    QCOMPARE(tavisor::waitFor(backend.registerBinding("cancel", ShortcutBinding({}, "Escape"))),
             HotkeyStatus::unsupported);
    tavisor::waitFor(backend.unregister("cancel"));
    bool done = false;
    auto sub = backend.events().listen([](const HotkeyEvent&) {}, {}, [&] { done = true; });
    QVERIFY(done);
  }

  void theDefaultServiceBindsNothing() {
    ProviderScope scope;
    const auto service = scope.read(hotkeyServiceProvider);
    QCOMPARE(scope.read(hotkeyServiceProvider), service);
    LogCapture capture;

    tavisor::waitFor(service->start(DictationShortcuts::defaults()));

    const auto U = HotkeyStatus::unsupported;
    QCOMPARE(service->statuses(), statuses(U, U, U));
    QVERIFY(!service->allRegistered());
    QCOMPARE(capture.lines(LogLevel::warn).size(), 3);
  }

  // Through the host's channels.

  void bindsThroughTheHost_data() {
    QTest::addColumn<QString>("translateReply");
    QTest::addColumn<HotkeyStatus>("translateStatus");
    QTest::newRow("bound") << "" << R;
    QTest::newRow("unknown key") << "unsupported_key" << HotkeyStatus::failed;
    QTest::newRow("no trust") << "accessibility_denied" << HotkeyStatus::accessibilityDenied;
    QTest::newRow("other code") << "bad_arguments" << HotkeyStatus::failed;
    // A host whose plug-in lacks the method is one without the plug-in; the rest still bind.
    QTest::newRow("not implemented") << "notImplemented" << HotkeyStatus::unsupported;
  }
  void bindsThroughTheHost() {
    QFETCH(QString, translateReply);
    QFETCH(HotkeyStatus, translateStatus);
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    host.answerNext("register", MethodResponse::success());
    if (translateReply == QLatin1String("notImplemented"))
      host.answerNext("register", MethodResponse::notImplemented());
    else if (!translateReply.isEmpty())
      host.answerNext("register", MethodResponse::error(translateReply, QStringLiteral("no")));
    TavisorHotkey hotkey(pair.first());
    HotkeyService service(std::make_shared<TapHotkeyBackend>(hotkey));

    tavisor::waitFor(service.start(DictationShortcuts::defaults()));

    QStringList sent;
    for (const auto& call : host.calls) {
      QCOMPARE(call.method, QStringLiteral("register"));
      QStringList names;
      for (const auto& name : call.arguments.toMap().value(QStringLiteral("modifiers")).toArray())
        names << name.toString();
      sent << call.text("id").value_or("?") + ":" + names.join(",") + ":" +
                  call.text("key").value_or("?") + ":" + call.text("trigger").value_or("?") + ":" +
                  QString::number(call.integer("holdThresholdMs").value_or(-1));
    }
    QCOMPARE(sent, (QStringList{"dictate:fn::tap:350", "translate:fn,shift::tap:350",
                                "autopilot:fn,control::tap:350"}));
    QCOMPARE(service.statuses(), statuses(R, translateStatus, R));
    QCOMPARE(service.allRegistered(), translateStatus == R);
  }

  void everyModifierIsSentUnderItsOwnName() {
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    TapHotkeyBackend backend(hotkey);

    const ShortcutBinding binding({M::meta, M::rightControl, M::fn, M::alt, M::shift, M::control},
                                  QStringLiteral("Escape"));
    QCOMPARE(tavisor::waitFor(backend.registerBinding("cancel", binding)), R);

    QCOMPARE(host.calls.size(), 1);
    QCOMPARE(host.calls[0].array("modifiers").value_or(QCborArray()),
             (QCborArray{"meta", "rightControl", "fn", "alt", "shift", "control"}));
    QCOMPARE(host.calls[0].text("key"), std::optional<QString>("Escape"));
  }

  void withoutThePluginEverythingIsUnsupported() {
    MessengerPair pair;  // nobody answers on the host's side
    TavisorHotkey hotkey(pair.first());
    auto backend = std::make_shared<TapHotkeyBackend>(hotkey);
    HotkeyService service(backend);
    int errors = 0;
    auto sub =
        service.events().listen([](const HotkeyEvent&) {}, [&](std::exception_ptr) { ++errors; });
    LogCapture capture;

    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    tavisor::waitFor(backend->unregister("cancel"));

    const auto U = HotkeyStatus::unsupported;
    QCOMPARE(service.statuses(), statuses(U, U, U));
    QCOMPARE(errors, 0);
    QCOMPARE(capture.lines(LogLevel::warn),
             (QStringList{"WARN  [hotkey] dictate (Fn) not bound: unsupported",
                          "WARN  [hotkey] translate (Fn+Shift) not bound: unsupported",
                          "WARN  [hotkey] autopilot (Fn+Ctrl) not bound: unsupported"}));
  }

  void hostEventsBecomeHotkeyEvents() {
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    HotkeyService service(std::make_shared<TapHotkeyBackend>(hotkey));
    QList<HotkeyEvent> heard;
    auto sub = service.events().listen([&](const HotkeyEvent& e) { heard << e; });
    tavisor::waitFor(service.start(DictationShortcuts::defaults()));
    QTRY_VERIFY(host.listening());
    LogCapture capture;

    QCborMap numericId;
    numericId.insert(QStringLiteral("id"), 7);
    host.send(FakeHotkeyHost::event("dictate"));
    host.send(FakeHotkeyHost::event("dictate", "end"));
    host.send(numericId);
    host.sendError(QStringLiteral("tap_failed"));
    host.send(FakeHotkeyHost::event("cancel", "begin"));

    QTRY_COMPARE(heard.size(), 3);
    QCOMPARE(heard, (QList<HotkeyEvent>{{"dictate", false}, {"dictate", true}, {"cancel", false}}));
    QCOMPARE(capture.lines(LogLevel::warn),
             (QStringList{"WARN  [hotkey] dropped a hotkey event (FormatException)",
                          "WARN  [hotkey] dropped a hotkey event (PlatformException)"}));
    QCOMPARE(host.listens, 1);
  }

  void theHostStopsSendingWhenNobodyListens() {
    MessengerPair pair;
    FakeHotkeyHost host(pair.second());
    TavisorHotkey hotkey(pair.first());
    TapHotkeyBackend backend(hotkey);
    {
      auto sub = backend.events().listen([](const HotkeyEvent&) {});
      QTRY_VERIFY(host.listening());
    }
    QTRY_COMPARE(host.cancels, 1);
  }

  void unregisteringNeverFails_data() {
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QStringList>("warnings");
    QTest::newRow("answered") << "success" << QStringList{};
    QTest::newRow("no plug-in") << "missing" << QStringList{};
    QTest::newRow("error reply")
        << "error" << QStringList{"WARN  [hotkey] unregister cancel failed (PlatformException)"};
    QTest::newRow("not implemented") << "notImplemented" << QStringList{};
  }
  void unregisteringNeverFails() {
    QFETCH(QString, kind);
    QFETCH(QStringList, warnings);
    MessengerPair pair;
    std::unique_ptr<FakeHotkeyHost> host;
    if (kind != QLatin1String("missing")) {
      host = std::make_unique<FakeHotkeyHost>(pair.second());
      if (kind == QLatin1String("error"))
        host->answerNext("unregister", MethodResponse::error("internal", QStringLiteral("boom")));
      else if (kind == QLatin1String("notImplemented"))
        host->answerNext("unregister", MethodResponse::notImplemented());
    }
    TavisorHotkey hotkey(pair.first());
    TapHotkeyBackend backend(hotkey);
    LogCapture capture;

    QCOMPARE(failureType([&] { tavisor::waitFor(backend.unregister("cancel")); }), QString());
    QCOMPARE(capture.lines(LogLevel::warn), warnings);
    if (host) {
      QCOMPARE(host->calls.size(), 1);
      QCOMPARE(host->calls[0].text("id"), std::optional<QString>("cancel"));
    }
  }

  void textForms_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    QTest::newRow("tap") << HotkeyEvent{"dictate", false}.toString() << "HotkeyEvent(dictate)";
    QTest::newRow("released") << HotkeyEvent{"translate", true}.toString()
                              << "HotkeyEvent(translate, end)";
    QTest::newRow("status") << textForm(HotkeyStatus::accessibilityDenied)
                            << "HotkeyStatus.accessibilityDenied";
  }
  void textForms() {
    QFETCH(QString, text);
    QFETCH(QString, expected);
    QCOMPARE(text, expected);
  }
};

QTEST_GUILESS_MAIN(HotkeyServiceTest)
#include "hotkey_service_test.moc"
