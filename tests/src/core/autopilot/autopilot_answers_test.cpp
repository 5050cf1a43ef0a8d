// Reading the backend's decisions and run turns, and writing the evidence, diagnostics and
// Numbers table that go back to it.

#include "core/autopilot/autopilot_decision.h"
#include "core/autopilot/autopilot_diagnostics.h"
#include "core/autopilot/numbers_snapshot.h"
#include "core/autopilot/run_turn.h"
#include "core/autopilot/step_evidence.h"

#include <async/failure.h>

#include <QtTest/QTest>

using namespace tavisor;
using Json = nlohmann::ordered_json;

namespace {

// In a braced list whose entries are all pairs starting with a string, the library builds an
// object; other lists become arrays. The tables below use both.
Json openApp(const std::string& app) {
  return Json{{"action", "open_app"}, {"app", app}};
}

// The steps are all valid and differ in their query ("cats 0", "cats 1"), so only their number
// decides whether the plan holds.
Json plan(int steps) {
  Json list = Json::array();
  for (int i = 0; i < steps; ++i)
    list.push_back(Json{{"action", "web_search"}, {"query", "cats " + std::to_string(i)}});
  return Json{{"action", "plan"}, {"steps", list}};
}

// Flattens a decision to one text for the table, looking at the plan first, then the app, then the
// reason. The brackets make blanks around an app name visible.
QString summary(const AutopilotDecision& decision) {
  if (decision.plan()) {
    QStringList kinds;
    for (const AutopilotStep& step : *decision.plan())
      kinds << step.kindName();
    return QStringLiteral("plan ") + kinds.join(QLatin1Char(','));
  }
  if (decision.app())
    return QStringLiteral("app [") + *decision.app() + QLatin1Char(']');
  return QStringLiteral("reason ") + decision.reason().value_or(QStringLiteral("<none>"));
}

// Keys keep the order in which they were inserted, so the expected texts below fix that order too.
QString dump(const Json& json) {
  return QString::fromStdString(json.dump());
}

}  // namespace

// Needed to pass these types through the columns of the test tables. It has to come before their
// first use there and outside the namespace above.
Q_DECLARE_METATYPE(Json)
Q_DECLARE_METATYPE(StepEvidence)

class AutopilotAnswersTest : public QObject {
  Q_OBJECT

 private slots:
  void readsDecisions_data() {
    QTest::addColumn<Json>("answer");
    QTest::addColumn<QString>("decision");
    const QString unsure = QStringLiteral("reason unsure");
    // A plan must have one to five steps. An empty one and one of six are not shortened or run in
    // part; they fall through to the reason, and with none given that is unsure.
    QTest::newRow("empty plan") << Json{{"action", "plan"}, {"steps", Json::array()}} << unsure;
    QTest::newRow("plan of six") << plan(6) << unsure;
    QTest::newRow("plan of five")
        << plan(5)
        << QStringLiteral("plan ") +
               QStringList(5, QStringLiteral("WebSearchStep")).join(QLatin1Char(','));
    // The first step is fine, but the app name of 201 letters makes the second invalid. That
    // rejects the plan as a whole, so no half of a task is started.
    Json second = plan(1);
    second["steps"].push_back(openApp(std::string(201, 'a')));
    QTest::newRow("plan with a bad second step") << second << unsure;
    // A reason of 5 would be refused as unreadable on its own (see refusesUnreadableDecisions), so
    // this also shows that a valid plan is settled before the reason is looked at.
    Json mixed = plan(1);
    mixed["steps"].push_back(openApp("Notes"));
    mixed["reason"] = 5;  // not read once the plan holds
    QTest::newRow("plan in order") << mixed << QStringLiteral("plan WebSearchStep,OpenAppStep");
    // When the plan cannot be used, the reason that came with it is kept instead of being replaced
    // by unsure.
    QTest::newRow("plan steps not a list")
        << Json{{"action", "plan"}, {"steps", "all"}, {"reason", "unsupported"}}
        << QStringLiteral("reason unsupported");
    // The app of a plain open_app answer is neither trimmed nor checked; even an empty name
    // passes. Within a plan the name is trimmed, as keepsTheStepsOfAPlan shows.
    QTest::newRow("app kept as it came") << openApp("  Notes ") << QStringLiteral("app [  Notes ]");
    QTest::newRow("app not checked") << openApp("") << QStringLiteral("app []");
    QTest::newRow("app not text falls to the reason")
        << Json{{"action", "open_app"}, {"app", 3}, {"reason", "sensitive"}}
        << QStringLiteral("reason sensitive");
    // An action that is not text is treated as no action at all and does not throw.
    QTest::newRow("action not text") << Json{{"action", Json::array({"plan"})}} << unsure;
    // A missing reason and a null one both mean unsure; only a value of another kind is an error.
    QTest::newRow("no reason") << Json::object() << unsure;
    QTest::newRow("null reason") << Json{{"reason", nullptr}} << unsure;
    // The unknown word is kept as it came, so it stays available to the caller, although the
    // message for it is a general one.
    QTest::newRow("unknown reason kept")
        << Json{{"reason", "rate_limited"}} << QStringLiteral("reason rate_limited");
  }
  void readsDecisions() {
    QFETCH(Json, answer);
    QFETCH(QString, decision);
    QCOMPARE(summary(AutopilotDecision::fromJson(answer)), decision);
  }

