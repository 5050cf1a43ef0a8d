/*
 * Checks how DesktopAppPlatform turns calls into channel messages and host replies into results,
 * failures and warnings. The platform gets one end of a messenger pair and a ScriptedHost sits on
 * the other, so no real system service answers. A test scripts the host, builds the platform with
 * makePlatform, runs one operation to its end and compares the result with the table row, often
 * together with the calls the host recorded. Traffic also goes the other way: hostCalls sends a
 * method from the host and watches the window callback. The paste plug-in is replaced by a fake
 * that is installed before each test and removed after it.
 */
#include "platform/app/desktop_app_platform.h"

#include "support/log_capture.h"

#include <async/failure.h>
#include <async/wait.h>
#include <channels/event_channel.h>
#include <channels/failure.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <tavisor_hotkey/tavisor_hotkey.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QCborArray>
#include <QCborMap>
#include <QTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// Counts the requests to open the Accessibility settings.
class FakePaste : public TavisorPastePlatform {
 public:
  QCoro::Task<PasteResult> pasteText(QString, std::chrono::milliseconds) override {
    co_return PasteResult::success();
  }
  QCoro::Task<void> openAccessibilitySettings() override {
    ++opened;
    co_return;
  }
  // Read by promptAccessibility, which expects 0 or 1 depending on the host's reply.
  int opened = 0;
};

// What the host should send back. For "value" the value is the result itself, for "error" it is
// the error code as text, and for the other two kinds it is ignored.
struct Reply {
  QString kind;  // "value", "error", "notImplemented", "none" (no handler)
  QCborValue value;
};

// The host's end of a channel: answers every call with the scripted reply and records
// what arrived.
class ScriptedHost {
 public:
  ScriptedHost(BinaryMessenger* messenger, const QString& name) : channel_(messenger, name) {}

  void answer(Reply reply) {
    // Without a handler nobody answers on the channel, which the caller sees as a
    // MissingPluginException. Nothing is recorded in calls either.
    if (reply.kind == QLatin1String("none")) {
      channel_.setMethodCallHandler(nullptr);
      return;
    }
    // The reply is captured by value because the handler runs long after this function has
    // returned. It also captures this, so the host has to stay alive while calls can arrive.
    channel_.setMethodCallHandler(MethodChannel::SyncHandler([this, reply](MethodCall call) {
      // Recorded before the kind is looked at, so calls answered with an error or as not
      // implemented are counted too.
      calls.append(call);
      if (reply.kind == QLatin1String("error"))
        return MethodResponse::error(reply.value.toString(), QStringLiteral("host said no"));
      if (reply.kind == QLatin1String("notImplemented"))
        return MethodResponse::notImplemented();
      // A kind that matches none of the tests above also ends here, so a misspelt kind behaves
      // like "value".
      return MethodResponse::success(reply.value);
    }));
  }
  // A reply a method, for calls that ask twice.
  void answerEach(QMap<QString, Reply> replies) {
    channel_.setMethodCallHandler(MethodChannel::SyncHandler([this, replies](MethodCall call) {
      calls.append(call);
      // A method without an entry succeeds with an undefined value. launchAtLogin relies on this
      // for a setEnabled that works. Of the kinds, only "error" is treated specially here.
      const Reply reply = replies.value(call.method, Reply{QStringLiteral("value"), {}});
      if (reply.kind == QLatin1String("error"))
        return MethodResponse::error(reply.value.toString(), QStringLiteral("host said no"));
      return MethodResponse::success(reply.value);
    }));
  }

  // Kept in order of arrival, so a test can check which method was asked first.
  QList<MethodCall> calls;
  // Lets a test call into the platform from the host's side.
  MethodChannel& channel() { return channel_; }

 private:
  MethodChannel channel_;
};

// Undefined is a different CBOR value from null, so a missing result cannot be mistaken for an
// operation that returns nothing.
QCborValue none() {
  return QCborValue(QCborSimpleType::Undefined);
}

// An empty but present text stays a string and does not compare equal to none().
QCborValue optionalText(const std::optional<QString>& text) {
  return text ? QCborValue(*text) : none();
}

