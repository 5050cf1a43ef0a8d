#include "services/app_channels.h"

#include "desktop/simulated_desktop.h"
#include "host/support/virtual_timer.h"
#include "shell/main_window.h"

#include <async/wait.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>

#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

constexpr std::int64_t kCalculator = 7;
constexpr std::int64_t kHelper = 8;
constexpr std::int64_t kSlim = 9;

// The desktop of every row: a calculator in front with one window, an accessory helper
// with a window, and an application whose only window is one point wide. A row's setup
// is a list of words, each changing one thing.
struct Fixture {
  Fixture() {
    desktop.addApp(
        {kCalculator, QStringLiteral("com.apple.calculator"), QStringLiteral("Calculator")});
    desktop.addApp({kHelper, QStringLiteral("com.example.helper"), QStringLiteral("Helper"),
                    ActivationPolicy::accessory});
    desktop.addApp({kSlim, QStringLiteral("com.example.slim"), QStringLiteral("Slim")});
    desktop.activateApp(kCalculator);
    desktop.addWindow({1, kCalculator, QStringLiteral("Calculator"), 0, QRectF(100, 50, 230, 400)});
    desktop.addWindow({2, kHelper, QStringLiteral("Helper"), 0, QRectF(0, 0, 300, 300)});
    desktop.addWindow({3, kSlim, QStringLiteral("Slim"), 0, QRectF(0, 0, 1, 300)});
    desktop.setBundle(QStringLiteral("/Applications/Calculator.app"),
                      QStringLiteral("com.apple.calculator"));
    desktop.setBundle(QStringLiteral("/Applications/Bare.app"), std::nullopt);
    desktop.setAutomationStatus(QStringLiteral("com.example.granted"), 0);
    desktop.setAutomationStatus(QStringLiteral("com.example.ask"), -1744);
    desktop.setAutomationStatus(QStringLiteral("com.example.denied"), -1743);
    desktop.setAutomationStatus(QStringLiteral("com.example.odd"), -50);
  }

  void setUp(const QString& words) {
    for (const QString& word : words.split(u' ', Qt::SkipEmptyParts)) {
      const QString value = word.section(u'=', 1);
      const QString name = word.section(u'=', 0, 0);
      if (name == QLatin1String("untrusted"))
        desktop.setTrusted(false);
      else if (name == QLatin1String("mic"))
        desktop.setMicrophoneAuthorization(static_cast<MicrophoneAuthorization>(value.toInt()));
      else if (name == QLatin1String("micGranted"))
        desktop.setMicrophoneAnswer(true);
      else if (name == QLatin1String("screen"))
        desktop.setScreenCaptureAccess(true);
      else if (name == QLatin1String("screenGranted"))
        desktop.setScreenCaptureAnswer(true);
      else if (name == QLatin1String("noFront"))
        desktop.activateApp(std::nullopt);
      else if (name == QLatin1String("model"))
        desktop.setHardwareModel(QByteArray::fromPercentEncoding(value.toLatin1()));
      else if (name == QLatin1String("globe")) {
        QVariant stored =
            value == QLatin1String("text") ? QVariant(value) : QVariant(value.toInt());
        desktop.setPreferenceValue(AppChannels::hiToolbox, AppChannels::globeKey, stored);
        desktop.synchronizePreferences(AppChannels::hiToolbox);
      } else if (name == QLatin1String("syncFails"))
        desktop.setPreferencesSyncFails(true);
      else if (name == QLatin1String("selection"))
        desktop.setSelectedText(kCalculator,
                                QString::fromUtf8(QByteArray::fromPercentEncoding(value.toUtf8())));
      else if (name == QLatin1String("hangingSelection"))
        desktop.setSelectedText(kCalculator, QStringLiteral("late"), 2000);
      else if (name == QLatin1String("login"))
        desktop.setLoginItemStatus(static_cast<LoginItemStatus>(value.toInt()));
      else if (name == QLatin1String("approval"))
        desktop.setLoginItemNeedsApproval(true);
      else if (name == QLatin1String("loginError"))
        desktop.setLoginItemError(QStringLiteral("Operation not permitted."));
      else
        qFatal("unknown setup word");
    }
  }

  MethodResult call(const QString& channelName, const QString& method,
                    const QCborValue& arguments) {
    MethodChannel& channel = channelName == QLatin1String("login") ? login : app;
    return callInVirtualTime(channel, method, arguments, clock);
  }

  MessengerPair pair;
  SimulatedDesktop desktop;
  MainWindow window{desktop};
  VirtualTimer clock;
  AppChannels channels{pair.first(), desktop, &window, AppChannels::Options{clock.timer()}};
  MethodChannel app{pair.second(), QStringLiteral("io.pemro.tavisor/app")};
  MethodChannel login{pair.second(), QStringLiteral("io.pemro.tavisor/launch_at_login")};
};