  void keepsTheStepsOfAPlan() {
    const AutopilotDecision decision = AutopilotDecision::fromJson(Json{
        {"action", "plan"},
        {"steps", {openApp(" Notes "), Json{{"action", "calculate"}, {"expression", "2+2"}}}}});
    QVERIFY(decision.plan());
    // " Notes " loses its blanks on becoming a step, and the steps keep the order of the answer.
    QCOMPARE(*decision.plan(), (QList<AutopilotStep>{OpenAppStep{QStringLiteral("Notes")},
                                                     CalculateStep{QStringLiteral("2+2")}}));
    // A decision with a plan carries neither app nor reason, so a reader can tell the outcomes
    // apart by which one is set.
    QVERIFY(!decision.app() && !decision.reason());
  }

  // These must throw rather than turn into unsure: either the answer is not an object, or its
  // reason is there but is not text.
  void refusesUnreadableDecisions_data() {
    QTest::addColumn<Json>("answer");
    QTest::newRow("reason a number") << Json{{"reason", 5}};
    // The plan has no steps and so does not hold. Only then is the reason read, and it is a list.
    QTest::newRow("reason a list") << Json{{"action", "plan"}, {"reason", Json::array()}};
    QTest::newRow("a list") << Json::array({Json{{"reason", "unsure"}}});
    QTest::newRow("text") << Json("unsure");
    QTest::newRow("null") << Json();
  }
  void refusesUnreadableDecisions() {
    QFETCH(Json, answer);
    QVERIFY_THROWS_EXCEPTION(FormatException, AutopilotDecision::fromJson(answer));
  }

  // Two answers can share a message and still differ in understood: unsure counts as understood,
  // an unknown word does not. no_matching_app is not understood either, though it has a message of
  // its own.
  void tellsTheUserWhy_data() {
    QTest::addColumn<QString>("reason");
    QTest::addColumn<bool>("understood");
    QTest::addColumn<QString>("message");
    QTest::newRow("not a command")
        << "not_a_command" << true
        << QStringLiteral("Try \"open Calculator\" or \"make a Numbers table\".");
    QTest::newRow("no matching app")
        << "no_matching_app" << false << QStringLiteral("Could not find that app on this Mac.");
    QTest::newRow("sensitive") << "sensitive" << true
                               << QStringLiteral(
                                      "Autopilot does not do banking, payments or "
                                      "sign-ins. Please do that yourself.");
    QTest::newRow("unsupported") << "unsupported" << true
                                 << QStringLiteral(
                                        "Autopilot can open apps and web pages, "
                                        "search, calculate and work in Numbers.");
    QTest::newRow("unsure") << "unsure" << true
                            << QStringLiteral("Didn\u2019t quite catch that. Say it again?");
    QTest::newRow("unknown") << "overloaded" << false
                             << QStringLiteral("Didn\u2019t quite catch that. Say it again?");
  }
  void tellsTheUserWhy() {
    QFETCH(QString, reason);
    QFETCH(bool, understood);
    QFETCH(QString, message);
    const AutopilotDecision decision =
        AutopilotDecision::fromJson(Json{{"reason", reason.toStdString()}});
    QCOMPARE(decision.understood(), understood);
    QCOMPARE(decision.message(), message);
  }

