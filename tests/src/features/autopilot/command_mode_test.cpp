// Autopilot's command mode in one process: the dictation controller with the backend client
// against the backend peer, whose "autopilot" function the tests script, and a recording
// automation host.

#include "features/state/autopilot/command_mode.h"

#include "fake_autopilot_host.h"
#include "features/auth/auth_fixture.h"
#include "features/dictation/dictation_fakes.h"

#include "app/locale.h"
#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/preferences_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/dictation_controller.h"
#include "platform/hotkey/hotkey_service.h"
#include "platform/tray/tray_status_provider.h"

#include <async/wait.h>
#include <peers/backend/backend_peer.h>
#include <preferences/preferences.h>
#include <state/provider_scope.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QtTest>

#include <deque>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

// Lets JSON values be stored in a QVariant, which the data columns and QFETCH of type Json rely
// on. It has to stand outside any namespace.
Q_DECLARE_METATYPE(nlohmann::ordered_json)

namespace {

const QString kRewrite = QStringLiteral("Replace the selected text?");
const QString kLeft = QStringLiteral("Left as it was.");

// The host's services as a command uses them: the screen, photographs and the cues.
class CommandPlatform : public DictationPlatform {
 public:
  // When false, a look has to end without a photograph.
  bool canSee = true;
  // The apps that have a window to photograph. The default matches the app in front in the tests
  // that set no other.
  QStringList running{QStringLiteral("TextEdit")};
  int screenAsks = 0;

  QCoro::Task<bool> canSeeScreen() override { co_return canSee; }
  // Counts the request and refuses it, so a test can check that the user was asked and that the
  // run carries on without the screen.
  QCoro::Task<bool> askToSeeScreen() override {
    ++screenAsks;
    co_return false;
  }
  QCoro::Task<std::optional<QString>> photographWindow(std::optional<QString> app) override {
    std::optional<QString> photo;
    // Without an app the screen as a whole is meant and always gives a photo. A named app gives
    // one only while it is in `running`.
    if (!app || running.contains(*app))
      photo = QStringLiteral("/9j/photo");
    co_return photo;
  }
};

Json step(const char* json) {
  return Json::parse(json);
}

// One reply of the backend during a run. "turns" is the history that the client must hand back in
// its next request, so tests can compare it there. The step is left out when null, as for "look"
// and "done".
Json turn(const char* action, const char* say, Json step = nullptr) {
  Json t = {{"action", action}, {"say", say}, {"turns", Json::array({action})}};
  if (!step.is_null())
    t["step"] = std::move(step);
  return t;
}

}  // namespace

// A test queues the backend's replies, changes the fakes, calls makeScope, speaks with command()
// and then reads the pill and the recorded requests. Decisions, which plan a command at once, and
// runs, which go turn by turn, have separate queues and records.
class CommandModeTest : public QObject {
  Q_OBJECT

 private slots:
  // The program's language as it starts, with the forms of counted messages.
  void initTestCase() { fixLocale(); }