QCborMap args(std::initializer_list<std::pair<QString, QCborValue>> entries) {
  QCborMap map;
  for (const auto& [key, value] : entries)
    map.insert(key, value);
  return map;
}

const QCborValue kEmpty(nullptr);

// What the desktop received while a call ran, each with the virtual time it was posted at.
struct Timeline {
  QList<std::pair<qint64, InputEvent>> events;
  qint64 repliedAt = -1;
  MethodResult result;
};

// Runs one call on the virtual clock; `meanwhile` runs once, after the first events and
// before the clock moves on.
Timeline runPaced(Fixture& f, const QString& method, const QCborValue& arguments,
                  const std::function<void()>& meanwhile = {}) {
  Timeline timeline;
  bool finished = false;
  auto runner = [&]() -> QCoro::Task<void> {
    timeline.result = co_await f.app.callMethod(method, arguments);
    finished = true;
  };
  auto running = runner();
  qsizetype seen = 0;
  bool didMeanwhile = false;
  QElapsedTimer wall;
  wall.start();
  while (!finished && wall.elapsed() < 5000) {
    for (int i = 0; i < 5 && !finished; ++i)
      QCoreApplication::processEvents();
    const QList<InputEvent> posted = f.desktop.postedEvents();
    for (; seen < posted.size(); ++seen)
      timeline.events.append({f.clock.now().count(), posted.at(seen)});
    if (finished)
      break;
    if (meanwhile && !didMeanwhile && !timeline.events.isEmpty()) {
      didMeanwhile = true;
      meanwhile();
      continue;
    }
    f.clock.runNext();
  }
  timeline.repliedAt = f.clock.now().count();
  return timeline;
}

InputEvent key(bool down, std::uint16_t code, std::uint64_t flags = 0) {
  return InputEvent::key(down ? InputEventType::keyDown : InputEventType::keyUp, code, flags);
}

InputEvent wheel(QPointF at, std::int32_t lines) {
  InputEvent event;
  event.type = InputEventType::scrollWheel;
  event.location = at;
  event.scrollLines = lines;
  return event;
}

}  // namespace

Q_DECLARE_METATYPE(tavisor::WindowInfo)

class AppChannelsTest : public QObject {
  Q_OBJECT