  // Apart from a tool use id or app of the wrong kind, a flawed answer still gives a usable turn:
  // say, action and turns each have a fallback.
  void readsRunTurns_data() {
    QTest::addColumn<Json>("answer");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("say");
    QTest::addColumn<QString>("step");  // kind name, or empty
    QTest::addColumn<QString>("turns");
    QTest::addColumn<QString>("toolUseId");  // "<none>" when none
    QTest::addColumn<QString>("app");
    const QString none = QStringLiteral("<none>");
    const QString working = QStringLiteral("Working on it");
    // A blank say is replaced by the standard text, and a step turn that brings no step becomes
    // stuck.
    QTest::newRow("step with blank say and no step")
        << Json{{"action", "step"}, {"say", "  "}} << "stuck" << working << ""
        << "[]" << none << none;
    // The turns are handed on as they are. Their entries are not checked, so even plain numbers
    // come through.
    QTest::newRow("look keeps the turns")
        << Json{{"action", "look"}, {"app", "Safari"}, {"turns", {1, 2}}} << "look" << working << ""
        << "[1,2]" << none << "Safari";
    // The complete case: say is trimmed, the step is read, and the turns and the tool use id are
    // carried over for the next request.
    QTest::newRow("step") << Json{{"action", "step"},
                                  {"say", " Opening Notes "},
                                  {"step", openApp("Notes")},
                                  {"turns", Json::array({Json{{"role", "assistant"}}})},
                                  {"tool_use_id", "toolu_1"}}
                          << "step"
                          << "Opening Notes"
                          << "OpenAppStep"
                          << "[{\"role\":\"assistant\"}]"
                          << "toolu_1" << none;
    QTest::newRow("step null") << Json{{"action", "step"}, {"step", nullptr}} << "stuck" << working
                               << ""
                               << "[]" << none << none;
    // An app name of blanks makes the step invalid. The turn is then stuck, but what it says is
    // kept.
    QTest::newRow("invalid step") << Json{{"action", "step"}, {"say", "Hm"}, {"step", openApp(" ")}}
                                  << "stuck"
                                  << "Hm"
                                  << ""
                                  << "[]" << none << none;
    // The step is read only when the action is step; here a valid one is dropped.
    QTest::newRow("done ignores a step")
        << Json{{"action", "done"}, {"say", "All set."}, {"step", openApp("Notes")}} << "done"
        << "All set."
        << ""
        << "[]" << none << none;
    QTest::newRow("unknown action") << Json{{"action", "finish"}} << "stuck" << working << ""
                                    << "[]" << none << none;
    QTest::newRow("nothing at all") << Json::object() << "stuck" << working << ""
                                    << "[]" << none << none;
    // The nested braces give the object {"a":1}, which is no list, so the turns become empty. Null
    // for the id or the app is the same as leaving it out.
    QTest::newRow("turns not a list, say not text, nulls") << Json{{"action", "done"},
                                                                   {"turns", {{"a", 1}}},
                                                                   {"say", 5},
                                                                   {"tool_use_id", nullptr},
                                                                   {"app", nullptr}}
                                                           << "done" << working << ""
                                                           << "[]" << none << none;
  }
  void readsRunTurns() {
    QFETCH(Json, answer);
    QFETCH(QString, action);
    QFETCH(QString, say);
    QFETCH(QString, step);
    QFETCH(QString, turns);
    QFETCH(QString, toolUseId);
    QFETCH(QString, app);
    const RunTurn turn = RunTurn::fromJson(answer);
    QCOMPARE(wireName(turn.action), action);
    QCOMPARE(turn.say, say);
    // An empty text stands for no step, which lets one column cover both cases.
    QCOMPARE(turn.step ? turn.step->kindName() : QString(), step);
    // The rule the rows above lead to: there is a step exactly when the action is step. Code that
    // handles a step turn can count on it.
    QCOMPARE(turn.step.has_value(), turn.action == RunAction::step);
    QCOMPARE(dump(turn.turns), turns);
    // The marker keeps a missing value apart from an empty text, which would look the same
    // otherwise.
    QCOMPARE(turn.toolUseId.value_or(QStringLiteral("<none>")), toolUseId);
    QCOMPARE(turn.app.value_or(QStringLiteral("<none>")), app);
  }