// Runs one operation and gives its result as a value: nothing is null, none is undefined.
QCoro::Task<QCborValue> perform(AppPlatform& platform, QString op) {
  // The coroutine owns its copy of op across suspensions, but holds platform by reference, so the
  // platform must live until the task has finished.
  if (op == QLatin1String("setShowInDock(true)")) {
    co_await platform.setShowInDock(true);
    co_return QCborValue(nullptr);
  }
  if (op == QLatin1String("setShowInDock(false)")) {
    co_await platform.setShowInDock(false);
    co_return QCborValue(nullptr);
  }
  if (op.startsWith(QLatin1String("playCue("))) {
    // "playCue(" has 8 characters: for "playCue(start)", mid(8) leaves "start)" and chopped(1)
    // leaves "start". A name other than start or stop is taken as attention.
    const QString name = op.mid(8).chopped(1);
    const SoundCue cue = name == QLatin1String("start")  ? SoundCue::start
                         : name == QLatin1String("stop") ? SoundCue::stop
                                                         : SoundCue::attention;
    co_await platform.playCue(cue);
    co_return QCborValue(nullptr);
  }
  if (op == QLatin1String("permissions")) {
    const PlatformPermissions p = co_await platform.permissions();
    // The keys are those of the host's own reply, so one helper in the table can build both the
    // scripted reply and the expected result. Accessibility must go in first, since QCborMap
    // compares its elements in sequence.
    QCborMap map;
    map.insert(QStringLiteral("accessibility"), p.accessibility);
    map.insert(QStringLiteral("microphone"), microphoneAccessName(p.microphone));
    co_return map;
  }
  if (op == QLatin1String("requestMicrophone"))
    co_return QCborValue(co_await platform.requestMicrophone());
  if (op == QLatin1String("globeKeyAction"))
    co_return QCborValue(globeKeyActionName(co_await platform.globeKeyAction()));
  if (op == QLatin1String("setGlobeKeyDoNothing"))
    co_return QCborValue(globeKeyActionName(co_await platform.setGlobeKeyDoNothing()));
  if (op == QLatin1String("frontmostAppId"))
    co_return optionalText(co_await platform.frontmostAppId());
  if (op == QLatin1String("frontmostAppName"))
    co_return optionalText(co_await platform.frontmostAppName());
  if (op == QLatin1String("selectedText"))
    co_return optionalText(co_await platform.selectedText());
  if (op == QLatin1String("photographWindow(Notes)"))
    co_return optionalText(co_await platform.photographWindow(QStringLiteral("Notes")));
  // Asks without an application name, which the host receives as a null "app".
  if (op == QLatin1String("photographWindow()"))
    co_return optionalText(co_await platform.photographWindow(std::nullopt));
  if (op == QLatin1String("canSeeScreen"))
    co_return QCborValue(co_await platform.canSeeScreen());
  if (op == QLatin1String("askToSeeScreen"))
    co_return QCborValue(co_await platform.askToSeeScreen());
  if (op == QLatin1String("deviceModel"))
    co_return optionalText(co_await platform.deviceModel());
  // A misspelt operation in a table ends the whole test program instead of failing one row.
  qFatal("unknown op");
}

// Keeps the order of the pairs, and that order counts: two QCborMaps with the same pairs in
// another order are not equal. A repeated key keeps the last value.
QCborMap mapOf(std::initializer_list<std::pair<QString, QCborValue>> pairs) {
  QCborMap map;
  for (const auto& [key, value] : pairs)
    map.insert(key, value);
  return map;
}

// What the call gave: its value, or the failure's type (with the code for host errors).
QCborValue outcome(AppPlatform& platform, const QString& op) {
  try {
    return waitFor(perform(platform, op), 5s);
  } catch (const PlatformException& e) {
    // This handler has to come before the one for Exception, which would also match a
    // PlatformException and lose its code. A host error "boom" becomes "throws PlatformException
    // boom".
    return QCborValue(QStringLiteral("throws PlatformException ") + e.code());
  } catch (const Exception& e) {
    return QCborValue(QStringLiteral("throws ") + e.typeName());
  }
}

}  // namespace

// Qt Test runs init and cleanup around each data row, so the recorded calls and the opened count
// start from zero every time.
class DesktopAppPlatformTest : public QObject {
  Q_OBJECT