 private slots:
  void everyMethod_data() {
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("method");
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<QString>("setup");
    // A value, or an error as ["error", code, message], or ["notImplemented"].
    QTest::addColumn<QCborValue>("reply");
    const auto error = [](const QString& code, const QString& message) {
      return QCborValue(QCborArray{QStringLiteral("error"), code, message});
    };
    const QCborValue notImplemented(QCborArray{QStringLiteral("notImplemented")});
    const QCborValue none;
    const auto permissions = [](const char* microphone, bool accessibility) {
      return QCborValue(args({{QStringLiteral("microphone"), QString::fromLatin1(microphone)},
                              {QStringLiteral("accessibility"), accessibility}}));
    };

    QTest::newRow("setShowInDock without arguments") << "app"
                                                     << "setShowInDock" << none << "" << kEmpty;
    QTest::newRow("playSound Tink")
        << "app"
        << "playSound" << QCborValue(args({{"name", "Tink"}})) << "" << kEmpty;
    QTest::newRow("playSound of no system sound")
        << "app"
        << "playSound" << QCborValue(args({{"name", "Trumpet"}})) << ""
        << error("no_sound", "Unknown sound");
    QTest::newRow("playSound without a name")
        << "app"
        << "playSound" << none << "" << error("no_sound", "Unknown sound");
    QTest::newRow("playSound with a number for a name")
        << "app"
        << "playSound" << QCborValue(args({{"name", 5}})) << ""
        << error("no_sound", "Unknown sound");
    QTest::newRow("permissions, never asked")
        << "app"
        << "permissions" << none << "" << permissions("undetermined", true);
    QTest::newRow("permissions, granted, untrusted")
        << "app"
        << "permissions" << none << "mic=3 untrusted" << permissions("granted", false);
    QTest::newRow("permissions, denied")
        << "app"
        << "permissions" << none << "mic=2" << permissions("denied", true);
    QTest::newRow("permissions, restricted")
        << "app"
        << "permissions" << none << "mic=1" << permissions("restricted", true);
    QTest::newRow("requestMicrophone, the user agrees")
        << "app"
        << "requestMicrophone" << none << "micGranted" << QCborValue(true);
    QTest::newRow("requestMicrophone, the user refuses")
        << "app"
        << "requestMicrophone" << none << "" << QCborValue(false);
    QTest::newRow("requestMicrophone, already denied")
        << "app"
        << "requestMicrophone" << none << "mic=2 micGranted" << QCborValue(false);
    QTest::newRow("promptAccessibility, trusted")
        << "app"
        << "promptAccessibility" << none << "" << QCborValue(true);
    QTest::newRow("promptAccessibility, untrusted")
        << "app"
        << "promptAccessibility" << none << "untrusted" << QCborValue(false);
    QTest::newRow("deviceModel up to its zero byte")
        << "app"
        << "deviceModel" << none << "model=Mac14,2%00junk" << QCborValue("Mac14,2");
    QTest::newRow("deviceModel unreadable") << "app"
                                            << "deviceModel" << none << "" << kEmpty;
    QTest::newRow("globeKeyAction never written")
        << "app"
        << "globeKeyAction" << none << "" << QCborValue(-1);
    QTest::newRow("globeKeyAction show emoji")
        << "app"
        << "globeKeyAction" << none << "globe=2" << QCborValue(2);
    QTest::newRow("globeKeyAction not a number")
        << "app"
        << "globeKeyAction" << none << "globe=text" << QCborValue(-1);
    QTest::newRow("setGlobeKeyDoNothing")
        << "app"
        << "setGlobeKeyDoNothing" << none << "globe=3" << QCborValue(0);
    QTest::newRow("setGlobeKeyDoNothing reads back what holds")
        << "app"
        << "setGlobeKeyDoNothing" << none << "globe=3 syncFails" << QCborValue(3);
    QTest::newRow("frontmostApp") << "app"
                                  << "frontmostApp" << none << ""
                                  << QCborValue("com.apple.calculator");
    QTest::newRow("frontmostAppName")
        << "app"
        << "frontmostAppName" << none << "" << QCborValue("Calculator");
    QTest::newRow("frontmostApp without one") << "app"
                                              << "frontmostApp" << none << "noFront" << kEmpty;
    QTest::newRow("frontmostAppName without one")
        << "app"
        << "frontmostAppName" << none << "noFront" << kEmpty;
    QTest::newRow("screenPermission refused")
        << "app"
        << "screenPermission" << none << "" << QCborValue(false);
    QTest::newRow("screenPermission given")
        << "app"
        << "screenPermission" << none << "screen" << QCborValue(true);
    QTest::newRow("requestScreenPermission, the user agrees")
        << "app"
        << "requestScreenPermission" << none << "screenGranted" << QCborValue(true);
    QTest::newRow("requestScreenPermission, the user refuses")
        << "app"
        << "requestScreenPermission" << none << "" << QCborValue(false);
    QTest::newRow("captureFrontWindow without permission")
        << "app"
        << "captureFrontWindow" << none << "" << kEmpty;
    QTest::newRow("captureFrontWindow of an app that is not running")
        << "app"
        << "captureFrontWindow" << QCborValue(args({{"app", "Ghost"}})) << "screen" << kEmpty;
    QTest::newRow("selectedText with its leading spaces")
        << "app"
        << "selectedText" << none << "selection=%20%20twelve" << QCborValue("  twelve");
    QTest::newRow("selectedText of blanks and line breaks")
        << "app"
        << "selectedText" << none << "selection=%20%0A%09%20" << kEmpty;
    QTest::newRow("selectedText without trust")
        << "app"
        << "selectedText" << none << "selection=x untrusted" << kEmpty;
    QTest::newRow("selectedText of an app that does not answer in time")
        << "app"
        << "selectedText" << none << "hangingSelection" << kEmpty;
    QTest::newRow("selectedText without a selection") << "app"
                                                      << "selectedText" << none << "" << kEmpty;
    QTest::newRow("bundleId") << "app"
                              << "bundleId"
                              << QCborValue(args({{"path", "/Applications/Calculator.app"}})) << ""
                              << QCborValue("com.apple.calculator");
    QTest::newRow("bundleId of a bundle without one")
        << "app"
        << "bundleId" << QCborValue(args({{"path", "/Applications/Bare.app"}})) << "" << kEmpty;
    QTest::newRow("bundleId of no bundle")
        << "app"
        << "bundleId" << QCborValue(args({{"path", "/nowhere"}})) << "" << kEmpty;
    QTest::newRow("bundleId without a path") << "app"
                                             << "bundleId" << none << "" << kEmpty;
    QTest::newRow("bundleId with a number for a path")
        << "app"
        << "bundleId" << QCborValue(args({{"path", 1}})) << "" << kEmpty;
    QTest::newRow("automationStatus without arguments")
        << "app"
        << "automationStatus" << none << "" << QCborValue("unknown");
    for (const auto& [bundle, status] : {std::pair{"com.example.granted", "granted"},
                                         {"com.example.ask", "ask"},
                                         {"com.example.denied", "denied"},
                                         {"com.example.gone", "notRunning"},
                                         {"com.example.odd", "unknown"}}) {
      QTest::addRow("automationStatus %s", status)
          << "app"
          << "automationStatus" << QCborValue(args({{"bundleId", bundle}})) << ""
          << QCborValue(status);
    }
    QTest::newRow("typeKeys an empty text")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", ""}})) << "" << QCborValue(true);
    QTest::newRow("typeKeys a sum")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", "(1+2)*3"}})) << "" << QCborValue(true);
    QTest::newRow("typeKeys without a text") << "app"
                                             << "typeKeys" << none << "" << QCborValue(false);
    QTest::newRow("typeKeys a letter")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", "1x2"}})) << "" << QCborValue(false);
    QTest::newRow("typeKeys 200 digits")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", QString(200, u'7')}})) << "" << QCborValue(true);
    QTest::newRow("typeKeys 201 digits")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", QString(201, u'7')}})) << ""
        << QCborValue(false);
    QTest::newRow("typeKeys without trust")
        << "app"
        << "typeKeys" << QCborValue(args({{"text", "1"}})) << "untrusted" << QCborValue(false);
    QTest::newRow("scrollApp the front app by default")
        << "app"
        << "scrollApp" << none << "" << QCborValue(true);
    QTest::newRow("scrollApp without a front app")
        << "app"
        << "scrollApp" << none << "noFront" << QCborValue(false);
    QTest::newRow("scrollApp an app that is not running")
        << "app"
        << "scrollApp" << QCborValue(args({{"app", "Ghost"}})) << "" << QCborValue(false);
    QTest::newRow("scrollApp an app without a Dock icon")
        << "app"
        << "scrollApp" << QCborValue(args({{"app", "Helper"}})) << "" << QCborValue(false);
    QTest::newRow("scrollApp an app whose window is a point wide")
        << "app"
        << "scrollApp" << QCborValue(args({{"app", "Slim"}})) << "" << QCborValue(false);
    QTest::newRow("an unknown method") << "app"
                                       << "bogus" << none << "" << notImplemented;

    QTest::newRow("isEnabled, not registered") << "login"
                                               << "isEnabled" << none << "" << QCborValue(false);
    QTest::newRow("isEnabled, enabled") << "login"
                                        << "isEnabled" << none << "login=1" << QCborValue(true);
    QTest::newRow("isEnabled, waiting for approval")
        << "login"
        << "isEnabled" << none << "login=2" << QCborValue(false);
    QTest::newRow("isEnabled, not found") << "login"
                                          << "isEnabled" << none << "login=3" << QCborValue(false);
    QTest::newRow("setEnabled on")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", true}})) << "" << kEmpty;
    QTest::newRow("setEnabled on, needing approval")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", true}})) << "approval"
        << error("login_item_needs_approval",
                 "Turn on Tavisor in System Settings > General > Login Items.");
    QTest::newRow("setEnabled on, refused")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", true}})) << "loginError"
        << error("login_item_failed", "macOS blocked this: Operation not permitted.");
    QTest::newRow("setEnabled off")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", false}})) << "login=1" << kEmpty;
    QTest::newRow("setEnabled off, refused")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", false}})) << "login=1 loginError"
        << error("login_item_failed", "macOS blocked this: Operation not permitted.");
    QTest::newRow("setEnabled with a text counts as off")
        << "login"
        << "setEnabled" << QCborValue(args({{"enabled", "yes"}})) << "login=1" << kEmpty;
    QTest::newRow("setEnabled without arguments counts as off")
        << "login"
        << "setEnabled" << none << "login=1 loginError"
        << error("login_item_failed", "macOS blocked this: Operation not permitted.");
    QTest::newRow("an unknown login method") << "login"
                                             << "bogus" << none << "" << notImplemented;
    QTest::newRow("an app method on the login channel")
        << "login"
        << "permissions" << none << "" << notImplemented;
  }