  // Builds the backend side and the fakes, but not the scope. The apps, entries and facts are
  // handed over in makeScope, so a test must change them before it calls that.
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    peer_->setClock(clock_.function());
    const QString id = peer_->createUser(QStringLiteral("sam@example.com"));
    store_ =
        std::make_unique<SessionTestStore>(QString::fromStdString(peer_->createSession(id).dump()));
    SupabaseOptions options = tuningFor(clock_);
    // Far longer than the 12 s after which the command itself gives up, so that the request's own
    // timeout does not come first.
    options.requestTimeout = 60s;
    connection_ = waitFor(connectBackend(configFor(*peer_), store_.get(), options), 5000ms);
    QVERIFY(connection_.connected());
    backend_ = std::make_shared<SupabaseBackend>(connection_.client.get());
    // Decisions, run turns and reports all arrive at this one function and are told apart in
    // answer().
    peer_->setFunctionHandler(
        QStringLiteral("autopilot"),
        [this](const PeerRequest& request, const QString&) { return answer(request.json()); });
    // Qt Test uses one object for all the tests, so what the last one queued or recorded has to be
    // cleared here.
    decisions_.clear();
    turns_.clear();
    decisionBodies_.clear();
    runBodies_.clear();
    reportsSent_.clear();
    reportsDown_ = false;
    reportAttempts_ = 0;
    decisionDelay_ = 0ms;
    apps_ = {InstalledApp(QStringLiteral("Safari"), QStringLiteral("/Applications/Safari.app")),
             InstalledApp(QStringLiteral("Notes"), QStringLiteral("/Applications/Notes.app"))};
    host_ = std::make_shared<FakeAutopilotHost>();
    entries_.clear();
    facts_ = DesktopFacts::mac();
    platform_ = std::make_shared<CommandPlatform>();
    opened_.clear();
  }

  void cleanup() {
    // The order is the reverse of the building. The scope uses everything else, the backend holds
    // a plain pointer to the connection's client, the connection was given a plain pointer to the
    // store, and the peer must outlive its client.
    scope_.reset();
    TavisorPastePlatform::setInstance(nullptr);
    backend_.reset();
    connection_ = {};
    store_.reset();
    peer_.reset();
  }

  void autopilotOffSaysSoAndReports() {
    makeScope({{AutopilotSetting::preferenceKey, false}});
    keys_->press(QStringLiteral("autopilot"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Autopilot is off. Turn it on in Settings."));
    QCOMPARE(overlay_.pill().phase(), PillPhase::error);
    QTRY_COMPARE(reportsSent_, QStringList{QStringLiteral("disabled")});
    // The setting is checked before any speech session is made, so nothing is recorded.
    QVERIFY(speech_.made.empty());
  }

  void asksBeforeReplacingTheSelection_data() {
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("pasted");
    QTest::newRow("second press") << "autopilot"
                                  << "Rewritten" << true;
    QTest::newRow("Escape") << "cancel" << kLeft << false;
    // An empty answer means that no key is pressed and the time runs out.
    QTest::newRow("20 s without an answer") << "" << kLeft << false;
  }

  void asksBeforeReplacingTheSelection() {
    QFETCH(QString, answer);
    QFETCH(QString, message);
    QFETCH(bool, pasted);
    platform_->selection = QStringLiteral("teh text");
    host_->selection = platform_->selection;
    decisions_.push_back(
        {{"action", "plan"},
         {"steps", Json::array({step(R"({"action":"replace_selection","text":"the text"})")})}});
    makeScope();
    command(QStringLiteral("fix the spelling"));
    QTRY_COMPARE(lastMessage(), kRewrite);
    QCOMPARE(controller().state(), DictationStage::message);
    QVERIFY(controller().escapeHeld());
    QCOMPARE(decisionBodies_.front()["selection"], Json("teh text"));
    // The step is offered to the backend because there is a selection to replace.
    QVERIFY(decisionBodies_.front()["capabilities"].dump().find("replace_selection") !=
            std::string::npos);

    // One millisecond before the limit the question must still be open. The single millisecond
    // added below brings it to 20 s exactly.
    timeline_->advance(19999ms);
    QCOMPARE(lastMessage(), kRewrite);
    if (answer.isEmpty())
      timeline_->advance(1ms);
    else
      keys_->press(answer);
    QTRY_COMPARE(lastMessage(), message);
    QCOMPARE(overlay_.pill().phase(), PillPhase::notice);
    QCOMPARE(host_->calls.contains(QStringLiteral("paste the text")), pasted);
    // A late press finds no question: nothing more happens.
    keys_->press(QStringLiteral("autopilot"));
    // Gives a wrong second paste the time to happen before the calls are counted.
    QTest::qWait(20);
    QCOMPARE(host_->calls.count(QStringLiteral("paste the text")), pasted ? 1 : 0);
    // The message's timer must be running before the fake time moves on, or the advance would not
    // end the message.
    QTRY_VERIFY(controller().waiting());
    timeline_->advance(2400ms);
    QTRY_COMPARE(controller().state(), DictationStage::idle);
    QVERIFY(!controller().escapeHeld());
  }

  void aYesAnswersOnlyForTheWindowItWasAskedAbout_data() {
    QTest::addColumn<QStringList>("fronts");
    QTest::addColumn<QString>("selectionAtYes");
    QTest::addColumn<QString>("message");
    QTest::addColumn<bool>("pasted");
    const QString editor = QStringLiteral("org.example.Editor");
    QTest::newRow("same window, same selection") << QStringList{editor} << "draft"
                                                 << "Rewritten" << true;
    // The first app is in front when the question is asked, the second when it is answered.
    QTest::newRow("another window in front")
        << QStringList{editor, QStringLiteral("org.example.Terminal")} << "draft" << kLeft << false;
    QTest::newRow("the selection changed") << QStringList{editor} << "other" << kLeft << false;
  }

  void aYesAnswersOnlyForTheWindowItWasAskedAbout() {
    QFETCH(QStringList, fronts);
    QFETCH(QString, selectionAtYes);
    QFETCH(QString, message);
    QFETCH(bool, pasted);
    platform_->selection = QStringLiteral("draft");
    host_->selection = platform_->selection;
    host_->fronts = fronts;
    decisions_.push_back(
        {{"action", "plan"},
         {"steps", Json::array({step(R"({"action":"replace_selection","text":"final"})")})}});
    makeScope();
    command(QStringLiteral("replace this with final"));
    QTRY_COMPARE(lastMessage(), kRewrite);
    // Changed only once the question is on the pill, so the selection at the yes is compared with
    // the one the question was about.
    platform_->selection = selectionAtYes;
    keys_->press(QStringLiteral("autopilot"));
    QTRY_COMPARE(lastMessage(), message);
    QCOMPARE(host_->calls.contains(QStringLiteral("paste final")), pasted);
  }

  void refusesAPlanWithAStepNotOffered_data() {
    QTest::addColumn<QByteArray>("plan");
    QTest::addColumn<bool>("complex");
    QTest::newRow("a Numbers table without Numbers")
        << QByteArray(R"([{"action":"numbers_table","columns":["Name","Email"]}])") << false;
    QTest::newRow("a replacement without a selection")
        << QByteArray(R"([{"action":"replace_selection","text":"x"}])") << false;
    // The first step alone would be allowed. Since Notes is not opened either, the whole plan is
    // checked before any of it runs.
    QTest::newRow("a scroll with complex tasks off")
        << QByteArray(R"([{"action":"open_app","app":"Notes"},{"action":"scroll"}])") << false;
  }

  void refusesAPlanWithAStepNotOffered() {
    QFETCH(QByteArray, plan);
    QFETCH(bool, complex);
    decisions_.push_back({{"action", "plan"}, {"steps", Json::parse(plan.constData())}});
    makeScope({{AutopilotComplexSetting::preferenceKey, complex}});
    command(QStringLiteral("do the thing"));
    // With complex tasks off, a refused plan ends with this notice and does not turn into a run.
    QTRY_COMPARE(lastMessage(), QStringLiteral("Didn\u2019t quite catch that. Say it again?"));
    QTRY_VERIFY(reportsSent_.contains(QStringLiteral("plan_rejected")));
    QCOMPARE(host_->calls, QStringList{});
    QVERIFY(opened_.isEmpty());
    finishMessage();
  }

  void aRunRefusesAStepNotOffered() {
    // Numbers is not among the installed apps, so its steps are not offered. The run stops at the
    // refused step without a second request.
    turns_.push_back(
        turn("step", "Making a table", step(R"({"action":"numbers_table","columns":["Name"]})")));
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("make a table and then fill it in"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Autopilot cannot do that here."));
    QTRY_VERIFY(reportsSent_.contains(QStringLiteral("plan_rejected")));
    QCOMPARE(host_->calls, QStringList{});
    QCOMPARE(runBodies_.size(), 1);
  }

  void namesThisComputerAndWhatWorksHere_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<QString>("message");
    // The wording follows the facts: "this computer" here, where isMac is false, against "this
    // Mac" in saysWhatADecisionMeans. The examples and the list of abilities do not mention
    // Numbers.
    QTest::newRow("no such app") << "no_matching_app"
                                 << "Could not find that app on this computer.";
    QTest::newRow("not a command") << "not_a_command"
                                   << "Try \"open Calculator\" or \"search the web for cats\".";
    QTest::newRow("unsupported") << "unsupported"
                                 << "Autopilot can open apps and web pages, search and calculate.";
  }

  void namesThisComputerAndWhatWorksHere() {
    QFETCH(QString, reason);
    QFETCH(QString, message);
    facts_.isMac = false;
    facts_.systemName = QStringLiteral("Debian GNU/Linux");
    decisions_.push_back({{"reason", reason.toStdString()}});
    makeScope();
    command(QStringLiteral("do the thing"));
    QTRY_COMPARE(lastMessage(), message);
    finishMessage();
  }

  void namesTheFrontAppAsItsDesktopEntryDoes() {
    const QString path = QStringLiteral("/usr/share/applications/mate-calc.desktop");
    apps_ << InstalledApp(QStringLiteral("MATE Calculator"), path);
    DesktopEntry entry;
    entry.id = QStringLiteral("mate-calc");
    entry.name = QStringLiteral("MATE Calculator");
    entry.path = path;
    entry.exec = QStringLiteral("mate-calc");
    entries_ << entry;
    // The window system names it by its WM_CLASS.
    platform_->frontApp = QStringLiteral("Mate-calc");
    platform_->frontName = QStringLiteral("Mate-calc");
    // Only the request matters here, and "unsure" simply ends the command.
    decisions_.push_back({{"reason", "unsure"}});
    makeScope();
    command(QStringLiteral("add 5 and 6"));
    QTRY_COMPARE(decisionBodies_.size(), 1);
    const Json& body = decisionBodies_.front();
    QCOMPARE(body["frontmost"], Json("mate-calc"));
    QCOMPARE(body["frontmost_name"], Json("MATE Calculator"));
    // The calculator comes first among the candidates although it was added last to apps_.
    QCOMPARE(body["candidates"].front(), Json("MATE Calculator"));
    finishMessage();
  }

  void thePillsButtonsAnswerTheQuestion_data() {
    QTest::addColumn<int>("action");
    QTest::addColumn<QString>("message");
    // The finish button answers like a second press of the shortcut, the cancel button like
    // Escape.
    QTest::newRow("finish") << int(OverlayActionType::finish) << "Rewritten";
    QTest::newRow("cancel") << int(OverlayActionType::cancel) << kLeft;
  }

  void thePillsButtonsAnswerTheQuestion() {
    QFETCH(int, action);
    QFETCH(QString, message);
    platform_->selection = QStringLiteral("teh");
    host_->selection = platform_->selection;
    decisions_.push_back(
        {{"action", "plan"},
         {"steps", Json::array({step(R"({"action":"replace_selection","text":"the"})")})}});
    makeScope();
    command(QStringLiteral("fix it"));
    QTRY_COMPARE(lastMessage(), kRewrite);
    overlay_.act(OverlayAction(OverlayActionType(action)));
    QTRY_COMPARE(lastMessage(), message);
  }

  void sortsFailuresByTheirType_data() {
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("kind");
    QTest::newRow("socket") << "SocketException"
                            << "network";
    QTest::newRow("client") << "HttpClientError"
                            << "network";
    QTest::newRow("handshake") << "HandshakeException"
                               << "tls";
    QTest::newRow("tls") << "TlsException"
                         << "tls";
    // Types that are neither network nor TLS failures fall into "other", timeouts included.
    QTest::newRow("other") << "TimeoutException"
                           << "other";
  }

  void sortsFailuresByTheirType() {
    QFETCH(QString, type);
    QFETCH(QString, kind);
    QCOMPARE(errorKind(type), kind);
  }

  void saysWhatADecisionMeans_data() {
    QTest::addColumn<Json>("decision");
    QTest::addColumn<bool>("complex");
    QTest::addColumn<QString>("message");
    QTest::addColumn<PillPhase>("phase");
    QTest::addColumn<QStringList>("reports");
    QTest::addColumn<QStringList>("opened");
    // With complex tasks off the command ends here. With them on, the same reason starts a run, as
    // escalatesAnUnsurePlanToARun shows.
    QTest::newRow("unsure, simple tasks")
        << Json{{"reason", "unsure"}} << false << "Didn\u2019t quite catch that. Say it again?"
        << PillPhase::notice << QStringList{"plan_rejected"} << QStringList{};
    QTest::newRow("no matching app")
        << Json{{"reason", "no_matching_app"}} << true << "Could not find that app on this Mac."
        << PillPhase::error << QStringList{} << QStringList{};
    QTest::newRow("sensitive")
        << Json{{"reason", "sensitive"}} << true
        << "Autopilot does not do banking, payments or sign-ins. Please do that yourself."
        << PillPhase::notice << QStringList{} << QStringList{};
    // The backend may name only an app it was offered. Xcode is not installed, so nothing is
    // opened, and a single decision of this kind sends no report.
    QTest::newRow("an app that is no candidate")
        << Json{{"action", "open_app"}, {"app", "Xcode"}} << false
        << "Could not find that app on this Mac." << PillPhase::error << QStringList{}
        << QStringList{};
    QTest::newRow("a candidate") << Json{{"action", "open_app"}, {"app", "Notes"}} << false
                                 << "Opening Notes" << PillPhase::notice << QStringList{}
                                 << QStringList{"Notes"};
    // The backend sends only the expression. The result, 12 × 3 = 36, is worked out on this side,
    // with the sign as written.
    QTest::newRow("a plan")
        << Json{{"action", "plan"},
                {"steps", Json::array({step(R"({"action":"calculate","expression":"12 × 3"})")})}}
        << false << "= 36" << PillPhase::notice << QStringList{} << QStringList{};
    // The same missing app inside a plan does send a report, unlike in the single decision above.
    QTest::newRow("a plan that fails")
        << Json{{"action", "plan"},
                {"steps", Json::array({step(R"({"action":"open_app","app":"Pages"})")})}}
        << false << "Could not find that app on this Mac." << PillPhase::error
        << QStringList{"plan_failed"} << QStringList{};
  }

  void saysWhatADecisionMeans() {
    QFETCH(Json, decision);
    QFETCH(bool, complex);
    QFETCH(QString, message);
    QFETCH(PillPhase, phase);
    QFETCH(QStringList, reports);
    QFETCH(QStringList, opened);
    decisions_.push_back(decision);
    makeScope({{AutopilotComplexSetting::preferenceKey, complex}});
    command(QStringLiteral("open notes"));
    QTRY_COMPARE(lastMessage(), message);
    QCOMPARE(overlay_.pill().phase(), phase);
    QCOMPARE(opened_, opened);
    QTRY_COMPARE(reportsSent_, reports);
    // No row starts a run, not even those with complex tasks on.
    QVERIFY(runBodies_.isEmpty());
    const Json& body = decisionBodies_.front();
    QCOMPARE(body["command"], Json("open notes"));
    // The candidates are ordered for the command: Safari comes first in apps_, yet "open notes"
    // puts Notes ahead.
    QCOMPARE(body["candidates"].front(), Json("Notes"));
    QCOMPARE(body["frontmost"], Json("com.apple.TextEdit"));
    QCOMPARE(body["frontmost_name"], Json("TextEdit"));
    QCOMPARE(body["steps_beta"], Json(complex));
    // The table is sent only when Numbers is in front.
    QVERIFY(!body.contains("numbers"));
  }

  void escalatesAnUnsurePlanToARun() {
    decisions_.push_back({{"reason", "unsure"}});
    // The spaces around the text must be gone when it reaches the pill.
    turns_.push_back(turn("done", "  All set.  "));
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("tidy this up"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("All set."));
    QCOMPARE(overlay_.pill().phase(), PillPhase::notice);
    QVERIFY(messages().contains(QStringLiteral("Thinking it through\u2026")));
    // The report about the unsure decision is sent even though the run that follows succeeds.
    QTRY_COMPARE(reportsSent_, QStringList{QStringLiteral("plan_rejected")});
    QCOMPARE(runBodies_.size(), 1);
    // rfind at position 0 finds the text only at the very start, so this checks that the version
    // does not begin with a doubled "v".
    QCOMPARE(runBodies_[0]["diagnostics"]["app_version"].get<std::string>().rfind("vv", 0),
             std::string::npos);
    // command() sends one frame of 1600 samples, which at 16000 samples a second lasts 100 ms.
    QCOMPARE(runBodies_[0]["diagnostics"]["audio_ms"], Json(100));
    // The first request of a run has no history yet.
    QCOMPARE(runBodies_[0]["run"]["turns"], Json::array());
  }

  void endsARunAtItsTurnLimit_data() {
    QTest::addColumn<int>("steps");  // the turns that take a step, before those that look
    QTest::addColumn<QString>("message");
    QTest::addColumn<PillPhase>("phase");
    // 13 makes every queued turn a step, but only 12 are asked for, so the message says 12.
    QTest::newRow("12 steps") << 13 << "Stopped after 12 steps." << PillPhase::notice;
    // The first turn is the step and the other eleven are looks, which do not count as steps.
    QTest::newRow("1 step, then looks") << 1 << "Stopped after 1 step." << PillPhase::notice;
    // A run that never took a step ends as an error, not as a notice.
    QTest::newRow("12 looks") << 0 << "Autopilot could not get started on that."
                              << PillPhase::error;
  }

  void endsARunAtItsTurnLimit() {
    QFETCH(int, steps);
    QFETCH(QString, message);
    QFETCH(PillPhase, phase);
    // One turn more than the limit is queued. Without the limit the peer would see a thirteenth
    // request.
    for (int i = 0; i < 13; ++i) {
      turns_.push_back(
          i < steps ? turn("step", "Adding", step(R"({"action":"calculate","expression":"1+1"})"))
                    : turn("look", "Looking"));
    }
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("add one and one then again"));
    QTRY_COMPARE(lastMessage(), message);
    QCOMPARE(overlay_.pill().phase(), phase);
    QCOMPARE(runBodies_.size(), 12);
    // This command goes straight to a run, with no decision asked for first.
    QVERIFY(decisionBodies_.isEmpty());
    // Only the first turn carries the diagnostics; every later one hands back the turns.
    QVERIFY(!runBodies_[1].contains("diagnostics"));
    QCOMPARE(runBodies_[1]["run"]["turns"], Json::array({steps > 0 ? "step" : "look"}));
    // What came of a turn travels in the next request, so the second body tells about the first
    // turn.
    const Json result = runBodies_[1]["run"]["result"];
    QCOMPARE(result["ok"], Json(true));
    QCOMPARE(result["frontmost"], Json("TextEdit"));
    if (steps == 0)
      QCOMPARE(result["photo"], Json("/9j/photo"));
  }

  void escapeStopsARunBeforeItsNextTurn() {
    turns_.push_back(turn("step", "Adding", step(R"({"action":"calculate","expression":"1+1"})")));
    turns_.push_back(turn("done", "Never reached"));
    // Keeps the first reply back long enough for Escape to be pressed while the run is waiting for
    // it.
    decisionDelay_ = 300ms;
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("add one and one then again"));
    QTRY_COMPARE(runBodies_.size(), 1);
    keys_->press(QStringLiteral("cancel"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Stopped."));
    // The late reply must neither be carried out nor lead to another request.
    QCOMPARE(runBodies_.size(), 1);
    QVERIFY(host_->calls.isEmpty());
  }

  void aRunAsksOnce() {
    platform_->selection = QStringLiteral("draft");
    // Numbers is installed, so its steps are offered.
    apps_ << InstalledApp(QStringLiteral("Numbers"), QStringLiteral("/Applications/Numbers.app"));
    turns_.push_back(
        turn("step", "Rewriting", step(R"({"action":"replace_selection","text":"final"})")));
    // This step changes something too, but the yes given to the first question holds for the rest
    // of the run, so the pill must not ask again.
    turns_.push_back(
        turn("step", "Filling in",
             step(R"({"action":"numbers_set_cells","cells":[{"cell":"A1","value":"1"}]})")));
    turns_.push_back(turn("done", "Both done"));
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("rewrite this and then fill in the sheet"));
    QTRY_COMPARE(lastMessage(), kRewrite);
    QVERIFY(controller().commandMode().questionOpen());
    keys_->press(QStringLiteral("autopilot"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Both done"));
    // messages() joins repeats that follow each other, so a count of 1 means that the question was
    // put once.
    QCOMPARE(messages().count(kRewrite), 1);
    QVERIFY(!messages().contains(QStringLiteral("Change a cell in Numbers?")));
    // value(0) gives an empty string when there were no calls, so the comparison fails cleanly
    // instead of reading past the list.
    QCOMPARE(host_->calls.value(0), QStringLiteral("paste final"));
    // The cells step had no table to change: it failed, and the backend heard so.
    QCOMPARE(runBodies_[2]["run"]["result"]["ok"], Json(false));
    QCOMPARE(runBodies_[2]["run"]["result"]["detail"], Json("failed"));
    QTRY_COMPARE(reportsSent_, QStringList{QStringLiteral("plan_failed")});
  }

  void aLookWithoutTheScreenSendsCannotSee() {
    // Without the permission the user is asked once, and the refusal goes back to the backend as
    // the result of the turn. The run itself goes on to its next turn.
    platform_->canSee = false;
    turns_.push_back(turn("look", "Looking"));
    turns_.push_back(turn("done", "Done looking"));
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("look at this then tell me"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Done looking"));
    QCOMPARE(platform_->screenAsks, 1);
    QCOMPARE(runBodies_[1]["run"]["result"], (Json{{"ok", false}, {"detail", "cannot_see"}}));
  }

  void aLookAtAnAppNotRunningPhotographsNothing() {
    Json look = turn("look", "Looking at Preview");
    // Preview is not in `running`, so there is no photo. The screen can be seen, though, so the
    // result still names the app in front.
    look["app"] = "Preview";
    turns_.push_back(look);
    turns_.push_back(turn("done", "Done"));
    makeScope({{AutopilotComplexSetting::preferenceKey, true}});
    command(QStringLiteral("look at preview then tell me"));
    QTRY_COMPARE(lastMessage(), QStringLiteral("Done"));
    QCOMPARE(runBodies_[1]["run"]["result"],
             (Json{{"ok", false}, {"detail", "cannot_see"}, {"frontmost", "TextEdit"}}));
  }

  void numbersAskingForPermissionCallsTheUser() {
    apps_ << InstalledApp(QStringLiteral("Numbers"), QStringLiteral("/Applications/Numbers.app"));
    platform_->frontApp = kNumbersBundleId;
    platform_->frontName = QStringLiteral("Numbers");
    // The system will ask the user for permission to control Numbers. The command must say so on
    // the pill, play the attention cue and read the table with the limit meant for this case.
    host_->statuses = {QStringLiteral("ask")};
    NumbersSnapshot snapshot;
    snapshot.target = {QStringLiteral("Budget"), QStringLiteral("Sheet 1"), QStringLiteral("T")};
    host_->snapshot = snapshot;
    decisions_.push_back({{"reason", "not_a_command"}});
    makeScope();
    command(QStringLiteral("what is this"));
    QTRY_VERIFY(!decisionBodies_.isEmpty());
    QVERIFY(messages().contains(QStringLiteral("Click OK so Tavisor can use Numbers.")));
    QVERIFY(platform_->calls.contains(QStringLiteral("playCue attention")));
    QCOMPARE(host_->snapshotLimit, std::make_optional(AutopilotHost::kSnapshotAskLimit));
    QCOMPARE(decisionBodies_.front()["numbers"]["document"], Json("Budget"));
  }

  void numbersInFrontWithoutNumbersSendsNoTable() {
    // The app in front claims to be Numbers, but it is not among the installed apps, so its table
    // must not even be read.
    platform_->frontApp = kNumbersBundleId;
    decisions_.push_back({{"reason", "not_a_command"}});
    makeScope();
    command(QStringLiteral("what is this"));
    QTRY_VERIFY(!decisionBodies_.isEmpty());
    QVERIFY(!decisionBodies_.front().contains("numbers"));
    QVERIFY(!host_->calls.contains(QStringLiteral("snapshot")));
  }

  void aDecisionPastItsLimitIsDropped() {
    decisions_.push_back({{"action", "open_app"}, {"app", "Notes"}});
    // This delay passes in real time, while the command's limit runs on the fake timeline. The
    // jump of 12 s below therefore comes before the reply does.
    decisionDelay_ = 400ms;
    makeScope();
    command(QStringLiteral("open notes"));
    QTRY_COMPARE(decisionBodies_.size(), 1);
    timeline_->advance(12000ms);
    QTRY_COMPARE(lastMessage(), QStringLiteral("Autopilot is unavailable right now."));
    QTRY_COMPARE(reportsSent_, QStringList{QStringLiteral("request_timeout")});
    QTest::qWait(600);  // the late answer arrives and is dropped
    QVERIFY(opened_.isEmpty());
    QCOMPARE(lastMessage(), QStringLiteral("Autopilot is unavailable right now."));
  }

  void reportsWaitForTheNetworkAndGoInOrder() {
    // The peer answers each report with 503 until this is turned off again.
    reportsDown_ = true;
    // The first command leaves "plan_rejected" waiting and the second "plan_failed", because Pages
    // is not installed. The third sends no report of its own, so only the two that waited may
    // arrive.
    decisions_.push_back({{"reason", "unsure"}});
    decisions_.push_back(
        {{"action", "plan"},
         {"steps", Json::array({step(R"({"action":"open_app","app":"Pages"})")})}});
    decisions_.push_back({{"reason", "not_a_command"}});
    makeScope();
    command(QStringLiteral("first"));
    finishMessage();
    command(QStringLiteral("second"));
    finishMessage();
    // The queue is counted only after the attempts have ended, when no report is on its way.
    QTRY_VERIFY(!controller().commandMode().sendingReports());
    QCOMPARE(controller().commandMode().queuedReports(), 2);
    // A lower bound, since the number of attempts may be greater than the number of reports.
    QVERIFY(reportAttempts_ >= 2);
    QVERIFY(reportsSent_.isEmpty());
    reportsDown_ = false;
    // The next decision sends what waited, oldest first.
    command(QStringLiteral("third"));
    QTRY_COMPARE(reportsSent_,
                 (QStringList{QStringLiteral("plan_rejected"), QStringLiteral("plan_failed")}));
    QTRY_COMPARE(controller().commandMode().queuedReports(), 0);
  }

  void cancellingACommandReportsIt() {
    makeScope();
    keys_->press(QStringLiteral("autopilot"));
    // Escape must already be held for the command, or the cancel would have nothing to end.
    QTRY_VERIFY(controller().escapeHeld());
    keys_->press(QStringLiteral("cancel"));
    QTRY_COMPARE(reportsSent_, QStringList{QStringLiteral("cancelled")});
    // The command was cancelled while still listening, so no words reached the backend.
    QVERIFY(decisionBodies_.isEmpty());
  }

 private:
  // Sorts requests by their content: a "report" first, then a "run", and everything else is a
  // decision. Bodies are recorded before the reply is chosen, so a test can wait for a request
  // while its reply is still delayed.
  PeerReply answer(const Json& body) {
    if (body.contains("report")) {
      // Counted before the outage is looked at, so failed attempts count as well.
      ++reportAttempts_;
      if (reportsDown_)
        return PeerReply::json(503, Json{{"error", "down"}});
      reportsSent_ << QString::fromStdString(body["report"]["stage"].get<std::string>());
      return PeerReply::json(200, Json{{"ok", true}});
    }
    PeerReply reply;
    if (body.contains("run")) {
      runBodies_ << body;
      // An empty queue still ends the run with "done", and an empty decision queue answers
      // "unsure". A test that queues too little thus ends with an unexpected message and does not
      // hang.
      reply = PeerReply::json(200, turns_.empty() ? turn("done", "Out of turns") : turns_.front());
      if (!turns_.empty())
        turns_.pop_front();
    } else {
      decisionBodies_ << body;
      reply = PeerReply::json(200,
                              decisions_.empty() ? Json{{"reason", "unsure"}} : decisions_.front());
      if (!decisions_.empty())
        decisions_.pop_front();
    }
    // Reports have returned above, so the delay holds only for decisions and turns.
    reply.delay = decisionDelay_;
    return reply;
  }

  // Must come after all changes to apps_, entries_ and facts_ and before the first key press. The
  // keys and the timeline are made new here, so they cannot be used earlier.
  void makeScope(QMap<QString, PreferenceValue> preferences = {}) {
    overlay_.states.clear();
    overlay_.phases.clear();
    // The test keeps the ownership, and the scope gets only a plain pointer, so this object has to
    // live as long as the scope.
    preferences_ = Preferences::inMemory(preferences);
    keys_ = std::make_shared<FakeHotkeyBackend>();
    timeline_ = std::make_shared<FakeTimeline>();
    // This instance is global to the process and not part of the scope, which is why cleanup()
    // takes it away separately.
    TavisorPastePlatform::setInstance(std::make_shared<FakePastePlatform>());
    std::vector<Override> overrides{
        preferencesProvider.overrideWithValue(preferences_.get()),
        appPlatformProvider.overrideWithValue(std::shared_ptr<AppPlatform>(platform_)),
        backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>(backend_)),
        currentUserProvider.overrideWithValue(std::optional<AuthUser>(
            AuthUser{QStringLiteral("user-1"), QStringLiteral("sam@example.com")})),
        hotkeyServiceProvider.overrideWithValue(std::make_shared<HotkeyService>(keys_)),
        overlayPresenterProvider.overrideWithValue(&overlay_),
        asrFactoryProvider.overrideWithValue(speech_.factory()),
        timerSourceProvider.overrideWithValue(std::shared_ptr<TimerSource>(timeline_)),
        clockProvider.overrideWithValue([tl = timeline_] { return tl->now(); }),
        installedAppsProvider.overrideWithValue(apps_),
        desktopEntriesProvider.overrideWithValue(entries_),
        desktopFactsProvider.overrideWithValue(facts_),
        autopilotHostProvider.overrideWithValue(std::shared_ptr<AutopilotHost>(host_)),
        appOpenerProvider.overrideWithValue([this](InstalledApp app) -> QCoro::Task<bool> {
          // Records the name and reports success, so no app is started on the machine that runs
          // the tests.
          opened_ << app.name();
          co_return true;
        }),
    };
    scope_ = std::make_unique<ProviderScope>(std::move(overrides));
    // Asks for the controller once, so that it exists before a test presses the first key.
    controller();
  }

  DictationController& controller() { return scope_->notifier(dictationControllerProvider); }

  // Speaks a command: the shortcut, the words, the shortcut again.
  void command(const QString& words) {
    // Set before the press, because the press is what starts the speech session that will use it.
    speech_.next.transcript = words;
    keys_->press(QStringLiteral("autopilot"));
    // The second press must not come while the recording is still starting, so both conditions are
    // awaited.
    QTRY_VERIFY(controller().escapeHeld() && !controller().starting());
    // 1600 samples at one constant level, which the diagnostics later show as 100 ms of audio.
    platform_->sendFrame(AudioFrame(1600, qint16(1000)));
    // Ends the recording. The command is then handled in the background, so callers wait for its
    // effects with QTRY macros.
    keys_->press(QStringLiteral("autopilot"));
  }

  // Lets the message on the pill run out.
  void finishMessage() {
    // The message's time starts once it shows.
    QTRY_VERIFY(controller().state() == DictationStage::message && controller().waiting());
    timeline_->advance(2400ms);
    QTRY_COMPARE(controller().state(), DictationStage::idle);
  }

  // An empty string stands both for no state yet and for a last state without a message.
  QString lastMessage() const {
    return overlay_.states.isEmpty() ? QString()
                                     : overlay_.states.last().pill().message().value_or(QString());
  }

  // Each message once for as long as it stays on the pill.
  QStringList messages() const {
    QStringList out;
    for (const auto& state : overlay_.states) {
      const auto message = state.pill().message();
      // States without a message are passed over and do not break a repeat: A, A, none, A gives
      // one A, while A, B, A gives all three.
      if (message && (out.isEmpty() || out.last() != *message))
        out << *message;
    }
    return out;
  }

  ManualClock clock_;
  std::unique_ptr<BackendPeer> peer_;
  std::unique_ptr<SessionTestStore> store_;
  BackendConnection connection_;
  std::shared_ptr<SupabaseBackend> backend_;
  // Replies still to be given, taken from the front, one for each request.
  std::deque<Json> decisions_;
  std::deque<Json> turns_;
  QList<Json> decisionBodies_;
  QList<Json> runBodies_;
  QStringList reportsSent_;
  int reportAttempts_ = 0;
  bool reportsDown_ = false;
  // Real time, not time on the fake timeline.
  std::chrono::milliseconds decisionDelay_{0};

  QList<InstalledApp> apps_;
  QList<DesktopEntry> entries_;
  DesktopFacts facts_;
  std::shared_ptr<FakeAutopilotHost> host_;
  std::shared_ptr<CommandPlatform> platform_;
  QStringList opened_;
  std::unique_ptr<Preferences> preferences_;
  std::shared_ptr<FakeHotkeyBackend> keys_;
  std::shared_ptr<FakeTimeline> timeline_;
  // Kept for the life of the test object and lent to the scope by pointer. makeScope clears its
  // records, so messages() sees only the current test.
  FakeOverlayPresenter overlay_;
  FakeSpeech speech_;
  // Declared last, so it would also be destroyed first, before the members it borrows.
  std::unique_ptr<ProviderScope> scope_;
};

QTEST_MAIN(CommandModeTest)
#include "command_mode_test.moc"