 private slots:
  // The pair must exist before the host, which takes a pointer to its second end. The platform is
  // not built here, because tests first script the host or fill in the options.
  void init() {
    paste_ = std::make_shared<FakePaste>();
    // The fake is handed over through a static setter, not through the platform's constructor;
    // paste_ keeps a share so that tests can read its count.
    TavisorPastePlatform::setInstance(paste_);
    pair_ = std::make_unique<MessengerPair>();
    host_ = std::make_unique<ScriptedHost>(pair_->second(), DesktopAppPlatform::channelName);
  }
  // The platform and the host were given pointers into the pair, so both go before it. The paste
  // instance is cleared last, when no platform is left to use it.
  void cleanup() {
    platform_.reset();
    host_.reset();
    pair_.reset();
    TavisorPastePlatform::setInstance(nullptr);
  }

  // Each row gives the operation, the scripted reply, the call the host should see and the
  // expected outcome. For an error reply, replyValue is the code. An empty sentMethod means that
  // the host should record no call, and an empty warning that none should be logged.
  void channelOperations_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("replyKind");
    QTest::addColumn<QCborValue>("replyValue");
    QTest::addColumn<QString>("sentMethod");
    QTest::addColumn<QCborValue>("sentArguments");
    QTest::addColumn<QCborValue>("expected");
    QTest::addColumn<QString>("warning");

    const QCborValue nul(nullptr);
    // A default QCborValue is undefined. In the sentArguments column it stands for a call that
    // carries no arguments.
    const QCborValue undef;
    const QString v = QStringLiteral("value");
    const QString err = QStringLiteral("error");
    const QString ni = QStringLiteral("notImplemented");
    const QString gone = QStringLiteral("none");
    const QCborValue t(true), f(false);
    // A bare literal streamed into a row is stored as a QString, while a row's value must have
    // exactly its column's type. Text for the QCborValue columns therefore goes through this
    // helper.
    const auto s = [](const char* text) { return QCborValue(QString::fromUtf8(text)); };
    const auto showArgs = [](bool show) {
      return QCborValue(mapOf({{QStringLiteral("show"), show}}));
    };

    // The Dock icon: errors reach the caller.
    QTest::newRow("dock on") << "setShowInDock(true)" << v << nul << "setShowInDock"
                             << showArgs(true) << nul << "";
    QTest::newRow("dock off") << "setShowInDock(false)" << v << nul << "setShowInDock"
                              << showArgs(false) << nul << "";
    // The code travels from the reply through the error response into the exception, and outcome()
    // puts it at the end of the text.
    QTest::newRow("dock error") << "setShowInDock(true)" << err << s("dock_failed")
                                << "setShowInDock" << showArgs(true)
                                << s("throws PlatformException dock_failed") << "";
    // With no handler there is nothing to record, so this row expects no sent method although the
    // platform did try to call.
    QTest::newRow("dock no handler") << "setShowInDock(true)" << gone << nul << "" << undef
                                     << s("throws MissingPluginException") << "";

    // Cues: the host error is only a warning.
    QTest::newRow("cue start") << "playCue(start)" << v << nul << "playSound"
                               << QCborValue(mapOf({{QStringLiteral("name"), s("Tink")}})) << nul
                               << "";
    QTest::newRow("cue stop") << "playCue(stop)" << v << nul << "playSound"
                              << QCborValue(mapOf({{QStringLiteral("name"), s("Pop")}})) << nul
                              << "";
    QTest::newRow("cue attention")
        << "playCue(attention)" << v << nul << "playSound"
        << QCborValue(mapOf({{QStringLiteral("name"), s("Glass")}})) << nul << "";
    // The operation still ends normally, hence the null result; the code shows up only in the log.
    QTest::newRow("cue no sound") << "playCue(start)" << err << s("no_sound") << "playSound"
                                  << QCborValue(mapOf({{QStringLiteral("name"), s("Tink")}})) << nul
                                  << "WARN  [platform] no sound: no_sound";
    // Not implemented is a separate exception and is not softened to a warning as a host error is.
    QTest::newRow("cue not implemented") << "playCue(start)" << ni << nul << "playSound"
                                         << QCborValue(mapOf({{QStringLiteral("name"), s("Tink")}}))
                                         << s("throws NotImplementedException") << "";