  void everyMethod() {
    QFETCH(QString, channel);
    QFETCH(QString, method);
    QFETCH(QCborValue, arguments);
    QFETCH(QString, setup);
    QFETCH(QCborValue, reply);
    Fixture f;
    f.setUp(setup);
    const MethodResult result = f.call(channel, method, arguments);
    QCborValue got;
    if (result.isValue())
      got = result.value;
    else if (result.isError())
      got = QCborArray{QStringLiteral("error"), result.error.code,
                       result.error.message.value_or(QString())};
    else if (result.isNotImplemented())
      got = QCborArray{QStringLiteral("notImplemented")};
    else
      got = QStringLiteral("no answer");
    QCOMPARE(got, reply);
    // Error replies carry no details.
    if (result.isError())
      QVERIFY(result.error.details.isUndefined() || result.error.details.isNull());
  }

  void showInDockSetsThePolicyOnlyWhileTheWindowIsHidden_data() {
    QTest::addColumn<bool>("windowVisible");
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<QList<ActivationPolicy>>("policies");
    QTest::addColumn<bool>("keep");
    QTest::newRow("hidden, show") << false << QCborValue(args({{"show", true}}))
                                  << QList{ActivationPolicy::regular} << true;
    QTest::newRow("hidden, hide") << false << QCborValue(args({{"show", false}}))
                                  << QList{ActivationPolicy::accessory} << false;
    QTest::newRow("hidden, a text counts as false") << false << QCborValue(args({{"show", "yes"}}))
                                                    << QList{ActivationPolicy::accessory} << false;
    QTest::newRow("visible, show")
        << true << QCborValue(args({{"show", true}})) << QList<ActivationPolicy>{} << true;
    QTest::newRow("visible, hide")
        << true << QCborValue(args({{"show", false}})) << QList<ActivationPolicy>{} << false;
  }

