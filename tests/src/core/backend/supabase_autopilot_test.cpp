// The Autopilot calls against the backend peer's "autopilot" function: the bodies they send,
// how they read the answers, and what becomes of the function's failures.

#include "core/backend/supabase_backend.h"

#include <async/wait.h>
#include <peers/backend/backend_peer.h>

#include <QtTest/QTest>

#include <functional>
#include <memory>

using namespace tavisor;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

const QString kPath = QStringLiteral("/functions/v1/autopilot");

using Call = std::function<QCoro::Task<QString>(SupabaseBackend&)>;
using Setup = std::function<void(BackendPeer&)>;

QString dump(const Json& json) {
  return QString::fromStdString(json.dump());
}

AutopilotRequest fullRequest() {
  AutopilotRequest request;
  request.command = QStringLiteral("put 12 in B7");
  request.candidates = {QStringLiteral("Numbers"), QStringLiteral("Safari")};
  request.capabilities = {QStringLiteral("open_app"), QStringLiteral("numbers_set_cells")};
  request.frontmostId = QStringLiteral("com.apple.iWork.Numbers");
  request.frontmostName = QStringLiteral("Numbers");
  request.numbers = Json{{"document", "Budget"}, {"table", "Table 1"}};
  request.selection = QStringLiteral("old text");
  return request;
}

AutopilotRequest bareRequest() {
  AutopilotRequest request;
  request.command = QStringLiteral("open notes");
  request.candidates = {QStringLiteral("Notes")};
  request.capabilities = {QStringLiteral("open_app")};
  return request;
}

AutopilotDiagnostics diagnostics() {
  return AutopilotDiagnostics{1500, 0.25, 80, QStringLiteral("1.2.0")};
}

QString summary(const AutopilotDecision& decision) {
  if (decision.plan()) {
    QStringList kinds;
    for (const AutopilotStep& step : *decision.plan())
      kinds << step.kindName();
    return QStringLiteral("plan ") + kinds.join(QLatin1Char(','));
  }
  if (decision.app())
    return QStringLiteral("app ") + *decision.app();
  return QStringLiteral("reason ") + *decision.reason();
}

QString summary(const RunTurn& turn) {
  return wireName(turn.action) + QLatin1Char(' ') + turn.say +
         (turn.step ? QLatin1Char(' ') + turn.step->kindName() : QString());
}

QString describe(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const AutopilotException& e) {
    return e.toString();
  } catch (const FunctionException& e) {
    return e.typeName() + QLatin1Char(' ') + QString::number(e.status());
  } catch (...) {
    return typeNameOf(error);
  }
}

Call decide(AutopilotRequest request = bareRequest()) {
  return [request](SupabaseBackend& backend) -> QCoro::Task<QString> {
    co_return summary(co_await backend.autopilot(request, diagnostics(), false, false));
  };
}

Call turn() {
  return [](SupabaseBackend& backend) -> QCoro::Task<QString> {
    co_return summary(co_await backend.autopilotRun(bareRequest(), diagnostics(), {}));
  };
}

Call report() {
  return [](SupabaseBackend& backend) -> QCoro::Task<QString> {
    co_await backend.reportAutopilot(QStringLiteral("plan_failed"), std::nullopt, diagnostics());
    co_return QStringLiteral("sent");
  };
}

Setup reply(int status, const char* body) {
  return [status, body](BackendPeer& peer) {
    peer.setFunctionReply(QStringLiteral("autopilot"), status, QByteArray(body));
  };
}

Setup fault(BackendFault fault) {
  return [fault](BackendPeer& peer) { peer.setFault(kPath, fault); };
}

}  // namespace

Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Setup)