    // Permissions.
    const auto perms = [](bool ax, const char* mic) {
      // Same key order as in perform(), as the comparison needs it.
      return QCborValue(mapOf({{QStringLiteral("accessibility"), ax},
                               {QStringLiteral("microphone"), QString::fromUtf8(mic)}}));
    };
    QTest::newRow("permissions full") << "permissions" << v << perms(true, "granted")
                                      << "permissions" << undef << perms(true, "granted") << "";
    QTest::newRow("permissions restricted")
        << "permissions" << v << perms(false, "restricted") << "permissions" << undef
        << perms(false, "restricted") << "";
    // A missing microphone entry is read as undetermined, not as denied.
    QTest::newRow("permissions no microphone")
        << "permissions" << v << QCborValue(mapOf({{QStringLiteral("accessibility"), true}}))
        << "permissions" << undef << perms(true, "undetermined") << "";
    // Names are matched with their case, so "Granted" is unknown and falls back to undetermined.
    QTest::newRow("permissions unknown name")
        << "permissions" << v << perms(true, "Granted") << "permissions" << undef
        << perms(true, "undetermined") << "";
    QTest::newRow("permissions no accessibility")
        << "permissions" << v << QCborValue(mapOf({{QStringLiteral("microphone"), s("denied")}}))
        << "permissions" << undef << perms(false, "denied") << "";
    // The text "true" is not a CBOR boolean and counts as false; the valid microphone entry beside
    // it is still used.
    QTest::newRow("permissions accessibility not a bool")
        << "permissions" << v
        << QCborValue(mapOf({{QStringLiteral("accessibility"), s("true")},
                             {QStringLiteral("microphone"), s("granted")}}))
        << "permissions" << undef << perms(false, "granted") << "";
    // A null reply gives the same defaults as a map with neither key.
    QTest::newRow("permissions empty") << "permissions" << v << nul << "permissions" << undef
                                       << perms(false, "undetermined") << "";
    QTest::newRow("permissions error") << "permissions" << err << s("boom") << "permissions"
                                       << undef << s("throws PlatformException boom") << "";

    // The microphone request.
    QTest::newRow("mic granted") << "requestMicrophone" << v << t << "requestMicrophone" << undef
                                 << t << "";
    QTest::newRow("mic refused") << "requestMicrophone" << v << f << "requestMicrophone" << undef
                                 << f << "";
    // An empty reply counts as a refusal, while the error in the next row is thrown.
    QTest::newRow("mic empty") << "requestMicrophone" << v << nul << "requestMicrophone" << undef
                               << f << "";
    QTest::newRow("mic error") << "requestMicrophone" << err << s("boom") << "requestMicrophone"
                               << undef << s("throws PlatformException boom") << "";

    // The Globe key, read and changed.
    const char* names[] = {"doNothing", "changeInputSource", "showEmoji", "startDictation"};
    for (int i = 0; i < 4; ++i) {
      QTest::addRow("globe %d", i) << "globeKeyAction" << v << QCborValue(qint64(i))
                                   << "globeKeyAction" << undef << s(names[i]) << "";
    }
    // 4 is the first number past the list and -1 the last before it; both fall back to
    // systemDefault.
    QTest::newRow("globe 4") << "globeKeyAction" << v << QCborValue(qint64(4)) << "globeKeyAction"
                             << undef << s("systemDefault") << "";
    QTest::newRow("globe -1") << "globeKeyAction" << v << QCborValue(qint64(-1)) << "globeKeyAction"
                              << undef << s("systemDefault") << "";
    QTest::newRow("globe empty") << "globeKeyAction" << v << nul << "globeKeyAction" << undef
                                 << s("systemDefault") << "";
    // QCborValue(2.0) keeps the type double. Were it accepted as the integer 2, the result would
    // be showEmoji.
    QTest::newRow("globe real is no integer")
        << "globeKeyAction" << v << QCborValue(2.0) << "globeKeyAction" << undef
        << s("systemDefault") << "";
    QTest::newRow("globe error") << "globeKeyAction" << err << s("boom") << "globeKeyAction"
                                 << undef << s("throws PlatformException boom") << "";
    QTest::newRow("globe set reads back 0")
        << "setGlobeKeyDoNothing" << v << QCborValue(qint64(0)) << "setGlobeKeyDoNothing" << undef
        << s("doNothing") << "";
    // The result is what the host reports after the change, not what was asked for: a reply of 2
    // gives showEmoji although doNothing was requested.
    QTest::newRow("globe set reads back 2")
        << "setGlobeKeyDoNothing" << v << QCborValue(qint64(2)) << "setGlobeKeyDoNothing" << undef
        << s("showEmoji") << "";
    QTest::newRow("globe set empty") << "setGlobeKeyDoNothing" << v << nul << "setGlobeKeyDoNothing"
                                     << undef << s("systemDefault") << "";
    QTest::newRow("globe set error")
        << "setGlobeKeyDoNothing" << err << s("boom") << "setGlobeKeyDoNothing" << undef
        << s("throws PlatformException boom") << "";