  void showInDockSetsThePolicyOnlyWhileTheWindowIsHidden() {
    QFETCH(bool, windowVisible);
    QFETCH(QCborValue, arguments);
    QFETCH(QList<ActivationPolicy>, policies);
    QFETCH(bool, keep);
    Fixture f;
    f.window.setKeepInDock(!keep);
    if (windowVisible) {
      f.window.show();
      QCoreApplication::processEvents();
    }
    const qsizetype before = f.desktop.policyChanges().size();
    QVERIFY(f.call("app", "setShowInDock", arguments).isValue());
    QCOMPARE(f.desktop.policyChanges().mid(before), policies);
    // The window's own Dock rule follows the preference from now on.
    QCOMPARE(f.window.keepInDock(), keep);
    QCOMPARE(f.channels.keepInDock(), keep);
  }

  void aNewSoundStopsThePlayingOneAndAWrongNameLeavesItAlone() {
    Fixture f;
    QVERIFY(f.call("app", "playSound", args({{"name", "Pop"}})).isValue());
    QVERIFY(f.call("app", "playSound", args({{"name", "Tink"}})).isValue());
    QCOMPARE(f.desktop.playingSounds(), QStringList{"Tink"});
    QVERIFY(f.call("app", "playSound", args({{"name", "Trumpet"}})).isError());
    QCOMPARE(f.desktop.playingSounds(), QStringList{"Tink"});
    QCOMPARE(f.desktop.playedSounds(), (QStringList{"Pop", "Tink"}));
  }

  void theGlobeKeyIsWrittenAndReadBack() {
    Fixture f;
    QCOMPARE(f.call("app", "globeKeyAction", {}).value, QCborValue(-1));
    QCOMPARE(f.call("app", "setGlobeKeyDoNothing", {}).value, QCborValue(0));
    QCOMPARE(f.call("app", "globeKeyAction", {}).value, QCborValue(0));
    QCOMPARE(f.desktop.preferenceValue(AppChannels::hiToolbox, AppChannels::globeKey),
             std::optional<QVariant>(0));
  }

  void elsewhereTheFnKeyHasNoSystemActionAndFailuresNameTheSystem() {
    Fixture f;
    f.desktop.setSystemInfo({QStringLiteral("Debian GNU/Linux"), QStringLiteral("12"), false});
    f.desktop.setPreferenceValue(AppChannels::hiToolbox, AppChannels::globeKey, 2);
    f.desktop.synchronizePreferences(AppChannels::hiToolbox);
    // The key that stands for fn does nothing of the system's own, and nothing is written.
    QCOMPARE(f.call("app", "globeKeyAction", {}).value, QCborValue(0));
    QCOMPARE(f.call("app", "setGlobeKeyDoNothing", {}).value, QCborValue(0));
    QCOMPARE(f.desktop.preferenceValue(AppChannels::hiToolbox, AppChannels::globeKey),
             std::optional<QVariant>(2));
    f.desktop.setLoginItemError(QStringLiteral("Operation not permitted."));
    const MethodResult refused = f.call("login", "setEnabled", args({{"enabled", true}}));
    QVERIFY(refused.isError());
    QCOMPARE(refused.error.code, QStringLiteral("login_item_failed"));
    QCOMPARE(refused.error.message,
             QStringLiteral("Debian GNU/Linux blocked this: Operation not permitted."));
  }

  void theSelectionIsAskedForWithAShortLimit() {
    Fixture f;
    f.desktop.setSelectedText(kCalculator, QStringLiteral("42"), 400);
    QCOMPARE(f.call("app", "selectedText", {}).value, QCborValue("42"));
    QCOMPARE(f.desktop.selectionLimits(), QList{AppChannels::kSelectionLimit});
    QCOMPARE(AppChannels::kSelectionLimit, 500ms);
    // Untrusted, nobody is asked.
    f.desktop.setTrusted(false);
    QVERIFY(f.call("app", "selectedText", {}).value.isNull());
    QCOMPARE(f.desktop.selectionLimits().size(), 1);
  }