class SupabaseAutopilotTest : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    QVERIFY(peer_->listen());
    SupabaseOptions options;
    options.requestTimeout = 400ms;  // the Autopilot calls must not inherit it
    client_ = std::make_unique<SupabaseClient>(peer_->url(), peer_->publishableKey(), options);
    const QString email = QStringLiteral("ada@example.com");
    tavisor::waitFor(client_->auth().signInWithOtp(email), 5000ms);
    tavisor::waitFor(client_->auth().verifyOtp(email, peer_->lastCodeFor(email)), 5000ms);
    QVERIFY(client_->auth().currentSession());
    backend_ = std::make_unique<SupabaseBackend>(client_.get());
    peer_->clearJournal();
  }

  void cleanup() {
    backend_.reset();
    client_.reset();
    peer_.reset();
  }

  void decisionSendsItsBodyInOrder() {
    peer_->setFunctionReply(QStringLiteral("autopilot"), 200,
                            Json{{"action", "plan"},
                                 {"steps",
                                  {Json{{"action", "numbers_set_cells"},
                                        {"cells", {{{"cell", "B7"}, {"value", "12"}}}}}}}});
    const AutopilotDecision decision =
        tavisor::waitFor(backend_->autopilot(fullRequest(), diagnostics(), true, false), 5000ms);
    QCOMPARE(summary(decision), QStringLiteral("plan NumbersSetCellsStep"));
    const QList<PeerRequest> sent = peer_->journalFor(kPath);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(sent[0].method, QByteArray("POST"));
    QCOMPARE(dump(sent[0].json()),
             QStringLiteral(R"({"command":"put 12 in B7","candidates":["Numbers","Safari"],)"
                            R"("capabilities":["open_app","numbers_set_cells"],)"
                            R"("frontmost":"com.apple.iWork.Numbers","frontmost_name":"Numbers",)"
                            R"("numbers":{"document":"Budget","table":"Table 1"},)"
                            R"("diagnostics":{"audio_ms":1500,"peak":0.25,"first_audio_ms":80,)"
                            R"("app_version":"v1.2.0"},"selection":"old text",)"
                            R"("steps_beta":true,"multi_step":false})"));
  }

  void decisionLeavesOutWhatIsNotKnown() {
    const AutopilotDecision decision = tavisor::waitFor(
        backend_->autopilot(bareRequest(), AutopilotDiagnostics{0, 0, {}, {}}, false, true),
        5000ms);
    QCOMPARE(summary(decision), QStringLiteral("app Notes"));  // the peer's own answer
    QCOMPARE(
        dump(peer_->journalFor(kPath).value(0).json()),
        QStringLiteral(R"({"command":"open notes","candidates":["Notes"],)"
                       R"("capabilities":["open_app"],"diagnostics":{"audio_ms":0,"peak":0.0},)"
                       R"("steps_beta":false,"multi_step":true})"));
  }

  void runTurnsCarryTheirState() {
    // The first turn: diagnostics, empty turns; the peer's answer is a step.
    const RunTurn first = tavisor::waitFor(
        backend_->autopilotRun(bareRequest(), diagnostics(), AutopilotRunState{}), 5000ms);
    QCOMPARE(summary(first), QStringLiteral("step Opening Notes OpenAppStep"));
    QVERIFY(first.toolUseId);
    QCOMPARE(dump(peer_->journalFor(kPath).value(0).json()),
             QStringLiteral(R"({"command":"open notes","candidates":["Notes"],)"
                            R"("capabilities":["open_app"],)"
                            R"("diagnostics":{"audio_ms":1500,"peak":0.25,"first_audio_ms":80,)"
                            R"("app_version":"v1.2.0"},"steps_beta":true,"multi_step":true,)"
                            R"("run":{"turns":[]}})"));

    // The next turn sends back what the first handed over, with the outcome.
    peer_->clearJournal();
    AutopilotRunState state{first.turns, first.toolUseId,
                            StepEvidence{true, {}, QStringLiteral("Notes"), {}, {}}};
    const RunTurn second = tavisor::waitFor(
        backend_->autopilotRun(fullRequest(), std::nullopt, std::move(state)), 5000ms);
    QCOMPARE(summary(second), QStringLiteral("done Done."));
    const Json body = peer_->journalFor(kPath).value(0).json();
    QCOMPARE(dump(body["run"]),
             QStringLiteral(R"({"turns":)") + dump(first.turns) +
                 QStringLiteral(R"(,"tool_use_id":")") + *first.toolUseId +
                 QStringLiteral(R"(","result":{"ok":true,"frontmost":"Notes"}})"));
    QStringList keys;
    for (const auto& item : body.items())
      keys << QString::fromStdString(item.key());
    QCOMPARE(keys,
             (QStringList{"command", "candidates", "capabilities", "frontmost", "frontmost_name",
                          "numbers", "selection", "steps_beta", "multi_step", "run"}));
  }

  void reportsSendTheirStage_data() {
    QTest::addColumn<QString>("detail");
    QTest::addColumn<QString>("body");
    QTest::newRow("with a detail")
        << "network"
        << R"({"report":{"stage":"request_failed","detail":"network","diagnostics":{"audio_ms":1500,"peak":0.25,"first_audio_ms":80,"app_version":"v1.2.0"}}})";
    QTest::newRow("without")
        << QString()
        << R"({"report":{"stage":"request_failed","diagnostics":{"audio_ms":1500,"peak":0.25,"first_audio_ms":80,"app_version":"v1.2.0"}}})";
  }
  void reportsSendTheirStage() {
    QFETCH(QString, detail);
    QFETCH(QString, body);
    tavisor::waitFor(
        backend_->reportAutopilot(QStringLiteral("request_failed"),
                                  detail.isNull() ? std::nullopt : std::optional<QString>(detail),
                                  diagnostics()),
        5000ms);
    QCOMPARE(dump(peer_->journalFor(kPath).value(0).json()), body);
  }

  void failures_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("failure");
    const QString signIn = QStringLiteral("AutopilotException(Sign in to use Autopilot.)");
    const QString unavailable =
        QStringLiteral("AutopilotException(Autopilot is unavailable right now.)");

    QTest::newRow("decision 401") << fault(BackendFault::unauthorized) << decide() << signIn;
    QTest::newRow("decision 429") << fault(BackendFault::rateLimited) << decide() << unavailable;
    QTest::newRow("decision 500") << fault(BackendFault::serverError) << decide() << unavailable;
    QTest::newRow("decision 504") << reply(504, R"({"error":"timeout"})") << decide()
                                  << QStringLiteral(
                                         "AutopilotException(Autopilot took too long. Try again.)");
    QTest::newRow("decision not JSON")
        << fault(BackendFault::malformedJson) << decide() << QStringLiteral("FormatException");
    QTest::newRow("decision a list")
        << reply(200, "[1,2]") << decide() << QStringLiteral("FormatException");
    QTest::newRow("decision an empty body")
        << reply(200, "") << decide() << QStringLiteral("FormatException");
    QTest::newRow("decision a page") << Setup([](BackendPeer& peer) {
      peer.setFunctionHandler(QStringLiteral("autopilot"), [](const PeerRequest&, const QString&) {
        PeerReply page;
        page.contentType = "text/html";
        page.body = "<html>ok</html>";
        return page;
      });
    }) << decide() << QStringLiteral("FormatException");
    QTest::newRow("decision reason not text")
        << reply(200, R"({"reason":7})") << decide() << QStringLiteral("FormatException");
    QTest::newRow("decision connection reset")
        << fault(BackendFault::reset) << decide() << QStringLiteral("SocketException");

    QTest::newRow("turn 401") << fault(BackendFault::unauthorized) << turn() << signIn;
    QTest::newRow("turn 429") << fault(BackendFault::rateLimited) << turn() << unavailable;
    QTest::newRow("turn 500") << fault(BackendFault::serverError) << turn() << unavailable;
    QTest::newRow("turn 504")
        << reply(504, "{}") << turn()
        << QStringLiteral("AutopilotException(Autopilot took too long to think. Try again.)");
    QTest::newRow("turn not JSON")
        << fault(BackendFault::malformedJson) << turn() << QStringLiteral("FormatException");
    QTest::newRow("turn text") << reply(200, R"("done")") << turn()
                               << QStringLiteral("FormatException");
    QTest::newRow("turn tool use id not text")
        << reply(200, R"({"action":"done","tool_use_id":{}})") << turn()
        << QStringLiteral("FormatException");
    QTest::newRow("turn connection reset")
        << fault(BackendFault::reset) << turn() << QStringLiteral("SocketException");

    QTest::newRow("report 500") << fault(BackendFault::serverError) << report()
                                << QStringLiteral("FunctionException 500");
    QTest::newRow("report 401") << fault(BackendFault::unauthorized) << report()
                                << QStringLiteral("FunctionException 401");
    QTest::newRow("report connection reset")
        << fault(BackendFault::reset) << report() << QStringLiteral("SocketException");
  }
  void failures() {
    QFETCH(Setup, setup);
    QFETCH(Call, call);
    QFETCH(QString, failure);
    setup(*peer_);
    QString outcome;
    try {
      outcome = QStringLiteral("value ") + tavisor::waitFor(call(*backend_), 5000ms);
    } catch (...) {
      outcome = describe(std::current_exception());
    }
    QCOMPARE(outcome, failure);
  }

  void signedOutIsASignInMessage() {
    tavisor::waitFor(client_->auth().signOut(), 5000ms);
    QVERIFY_THROWS_EXCEPTION(AutopilotException, tavisor::waitFor(decide()(*backend_), 5000ms));
    try {
      tavisor::waitFor(turn()(*backend_), 5000ms);
      QFAIL("no failure");
    } catch (const AutopilotException& e) {
      QCOMPARE(e.message(), QStringLiteral("Sign in to use Autopilot."));
    }
  }

  void waitsLongerThanTheClientsLimit() {
    // Slower than the client's 400 ms limit: only the caller bounds these calls.
    peer_->setFunctionReply(QStringLiteral("autopilot"), 200, Json{{"reason", "unsupported"}},
                            900ms);
    QCOMPARE(summary(tavisor::waitFor(
                 backend_->autopilot(bareRequest(), diagnostics(), false, false), 5000ms)),
             QStringLiteral("reason unsupported"));
    peer_->setFunctionReply(QStringLiteral("autopilot"), 200,
                            Json{{"action", "done"}, {"say", "ok"}}, 900ms);
    QCOMPARE(
        summary(tavisor::waitFor(backend_->autopilotRun(bareRequest(), std::nullopt, {}), 5000ms)),
        QStringLiteral("done ok"));
  }

  void standInPlansSimpleCommands_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("decision");
    QTest::newRow("open a candidate") << "Open notes"
                                      << "app Notes";
    QTest::newRow("open something else") << "open Photos"
                                         << "reason no_matching_app";
    QTest::newRow("calculate") << "what is 12 times 3?"
                               << "plan CalculateStep";
    QTest::newRow("search") << "search for cats"
                            << "plan WebSearchStep";
    QTest::newRow("banking") << "pay my bank bill"
                             << "reason sensitive";
    QTest::newRow("chatter") << "hello there"
                             << "reason not_a_command";
  }
  void standInPlansSimpleCommands() {
    QFETCH(QString, command);
    QFETCH(QString, decision);
    AutopilotRequest request = bareRequest();
    request.command = command;
    request.capabilities = {QStringLiteral("open_app"), QStringLiteral("calculate"),
                            QStringLiteral("web_search")};
    QCOMPARE(summary(tavisor::waitFor(backend_->autopilot(request, diagnostics(), false, false),
                                      5000ms)),
             decision);
  }

 private:
  std::unique_ptr<BackendPeer> peer_;
  std::unique_ptr<SupabaseClient> client_;
  std::unique_ptr<SupabaseBackend> backend_;
};

QTEST_MAIN(SupabaseAutopilotTest)
#include "supabase_autopilot_test.moc"