    // The front application: host errors give none, a missing plug-in still fails.
    QTest::newRow("front id") << "frontmostAppId" << v << s("com.apple.Notes") << "frontmostApp"
                              << undef << s("com.apple.Notes") << "";
    QTest::newRow("front id empty")
        << "frontmostAppId" << v << nul << "frontmostApp" << undef << none() << "";
    QTest::newRow("front id error")
        << "frontmostAppId" << err << s("boom") << "frontmostApp" << undef << none() << "";
    // Only a host error is turned into none. This reply throws, in contrast to the row before it.
    QTest::newRow("front id not implemented") << "frontmostAppId" << ni << nul << "frontmostApp"
                                              << undef << s("throws NotImplementedException") << "";
    QTest::newRow("front id no handler") << "frontmostAppId" << gone << nul << "" << undef
                                         << s("throws MissingPluginException") << "";
    QTest::newRow("front name") << "frontmostAppName" << v << s("Notes") << "frontmostAppName"
                                << undef << s("Notes") << "";
    QTest::newRow("front name error")
        << "frontmostAppName" << err << s("boom") << "frontmostAppName" << undef << none() << "";

    // The selected text.
    const QString longest(4000, QLatin1Char('x'));
    QTest::newRow("selection 4000") << "selectedText" << v << QCborValue(longest) << "selectedText"
                                    << undef << QCborValue(longest) << "";
    QTest::newRow("selection 4001") << "selectedText" << v << QCborValue(longest + QLatin1Char('y'))
                                    << "selectedText" << undef << none() << "";
    // A selection made up of white space counts as no selection.
    QTest::newRow("selection spaces")
        << "selectedText" << v << s("   \n\t ") << "selectedText" << undef << none() << "";
    // Blank text is rejected, but text with content keeps its outer spaces.
    QTest::newRow("selection kept untrimmed")
        << "selectedText" << v << s("  a  ") << "selectedText" << undef << s("  a  ") << "";
    QTest::newRow("selection empty")
        << "selectedText" << v << nul << "selectedText" << undef << none() << "";
    QTest::newRow("selection error")
        << "selectedText" << err << s("boom") << "selectedText" << undef << none() << "";

    // The window photograph.
    QTest::newRow("photo of app") << "photographWindow(Notes)" << v << s("/9j/4AAQ")
                                  << "captureFrontWindow"
                                  << QCborValue(mapOf({{QStringLiteral("app"), s("Notes")}}))
                                  << s("/9j/4AAQ") << "";
    // The "app" key is sent even when no application was named, with null as its value. The host's
    // null reply becomes none.
    QTest::newRow("photo of front")
        << "photographWindow()" << v << nul << "captureFrontWindow"
        << QCborValue(mapOf({{QStringLiteral("app"), QCborValue(nullptr)}})) << none() << "";
    QTest::newRow("photo error") << "photographWindow(Notes)" << err << s("boom")
                                 << "captureFrontWindow"
                                 << QCborValue(mapOf({{QStringLiteral("app"), s("Notes")}}))
                                 << none() << "";