  void permissionRequestsAskTheSystemOnlyWhenTheyShould() {
    Fixture f;
    QCOMPARE(f.call("app", "automationStatus", args({{"bundleId", 3}})).value,
             QCborValue("unknown"));
    QCOMPARE(f.desktop.automationQueries(), 0);
    QCOMPARE(f.call("app", "promptAccessibility", {}).value, QCborValue(true));
    QCOMPARE(f.desktop.trustPrompts(), 0);
    f.desktop.setTrusted(false);
    QCOMPARE(f.call("app", "promptAccessibility", {}).value, QCborValue(false));
    QCOMPARE(f.desktop.trustPrompts(), 1);
    // A permission check never prompts.
    QVERIFY(f.call("app", "screenPermission", {}).isValue());
    QVERIFY(f.call("app", "captureFrontWindow", {}).isValue());
    QCOMPARE(f.desktop.screenCaptureRequests(), 0);
    QVERIFY(f.desktop.captures().isEmpty());
  }

  void aLoginItemNeedingApprovalOpensTheSettings() {
    Fixture f;
    f.desktop.setLoginItemNeedsApproval(true);
    const MethodResult result = f.call("login", "setEnabled", args({{"enabled", true}}));
    QCOMPARE(result.error.code, QStringLiteral("login_item_needs_approval"));
    QCOMPARE(f.desktop.openedUrls(),
             QList{QUrl("x-apple.systempreferences:com.apple.LoginItems-Settings.extension")});
    QCOMPARE(f.call("login", "isEnabled", {}).value, QCborValue(false));
    f.desktop.setLoginItemNeedsApproval(false);
    QVERIFY(f.call("login", "setEnabled", args({{"enabled", true}})).isValue());
    QCOMPARE(f.call("login", "isEnabled", {}).value, QCborValue(true));
    QVERIFY(f.call("login", "setEnabled", args({{"enabled", false}})).isValue());
    QCOMPARE(f.desktop.loginItemStatus(), LoginItemStatus::notRegistered);
  }

  void aSumIsTypedKeyByKeyWhileOtherCallsAreAnswered() {
    Fixture f;
    QCborValue answeredMeanwhile;
    qint64 answeredAt = -1;
    const Timeline t = runPaced(f, "typeKeys", args({{"text", "12+3"}}), [&] {
      answeredMeanwhile = tavisor::waitFor(f.app.callMethod("frontmostAppName", {}), 5s).value;
      answeredAt = f.clock.now().count();
    });
    QCOMPARE(t.result.value, QCborValue(true));
    const std::uint64_t shift = 0x20000;
    const QList<std::pair<qint64, InputEvent>> expected{
        {0, key(true, 18)},   {0, key(false, 18)},        {12, key(true, 19)},
        {12, key(false, 19)}, {24, key(true, 24, shift)}, {24, key(false, 24, shift)},
        {36, key(true, 20)},  {36, key(false, 20)}};
    QCOMPARE(t.events, expected);
    // The reply follows the pause after the last key.
    QCOMPARE(t.repliedAt, 48);
    QCOMPARE(answeredMeanwhile, QCborValue("Calculator"));
    QCOMPARE(answeredAt, 0);
    // The keys reached the calculator.
    QTRY_COMPARE(f.desktop.receivedEvents(kCalculator).size(), 8);
  }

  // A calculator that computes on Return and loses keys that come too fast: Escape, the
  // digits and Return, at the pace asked for, held to at most half a second.
  void aCalculatorIsTypedAtItsOwnPace_data() {
    QTest::addColumn<qint64>("pace");
    QTest::addColumn<qint64>("step");
    QTest::newRow("150 ms") << qint64(150) << qint64(150);
    QTest::newRow("faster than the host types") << qint64(1) << qint64(12);
    QTest::newRow("slower than half a second") << qint64(5000) << qint64(500);
  }

  void aCalculatorIsTypedAtItsOwnPace() {
    QFETCH(qint64, pace);
    QFETCH(qint64, step);
    Fixture f;
    const Timeline t = runPaced(f, "typeKeys",
                                args({{"text",
                                       "\x1b"
                                       "5\n"},
                                      {"pace_ms", pace}}));
    QCOMPARE(t.result.value, QCborValue(true));
    const QList<std::pair<qint64, InputEvent>> expected{
        {0, key(true, 53)},     {0, key(false, 53)},       {step, key(true, 23)},
        {step, key(false, 23)}, {2 * step, key(true, 36)}, {2 * step, key(false, 36)}};
    QCOMPARE(t.events, expected);
    QCOMPARE(t.repliedAt, 3 * step);
  }