  // Unlike say and turns, the id and the app have no fallback for a value of the wrong kind.
  // Neither does an answer that is not an object.
  void refusesUnreadableTurns_data() {
    QTest::addColumn<Json>("answer");
    QTest::newRow("tool use id a number") << Json{{"action", "done"}, {"tool_use_id", 5}};
    QTest::newRow("app a list") << Json{{"action", "look"}, {"app", Json::array()}};
    QTest::newRow("a list") << Json::array();
    QTest::newRow("text") << Json("done");
  }
  void refusesUnreadableTurns() {
    QFETCH(Json, answer);
    QVERIFY_THROWS_EXCEPTION(FormatException, RunTurn::fromJson(answer));
  }

  // Members left as {} must not appear in the JSON at all, not even as null. The ok flag is
  // written in any case.
  void writesEvidence_data() {
    QTest::addColumn<StepEvidence>("evidence");
    QTest::addColumn<QString>("json");
    QTest::newRow("failed step")
        << StepEvidence{false, QStringLiteral("failed"), QStringLiteral("Finder"), {}, {}}
        << R"({"ok":false,"detail":"failed","frontmost":"Finder"})";
    QTest::newRow("done without Numbers in front")
        << StepEvidence{true, {}, QStringLiteral("Safari"), {}, {}}
        << R"({"ok":true,"frontmost":"Safari"})";
    // Both detail and ok are sent, but frontmost is left out, since nothing is known about the app
    // in front.
    QTest::newRow("look without permission")
        << StepEvidence{false, QStringLiteral("cannot_see"), {}, {}, {}}
        << R"({"ok":false,"detail":"cannot_see"})";
    // The detail is empty and so is missing here; the others follow in the order frontmost,
    // numbers, photo.
    QTest::newRow("everything in order")
        << StepEvidence{true,
                        {},
                        QStringLiteral("Numbers"),
                        Json{{"table", "T"}},
                        QStringLiteral("/9j/")}
        << R"({"ok":true,"frontmost":"Numbers","numbers":{"table":"T"},"photo":"/9j/"})";
  }
  void writesEvidence() {
    QFETCH(StepEvidence, evidence);
    QFETCH(QString, json);
    QCOMPARE(dump(evidence.toJson()), json);
  }

  void writesTheNumbersTable() {
    // The counts describe the whole table, 22 by 4, while the rows hold just the used part, 2 by
    // 3. The second name of the target, "Sheet 1", does not appear in the JSON.
    NumbersSnapshot snapshot;
    snapshot.target = {QStringLiteral("Budget"), QStringLiteral("Sheet 1"),
                       QStringLiteral("Table 1")};
    snapshot.rowCount = 22;
    snapshot.columnCount = 4;
    snapshot.headerRows = 1;
    snapshot.usedRows = 2;
    snapshot.usedColumns = 3;
    // The empty third heading stays as an empty text, so the columns of both rows line up.
    snapshot.rows = {{"Item", "Cost", ""}, {"Tea", "3", "ok"}};
    QCOMPARE(dump(snapshot.toJson()),
             QStringLiteral(R"({"document":"Budget","table":"Table 1","row_count":22,)"
                            R"("column_count":4,"header_rows":1,"used_rows":2,"used_columns":3,)"
                            R"("rows":[["Item","Cost",""],["Tea","3","ok"]]})"));
    NumbersSnapshot empty;
    // A default Json value is null, so the list has to be made an array on purpose for a table
    // without rows to give [].
    QCOMPARE(dump(empty.toJson()["rows"]), QStringLiteral("[]"));
  }

  void writesDiagnostics() {
    // 16008 / 16 is 1000.5, which is rounded up to 1001 ms. The peak is a share of 32768, so 16384
    // gives 0.5, and the version gets a "v" in front.
    const AutopilotDiagnostics full =
        AutopilotDiagnostics::fromRecording(16008, 16384, 120, QStringLiteral("1.4.2"));
    QCOMPARE(dump(full.toJson()),
             QStringLiteral(R"({"audio_ms":1001,"peak":0.5,)"
                            R"("first_audio_ms":120,"app_version":"v1.4.2"})"));
    // The two ends of the range: an empty recording gives 0 ms, and a peak of 32768 gives exactly
    // 1.0. The two missing values are left out of the JSON, not written as null.
    const AutopilotDiagnostics bare =
        AutopilotDiagnostics::fromRecording(0, 32768, std::nullopt, std::nullopt);
    QCOMPARE(dump(bare.toJson()), QStringLiteral(R"({"audio_ms":0,"peak":1.0})"));
  }
};

QTEST_GUILESS_MAIN(AutopilotAnswersTest)
#include "autopilot_answers_test.moc"