    // Screen permission: errors give false.
    QTest::newRow("screen yes") << "canSeeScreen" << v << t << "screenPermission" << undef << t
                                << "";
    QTest::newRow("screen empty") << "canSeeScreen" << v << nul << "screenPermission" << undef << f
                                  << "";
    // Unlike requestMicrophone, which throws on a host error, the two screen operations answer
    // false.
    QTest::newRow("screen error") << "canSeeScreen" << err << s("boom") << "screenPermission"
                                  << undef << f << "";
    QTest::newRow("ask screen yes")
        << "askToSeeScreen" << v << t << "requestScreenPermission" << undef << t << "";
    QTest::newRow("ask screen error")
        << "askToSeeScreen" << err << s("boom") << "requestScreenPermission" << undef << f << "";

    // The hardware model: errors give none with a warning naming the code.
    QTest::newRow("model") << "deviceModel" << v << s("Mac14,2") << "deviceModel" << undef
                           << s("Mac14,2") << "";
    QTest::newRow("model empty") << "deviceModel" << v << nul << "deviceModel" << undef << none()
                                 << "";
    // The caller gets none, so the warning is the only place where the code remains.
    QTest::newRow("model error") << "deviceModel" << err << s("sysctl_failed") << "deviceModel"
                                 << undef << none()
                                 << "WARN  [platform] no device model: sysctl_failed";
  }

  void channelOperations() {
    QFETCH(QString, op);
    QFETCH(QString, replyKind);
    QFETCH(QCborValue, replyValue);
    QFETCH(QString, sentMethod);
    QFETCH(QCborValue, sentArguments);
    QFETCH(QCborValue, expected);
    QFETCH(QString, warning);

    // The handler has to be in place before the operation runs, since a call without one gives
    // MissingPluginException.
    host_->answer({replyKind, replyValue});
    makePlatform();
    // In place before the operation, so that its warnings are caught.
    testing::LogCapture log;

    const QCborValue result = outcome(*platform_, op);
    QCOMPARE(result, expected);

    // With no call expected, calls may be empty, and indexing it would be out of range.
    if (sentMethod.isEmpty()) {
      QVERIFY(host_->calls.isEmpty());
    } else {
      // Exactly one call also means that building the platform sent nothing on this channel and
      // that the operation did not ask twice.
      QCOMPARE(host_->calls.size(), 1);
      QCOMPARE(host_->calls[0].method, sentMethod);
      QCOMPARE(host_->calls[0].arguments, sentArguments);
    }
    // Whole lines are compared, with level and tag, so a row's warning must match the log format
    // down to its spaces.
    const QStringList warnings = log.lines(LogLevel::warn);
    if (warning.isEmpty())
      QVERIFY2(warnings.isEmpty(), qPrintable(warnings.join(QLatin1Char('\n'))));
    else
      QCOMPARE(warnings, QStringList{warning});
  }

  // The settings open when the host answers false or gives no answer in its reply. With true there
  // is nothing to ask for, and an error is thrown before the settings are reached.
  void promptAccessibility_data() {
    QTest::addColumn<QString>("replyKind");
    QTest::addColumn<QCborValue>("replyValue");
    QTest::addColumn<int>("opened");
    QTest::addColumn<QString>("failure");

    QTest::newRow("trusted") << "value" << QCborValue(true) << 0 << "";
    QTest::newRow("not trusted") << "value" << QCborValue(false) << 1 << "";
    QTest::newRow("empty") << "value" << QCborValue(nullptr) << 1 << "";
    QTest::newRow("error") << "error" << QCborValue(QStringLiteral("boom")) << 0
                           << "PlatformException";
  }

  void promptAccessibility() {
    QFETCH(QString, replyKind);
    QFETCH(QCborValue, replyValue);
    QFETCH(int, opened);
    QFETCH(QString, failure);

    host_->answer({replyKind, replyValue});
    makePlatform();
    // Stays empty when nothing is thrown, which matches the empty failure column of the successful
    // rows.
    QString thrown;
    try {
      waitFor(platform_->promptAccessibility(), 5s);
    } catch (const Exception& e) {
      thrown = e.typeName();
    }
    QCOMPARE(thrown, failure);
    QCOMPARE(host_->calls.size(), 1);
    QCOMPARE(host_->calls[0].method, QStringLiteral("promptAccessibility"));
    // Checked after the failure too, so the error row also proves that the settings stayed closed.
    QCOMPARE(paste_->opened, opened);
  }

  void hostCalls_data() {
    QTest::addColumn<QString>("method");
    QTest::addColumn<int>("shown");

    QTest::newRow("activate") << "activate" << 1;
    QTest::newRow("other") << "quit" << 0;
    // Method names are compared with their case: "Activate" shows no window.
    QTest::newRow("case matters") << "Activate" << 0;
  }

  void hostCalls() {
    QFETCH(QString, method);
    QFETCH(int, shown);

    int shows = 0;
    DesktopAppPlatform::Options options;
    // The callback counts in a local variable, so it must not run after this test has returned.
    // waitFor holds the test until the host has its answer.
    options.window.showWindow = [&shows] { ++shows; };
    makePlatform(std::move(options));

    // Sent from the host's channel, so here the platform is the one that answers.
    const MethodResult result = waitFor(host_->channel().callMethod(method), 5s);
    // An unknown method is also answered with a plain null value, not with an error; only the
    // count of shows tells the rows apart.
    QCOMPARE(result.kind, MethodResult::Kind::value);
    QCOMPARE(result.value, QCborValue(nullptr));
    QCOMPARE(shows, shown);
  }

  // The current state is read first and the switch is sent only if it differs from the wanted one.
  // For example, wanted true with status false sends isEnabled and then setEnabled, while status
  // true stops after isEnabled.
  void launchAtLogin_data() {
    QTest::addColumn<bool>("wanted");
    QTest::addColumn<QCborValue>("status");
    QTest::addColumn<QString>("switchError");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<QString>("failure");

    const QStringList both{QStringLiteral("isEnabled"), QStringLiteral("setEnabled")};
    const QStringList query{QStringLiteral("isEnabled")};
    QTest::newRow("off to on") << true << QCborValue(false) << "" << both << "";
    QTest::newRow("on to off") << false << QCborValue(true) << "" << both << "";
    QTest::newRow("already on") << true << QCborValue(true) << "" << query << "";
    QTest::newRow("already off") << false << QCborValue(false) << "" << query << "";
    // The failed switch was still sent, so both methods are expected, and the host's code reaches
    // the caller unchanged.
    QTest::newRow("needs approval") << true << QCborValue(false) << "login_item_needs_approval"
                                    << both << "PlatformException login_item_needs_approval";
    QTest::newRow("blocked") << true << QCborValue(false) << "login_item_failed" << both
                             << "PlatformException login_item_failed";
    // Without a boolean status there is nothing to compare with, so the operation fails before it
    // sends a switch.
    QTest::newRow("status missing")
        << true << QCborValue(nullptr) << "" << query << "FormatException";
  }

  void launchAtLogin() {
    QFETCH(bool, wanted);
    QFETCH(QCborValue, status);
    QFETCH(QString, switchError);
    QFETCH(QStringList, sent);
    QFETCH(QString, failure);

    // A second host on the same messenger end, under the channel name for launching at login.
    // Being local, it is gone before cleanup destroys the messenger.
    ScriptedHost login(pair_->second(), LaunchAtLogin::channelName);
    QMap<QString, Reply> replies;
    replies.insert(QStringLiteral("isEnabled"), {QStringLiteral("value"), status});
    // With no entry for setEnabled, answerEach lets the switch succeed.
    if (!switchError.isEmpty())
      replies.insert(QStringLiteral("setEnabled"),
                     {QStringLiteral("error"), QCborValue(switchError)});
    login.answerEach(replies);
    makePlatform();

    QString thrown;
    try {
      waitFor(platform_->setLaunchAtLogin(wanted), 5s);
    } catch (const PlatformException& e) {
      thrown = QStringLiteral("PlatformException ") + e.code();
    } catch (const Exception& e) {
      thrown = e.typeName();
    }
    QCOMPARE(thrown, failure);
    QStringList methods;
    for (const MethodCall& call : login.calls)
      methods.append(call.method);
    // Comparing the lists checks the order as well as the number of calls.
    QCOMPARE(methods, sent);
    // The comparison before this has returned on a mismatch, so index 1 exists and is the
    // setEnabled call.
    if (sent.size() == 2)
      QCOMPARE(login.calls[1].arguments, QCborValue(mapOf({{QStringLiteral("enabled"), wanted}})));
  }

  void launchAtLoginStatus_data() {
    QTest::addColumn<QCborValue>("status");
    QTest::addColumn<QString>("expected");

    QTest::newRow("on") << QCborValue(true) << "true";
    QTest::newRow("off") << QCborValue(false) << "false";
    QTest::newRow("empty") << QCborValue(nullptr) << "FormatException";
    // The integer 1 is not taken as true; only a CBOR boolean is a valid status.
    QTest::newRow("integer") << QCborValue(qint64(1)) << "FormatException";
  }

  void launchAtLoginStatus() {
    QFETCH(QCborValue, status);
    QFETCH(QString, expected);

    ScriptedHost login(pair_->second(), LaunchAtLogin::channelName);
    login.answer({QStringLiteral("value"), status});
    makePlatform();
    // Holds either the result or the type of the failure, so one column can describe both
    // outcomes.
    QString got;
    try {
      got = waitFor(platform_->launchAtLoginEnabled(), 5s) ? QStringLiteral("true")
                                                           : QStringLiteral("false");
    } catch (const Exception& e) {
      got = e.typeName();
    }
    QCOMPARE(got, expected);
  }

  // focusAsked counts how often the focus callback ran, which shows whether visibility was checked
  // first.
  void ownWindowFocused_data() {
    QTest::addColumn<bool>("visible");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<bool>("expected");
    QTest::addColumn<int>("focusAsked");

    QTest::newRow("visible and focused") << true << true << true << 1;
    QTest::newRow("visible, not focused") << true << false << false << 1;
    // The focus callback would say true here, but a hidden window must give false without asking
    // it.
    QTest::newRow("hidden") << false << true << false << 0;
  }

  void ownWindowFocused() {
    QFETCH(bool, visible);
    QFETCH(bool, focused);
    QFETCH(bool, expected);
    QFETCH(int, focusAsked);

    int asked = 0;
    DesktopAppPlatform::Options options;
    options.window.isVisible = [visible] { return visible; };
    // The focus value is copied, but the counter is a reference to the local above, read once the
    // operation has finished.
    options.window.isFocused = [focused, &asked] {
      ++asked;
      return focused;
    };
    makePlatform(std::move(options));
    QCOMPARE(waitFor(platform_->ownWindowFocused(), 5s), expected);
    QCOMPARE(asked, focusAsked);
  }

  // With default options, which set no window callbacks here, the answer is false and not a
  // failure.
  void ownWindowFocusedWithoutWindow() {
    makePlatform();
    QCOMPARE(waitFor(platform_->ownWindowFocused(), 5s), false);
  }

  void enumerationNames() {
    // The same name that the "cue start" row expects in the playSound call.
    QCOMPARE(macSoundName(SoundCue::start), QStringLiteral("Tink"));
    QCOMPARE(windowsSoundName(SoundCue::attention),
             QStringLiteral("Windows Notify System Generic"));
    // Each name has to lead back to its own value, so two values sharing a name, or a name known
    // in one direction only, would fail.
    for (auto access : {MicrophoneAccess::granted, MicrophoneAccess::denied,
                        MicrophoneAccess::restricted, MicrophoneAccess::undetermined})
      QCOMPARE(microphoneAccessFromName(microphoneAccessName(access)), access);
    QCOMPARE(microphoneAccessFromName(QStringLiteral("")), std::nullopt);
    QCOMPARE(thisComputer, QStringLiteral("this Mac"));
  }

 private:
  // Takes the first end of the pair, opposite to the host. Call it after the host is scripted and
  // the options are complete, because the options are moved into the platform.
  void makePlatform(DesktopAppPlatform::Options options = {}) {
    platform_ = std::make_unique<DesktopAppPlatform>(pair_->first(), std::move(options));
  }

  std::shared_ptr<FakePaste> paste_;
  // Declared before the host and the platform, which hold pointers to its ends. Members are
  // destroyed in reverse order, so the pair goes after them even without cleanup.
  std::unique_ptr<MessengerPair> pair_;
  std::unique_ptr<ScriptedHost> host_;
  std::unique_ptr<DesktopAppPlatform> platform_;
};

QTEST_MAIN(DesktopAppPlatformTest)
#include "desktop_app_platform_test.moc"