  // A calculator's display is read with its own copy command (Command-C, Control-C on X);
  // the user's clipboard comes back afterwards.
  void theFrontApplicationsCopyIsReadAndTheClipboardPutBack_data() {
    QTest::addColumn<std::optional<QString>>("copied");
    QTest::addColumn<QCborValue>("reply");
    QTest::addColumn<qint64>("repliedAt");
    QTest::newRow("the display") << std::optional<QString>(QStringLiteral("\u22126"))
                                 << QCborValue(QStringLiteral("\u22126")) << qint64(50);
    QTest::newRow("an application that copies nothing")
        << std::optional<QString>() << QCborValue(nullptr) << qint64(1500);
  }

  void theFrontApplicationsCopyIsReadAndTheClipboardPutBack() {
    QFETCH(std::optional<QString>, copied);
    QFETCH(QCborValue, reply);
    QFETCH(qint64, repliedAt);
    Fixture f;
    f.desktop.copyText(QStringLiteral("the user's own"));
    f.desktop.setCopiedText(kCalculator, copied);
    const Timeline t = runPaced(f, "copyFrontText", QCborValue());
    QCOMPARE(t.result.value, reply);
    QCOMPARE(t.repliedAt, repliedAt);
    const std::uint64_t command = 0x100000;
    const QList<std::pair<qint64, InputEvent>> expected{{0, key(true, 8, command)},
                                                        {0, key(false, 8, command)}};
    QCOMPARE(t.events, expected);
    QCOMPARE(f.desktop.pasteboardItems(),
             (QList<PasteboardItem>{{{kPasteboardTypeString, QByteArray("the user's own")}}}));
  }

  void typingStopsWhenAnotherApplicationComesToTheFront() {
    Fixture f;
    const Timeline t =
        runPaced(f, "typeKeys", args({{"text", "123"}}), [&] { f.desktop.activateApp(kSlim); });
    QCOMPARE(t.result.value, QCborValue(false));
    QCOMPARE(t.events.size(), 2);
    QCOMPARE(t.repliedAt, 12);
  }

  void aCharacterWithoutAKeyTypesNothing() {
    Fixture f;
    QCOMPARE(f.call("app", "typeKeys", args({{"text", "12a"}})).value, QCborValue(false));
    QVERIFY(f.desktop.postedEvents().isEmpty());
  }

  void scrollingPostsPacedWheelEventsToTheWindow_data() {
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<int>("events");
    QTest::addColumn<QPointF>("at");
    QTest::addColumn<int>("lines");
    // The calculator's window is 230 by 400 points at 100, 50.
    QTest::newRow("defaults") << QCborValue() << 5 << QPointF(215, 250) << -3;
    QTest::newRow("amount 0 is one, up")
        << QCborValue(args({{"amount", 0}, {"down", false}})) << 1 << QPointF(215, 250) << 3;
    QTest::newRow("amount 50 is twenty")
        << QCborValue(args({{"amount", 50}})) << 20 << QPointF(215, 250) << -3;
    QTest::newRow("fractions clamped to the edges")
        << QCborValue(args({{"amount", 2}, {"at_x", -1.0}, {"at_y", 2}})) << 2 << QPointF(100, 450)
        << -3;
    QTest::newRow("a NaN fraction is the middle")
        << QCborValue(args({{"amount", 1}, {"at_x", qQNaN()}, {"at_y", 0.25}})) << 1
        << QPointF(215, 150) << -3;
    QTest::newRow("mistyped arguments take their defaults")
        << QCborValue(args({{"amount", "3"}, {"down", 0}, {"at_x", "left"}, {"app", 4}})) << 5
        << QPointF(215, 250) << -3;
    QTest::newRow("by name") << QCborValue(args({{"app", "Calculator"}, {"amount", 2}})) << 2
                             << QPointF(215, 250) << -3;
  }

  void scrollingPostsPacedWheelEventsToTheWindow() {
    QFETCH(QCborValue, arguments);
    QFETCH(int, events);
    QFETCH(QPointF, at);
    QFETCH(int, lines);
    Fixture f;
    // Another application in front: a named target is not raised.
    const Timeline t = runPaced(f, "scrollApp", arguments);
    QCOMPARE(t.result.value, QCborValue(true));
    QList<std::pair<qint64, InputEvent>> expected;
    for (int i = 0; i < events; ++i)
      expected.append({60 * i, wheel(at, lines)});
    QCOMPARE(t.events, expected);
    QCOMPARE(t.repliedAt, 60 * events + 400);
    QTRY_COMPARE(f.desktop.receivedEvents(kCalculator).size(), events);
    QCOMPARE(f.desktop.frontmostApplication()->pid, kCalculator);
  }

  void ofTwoEqualWindowsTheFrontOneIsScrolled() {
    Fixture f;
    f.desktop.clearWindows();
    f.desktop.addWindow({5, kCalculator, "Calculator", 0, QRectF(0, 0, 200, 100)});
    f.desktop.addWindow({6, kCalculator, "Calculator", 0, QRectF(500, 500, 100, 200)});
    f.desktop.addWindow({7, kCalculator, "Calculator", 3, QRectF(0, 0, 900, 900)});
    const Timeline t = runPaced(f, "scrollApp", args({{"amount", 1}}));
    QCOMPARE(t.events.value(0).second.location, QPointF(100, 50));
  }

  void photographs_data() {
    QTest::addColumn<QList<WindowInfo>>("windows");
    QTest::addColumn<QCborValue>("arguments");
    QTest::addColumn<QList<SimulatedDesktop::Capture>>("captures");
    using Capture = SimulatedDesktop::Capture;
    const auto window = [](std::uint32_t number, std::int64_t pid, QRectF bounds, int layer = 0) {
      return WindowInfo{number, pid, QString(), layer, bounds};
    };
    QTest::newRow("a wide window is scaled to 1400 pixels")
        << QList{window(11, kCalculator, QRectF(0, 0, 2800, 1000))} << QCborValue()
        << QList{Capture{11, QSize(1400, 500)}};
    QTest::newRow("a small window keeps its size in points")
        << QList{window(11, kCalculator, QRectF(10, 10, 800, 600))} << QCborValue()
        << QList{Capture{11, QSize(800, 600)}};
    QTest::newRow("fractions of pixels are cut")
        << QList{window(11, kCalculator, QRectF(0, 0, 700.9, 2800.0))} << QCborValue()
        << QList{Capture{11, QSize(350, 1400)}};
    QTest::newRow("the larger window, though behind")
        << QList{window(11, kCalculator, QRectF(0, 0, 300, 200)),
                 window(12, kCalculator, QRectF(0, 0, 900, 700))}
        << QCborValue() << QList{Capture{12, QSize(900, 700)}};
    QTest::newRow("panels and slivers are no windows")
        << QList{window(11, kCalculator, QRectF(0, 0, 2000, 2000), 8),
                 window(12, kCalculator, QRectF(0, 0, 1, 2000)),
                 window(13, kCalculator, QRectF(0, 0, 640, 480))}
        << QCborValue() << QList{Capture{13, QSize(640, 480)}};
    QTest::newRow("a named application")
        << QList{window(11, kCalculator, QRectF(0, 0, 900, 700)),
                 window(12, kSlim, QRectF(0, 0, 320, 240))}
        << QCborValue(args({{"app", "Slim"}})) << QList{Capture{12, QSize(320, 240)}};
    QTest::newRow("a name that matches nothing")
        << QList{window(11, kCalculator, QRectF(0, 0, 900, 700))}
        << QCborValue(args({{"app", "Ghost"}})) << QList<Capture>{};
    QTest::newRow("an application without a Dock icon")
        << QList{window(11, kCalculator, QRectF(0, 0, 900, 700)),
                 window(12, kHelper, QRectF(0, 0, 900, 700))}
        << QCborValue(args({{"app", "Helper"}})) << QList<Capture>{};
    QTest::newRow("only a window a point wide")
        << QList{window(11, kCalculator, QRectF(0, 0, 1, 700))} << QCborValue() << QList<Capture>{};
  }

  void photographs() {
    QFETCH(QList<WindowInfo>, windows);
    QFETCH(QCborValue, arguments);
    QFETCH(QList<SimulatedDesktop::Capture>, captures);
    Fixture f;
    f.desktop.setScreenCaptureAccess(true);
    f.desktop.clearWindows();
    for (const WindowInfo& window : windows) {
      f.desktop.addWindow(window);
      f.desktop.setWindowColor(window.number, QColor(200, 40, 40));
    }
    const QCborValue reply = f.call("app", "captureFrontWindow", arguments).value;
    QCOMPARE(f.desktop.captures(), captures);
    if (captures.isEmpty()) {
      QVERIFY(reply.isNull());
      return;
    }
    QVERIFY(reply.isString());
    QVERIFY(!reply.toString().contains(u'\n'));
    const QImage image =
        QImage::fromData(QByteArray::fromBase64(reply.toString().toLatin1()), "JPG");
    QCOMPARE(image.size(), captures.first().pixels);
    const QColor middle = image.pixelColor(image.width() / 2, image.height() / 2);
    QVERIFY(qAbs(middle.red() - 200) < 12 && qAbs(middle.green() - 40) < 12);
  }

  void aFailedCaptureRepliesEmpty() {
    Fixture f;
    f.desktop.setScreenCaptureAccess(true);
    f.desktop.setCaptureError(QStringLiteral("The user declined."));
    QVERIFY(f.call("app", "captureFrontWindow", {}).value.isNull());
    QCOMPARE(f.desktop.captures().size(), 1);
  }
};

QTEST_MAIN(AppChannelsTest)
#include "app_channels_test.moc"
