// The backend client against the backend peer: what each call sends, how it reads the
// answer, and how it reports the failures of its callers.

#include "core/backend/supabase_backend.h"
#include "core/backend/backend_provider.h"
#include "support/log_capture.h"

#include <async/wait.h>
#include <peers/backend/backend_peer.h>

#include <QUrlQuery>
#include <QtTest/QTest>

#include <functional>
#include <memory>

using namespace tavisor;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// A fixed id in UUID form, so that the tests that change or duplicate one term can insert its row
// and then name it in the call and in the expected query text.
const QString kTermId = QStringLiteral("11111111-1111-4111-8111-111111111111");
// The instant that the fixed clock returns. Its milliseconds matter: deleting a term must send
// exactly 2024-03-05T10:00:00.123Z, and a keyword time given to the microsecond must read back as
// this same value.
const QDateTime kNow =
    QDateTime::fromString(QStringLiteral("2024-03-05T10:00:00.123Z"), Qt::ISODateWithMs);

// Builds an environment whose answers never change, so that request bodies can be compared as
// exact text. Passing std::nullopt stands for an app that can't tell its version, and the bug
// report must then leave the app_version key out.
BackendEnvironment fixedEnvironment(std::optional<QString> appVersion) {
  BackendEnvironment environment;
  environment.appVersion = [appVersion] { return appVersion; };
  environment.osVersion = [] { return QStringLiteral("14.2.1"); };
  environment.clock = [] { return kNow; };
  return environment;
}

// The peer, a signed-in client and backends over it.
struct Harness {
  // Both raw pointers are borrowed from the test class, while the two backends are owned here. The
  // backends were built on the client's raw pointer, so a Harness has to be emptied before that
  // client is destroyed.
  BackendPeer* peer = nullptr;
  SupabaseClient* client = nullptr;
  QString me;
  std::unique_ptr<SupabaseBackend> backend;
  std::unique_ptr<SupabaseBackend> withoutVersion;
};

using Call = std::function<QCoro::Task<QString>(Harness*)>;
using Setup = std::function<void(Harness*)>;

// Holds either the value or the exception of a finished task. After a failure the value stays a
// null string, so the error is what tells the two apart.
struct Result {
  QString value;
  std::exception_ptr error;
};

// Drives a coroutine to its end from ordinary test code, waiting at most five seconds. Exceptions
// are kept rather than passed on, so that calls() can demand success and failures() can inspect
// what was thrown with the same helper.
Result run(QCoro::Task<QString> task) {
  Result result;
  try {
    result.value = tavisor::waitFor(std::move(task), 5000ms);
  } catch (...) {
    result.error = std::current_exception();
  }
  return result;
}

// Turns an exception into the text that the failure tables list. Handlers are tried in order, so
// the three types with details of their own come before the general Exception: a refused function
// call reads "FunctionException 500" and not its message. Whatever matches no handler is still
// named by its type.
QString describe(const std::exception_ptr& error) {
  if (!error)
    return QStringLiteral("no failure");
  try {
    std::rethrow_exception(error);
  } catch (const AsrException& e) {
    return e.toString();
  } catch (const PostgrestException& e) {
    return e.typeName() + QLatin1Char(' ') + e.code();
  } catch (const FunctionException& e) {
    return e.typeName() + QLatin1Char(' ') + QString::number(e.status());
  } catch (const Exception& e) {
    return e.typeName() + QLatin1Char(' ') + e.message();
  } catch (...) {
    return typeNameOf(error);
  }
}

// Joins the request's query items as key=value with &, in the order in which the request gives
// them. Since the result is compared as one string, a changed order of parameters fails a test
// just as a changed value does.
QString decodedQuery(const PeerRequest& request) {
  QStringList items;
  for (const auto& [key, value] : request.queryItems())
    items << key + QLatin1Char('=') + value;
  return items.join(QLatin1Char('&'));
}

// Writes compact JSON without spaces. Json is the ordered variant, which keeps keys in the order
// of insertion, so the text can be compared directly.
QString dump(const Json& json) {
  return QString::fromStdString(json.dump());
}

// Gives a null string for anything but JSON text. A column that is null therefore turns into a
// failed comparison instead of an exception from the JSON library.
QString text(const Json& json) {
  return json.is_string() ? QString::fromStdString(json.get<std::string>()) : QString();
}

// Builds a row as the table stores it, with the owner and the time of change. With deleted set,
// the row also carries a deleted_at time, which is what marks a term as removed while its row
// stays.
Json vocabularyRow(const QString& me, const QString& id, const char* term, bool neverTranslate,
                   const char* updatedAt, bool deleted = false) {
  Json row = Json::object();
  row["id"] = id.toStdString();
  row["user_id"] = me.toStdString();
  row["term"] = term;
  row["never_translate"] = neverTranslate;
  row["updated_at"] = updatedAt;
  if (deleted)
    row["deleted_at"] = "2024-02-01T00:00:00Z";
  return row;
}

// Takes the owner as well, because the peer's rows are looked up and filtered by user_id.
Json profileRow(const QString& me, const char* category, int words) {
  Json row = Json::object();
  row["user_id"] = me.toStdString();
  row["category"] = category;
  row["words"] = words;
  return row;
}

// Puts the terms on one line in the order received, so that one comparison covers order, text and
// flag: "Rust:never|Qt" means Rust came first and is never translated.
QString termsText(const QList<VocabularyTerm>& terms) {
  QStringList out;
  for (const VocabularyTerm& t : terms)
    out << t.term() + (t.neverTranslate() ? QStringLiteral(":never") : QString());
  return out.join(QLatin1Char('|'));
}

}  // namespace

// Lets QtTest store these function types in a QVariant, which is how addColumn, newRow and QFETCH
// carry the setup and the call from a table row to the test.
Q_DECLARE_METATYPE(Call)
Q_DECLARE_METATYPE(Setup)

class SupabaseBackendTest : public QObject {
  Q_OBJECT

 private slots:
  // QtTest runs this before each test function and again for each row of its table, so no row sees
  // the data, faults or requests that another one left in the peer.
  void init() {
    peer_ = std::make_unique<BackendPeer>();
    // The peer has to listen before the client is built, since the client takes the peer's address
    // in its constructor.
    QVERIFY(peer_->listen());
    SupabaseOptions options;
    // Shorter than the five seconds that the tests wait, so that an unanswered request can end as
    // the client's own timeout before the wait itself gives up.
    options.requestTimeout = 1500ms;
    client_ = std::make_unique<SupabaseClient>(peer_->url(), peer_->publishableKey(), options);
    const QString email = QStringLiteral("ada@example.com");
    // Signing in takes two steps in this order: the first request makes the peer issue a code, and
    // the second sends back the code that the peer recorded for that address.
    tavisor::waitFor(client_->auth().signInWithOtp(email), 5000ms);
    tavisor::waitFor(client_->auth().verifyOtp(email, peer_->lastCodeFor(email)), 5000ms);
    QVERIFY(client_->auth().currentSession());
    h_.peer = peer_.get();
    h_.client = client_.get();
    h_.me = client_->auth().currentSession()->user.id;
    // The client and the peer must agree on the user's id, because the tables insert rows under
    // this id and replace {me} with it in the expected requests.
    QCOMPARE(h_.me, peer_->userIdFor(email));
    h_.backend = std::make_unique<SupabaseBackend>(client_.get(), fixedEnvironment("2.3.1"));
    h_.withoutVersion =
        std::make_unique<SupabaseBackend>(client_.get(), fixedEnvironment(std::nullopt));
    // Signing in has left requests of its own in the journal. They are dropped last, so that the
    // journal's first entry is the request of the call being tested, and an empty journal means
    // that the call sent nothing.
    peer_->clearJournal();
  }

  // Tears down in the reverse order of use: the backends hold a pointer to the client, and the
  // client talks to the peer. Assigning an empty Harness destroys both backends while their client
  // still exists.
  void cleanup() {
    h_ = Harness();
    client_.reset();
    peer_.reset();
  }

  // Each row prepares the peer, makes one call and lists the request expected for it, along with a
  // text made from the outcome. The calls are lambdas without captures that get the Harness as a
  // parameter: a coroutine keeps copies of its parameters in its frame, but captures would live in
  // the lambda object and could be gone when it resumes.
  void calls_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QByteArray>("method");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("query");  // decoded; {me} is the user's id
    QTest::addColumn<QString>("body");   // exact JSON text; empty for none
    QTest::addColumn<QStringList>("headers");
    QTest::addColumn<QString>("result");

    const Setup nothing = [](Harness*) {};
    // Two recordings late on 4 March in UTC, placed so that the day they belong to depends on the
    // offset. At +5:30 they fall at 01:30 and 02:30 on 5 March; at -8 they fall at 12:00 and 13:00
    // on 4 March.
    const Setup usage = [](Harness* h) {
      h->peer->addUsage(h->me, QDateTime::fromString("2024-03-04T20:00:00Z", Qt::ISODate), 12.5,
                        30);
      h->peer->addUsage(h->me, QDateTime::fromString("2024-03-04T21:00:00Z", Qt::ISODate), 2.0, 4);
    };
    // The offset travels in whole minutes, 5 * 60 + 30 = 330. Both recordings land on the same
    // local day and come back as one entry with their sums: 12.5 + 2.0 = 14.5 seconds and 30 + 4 =
    // 34 words.
    QTest::newRow("activity east of UTC") << usage << Call([](Harness* h) -> QCoro::Task<QString> {
      const auto days = co_await h->backend->fetchActivity(5h + 30min);
      QStringList out;
      for (const DayActivity& d : days)
        out << d.day.toString(Qt::ISODate) +
                   QStringLiteral(" %1 %2").arg(d.audioSeconds).arg(d.wordCount);
      co_return out.join('|');
    }) << QByteArray("POST") << "/rest/v1/rpc/activity_by_day"
                                          << ""
                                          << "{\"p_utc_offset_minutes\":330}" << QStringList()
                                          << "2024-03-05 14.5 34";
    // An offset west of UTC keeps its sign, -8 * 60 = -480. The same recordings then count for 4
    // March, the day before the one they get in the row above.
    QTest::newRow("activity west of UTC") << usage << Call([](Harness* h) -> QCoro::Task<QString> {
      const auto days = co_await h->backend->fetchActivity(-8h);
      co_return days.size() == 1 ? days[0].day.toString(Qt::ISODate) : QString();
    }) << QByteArray("POST") << "/rest/v1/rpc/activity_by_day"
                                          << ""
                                          << "{\"p_utc_offset_minutes\":-480}" << QStringList()
                                          << "2024-03-04";

    // The three rows cover both the filter and the order. "Gone" has the latest change but also a
    // deleted_at, so deleted_at=is.null drops it; of the other two, Rust changed in February and
    // Qt in January, which puts Rust first.
    QTest::newRow("vocabulary")
        << Setup([](Harness* h) {
             h->peer->insertRow("vocabulary",
                                vocabularyRow(h->me, "aaaaaaaa-1111-4111-8111-111111111111", "Qt",
                                              false, "2024-01-01T00:00:00Z"));
             h->peer->insertRow("vocabulary",
                                vocabularyRow(h->me, "bbbbbbbb-1111-4111-8111-111111111111", "Rust",
                                              true, "2024-02-01T00:00:00Z"));
             h->peer->insertRow("vocabulary",
                                vocabularyRow(h->me, "cccccccc-1111-4111-8111-111111111111", "Gone",
                                              false, "2024-03-01T00:00:00Z", true));
           })
        << Call([](Harness* h) -> QCoro::Task<QString> {
             co_return termsText(co_await h->backend->fetchVocabulary());
           })
        << QByteArray("GET") << "/rest/v1/vocabulary"
        << "select=id,term,never_translate&deleted_at=is.null&order=updated_at.desc.nullslast"
        << "" << QStringList() << "Rust:never|Qt";
    // The Accept header asks for a single object instead of a list. Besides the returned term, the
    // row in the peer's table is checked: " stored" requires exactly one row whose id equals the
    // id that the caller received.
    QTest::newRow("add term")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             const VocabularyTerm term = co_await h->backend->addTerm("Kubernetes", true);
             const Json rows = h->peer->rowsOf("vocabulary", h->me);
             co_return term.term() + (term.neverTranslate() ? ":never" : "") +
                 (rows.size() == 1 && text(rows[0]["id"]) == term.id() ? " stored" : " lost");
           })
        << QByteArray("POST") << "/rest/v1/vocabulary"
        << "select=id,term,never_translate"
        << "{\"user_id\":\"{me}\",\"term\":\"Kubernetes\",\"never_translate\":true}"
        << QStringList{"Accept: application/vnd.pgrst.object+json"} << "Kubernetes:never stored";
    const Setup oneTerm = [](Harness* h) {
      h->peer->insertRow("vocabulary",
                         vocabularyRow(h->me, kTermId, "Qt", false, "2024-01-01T00:00:00Z"));
    };
    // The result is read from the peer's table and not from the answer, which shows that the
    // filter by id reached the intended row.
    QTest::newRow("never translate") << oneTerm << Call([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->setNeverTranslate(kTermId, true);
      co_return dump(h->peer->rowsOf("vocabulary", h->me)[0]["never_translate"]);
    }) << QByteArray("PATCH") << "/rest/v1/vocabulary"
                                     << "id=eq." + kTermId << "{\"never_translate\":true}"
                                     << QStringList() << "true";
    // Deleting is a PATCH that stamps deleted_at with the environment's clock, so the row count
    // must still be 1 afterwards. Because the clock is fixed, the stamp can be compared exactly,
    // in the request body as well as in the table.
    QTest::newRow("delete term keeps the row")
        << oneTerm << Call([](Harness* h) -> QCoro::Task<QString> {
             co_await h->backend->deleteTerm(kTermId);
             const Json rows = h->peer->rowsOf("vocabulary", h->me);
             const auto at = QDateTime::fromString(text(rows[0]["deleted_at"]), Qt::ISODateWithMs);
             co_return QString::number(rows.size()) +
                 (at == kNow ? " deleted now" : " not deleted");
           })
        << QByteArray("PATCH") << "/rest/v1/vocabulary"
        << "id=eq." + kTermId << "{\"deleted_at\":\"2024-03-05T10:00:00.123Z\"}" << QStringList()
        << "1 deleted now";

    // The signed-in user already has a settings row, as the update below relies on. It is removed
    // first so that the inserted row is the only one, since the request asks for a single object
    // and two matching rows would not fit that.
    QTest::newRow("account settings")
        << Setup([](Harness* h) {
             h->peer->removeRows("user_settings", h->me);
             Json row = Json::parse(
                 "{\"languages\":[\"ja\",\"en\"],\"default_target_language\":\"en\","
                 "\"formality\":{\"ja\":\"polite\"},\"cleanup_style\":\"polished\","
                 "\"llm_quality\":\"high\",\"app_tones\":{\"email\":\"casual\"}}");
             row["user_id"] = h->me.toStdString();
             h->peer->insertRow("user_settings", row);
           })
        << Call([](Harness* h) -> QCoro::Task<QString> {
             co_return (co_await h->backend->fetchAccountSettings()).encode();
           })
        << QByteArray("GET") << "/rest/v1/user_settings"
        << "select=languages,default_target_language,formality,cleanup_style,llm_quality,"
           "app_tones&user_id=eq.{me}"
        << "" << QStringList{"Accept: application/vnd.pgrst.object+json"}
        << "{\"languages\":[\"ja\",\"en\"],\"default_target_language\":\"en\","
           "\"formality\":{\"ja\":\"polite\"},\"cleanup_style\":\"polished\","
           "\"llm_quality\":\"high\",\"app_tones\":{\"email\":\"casual\"}}";
    // The caller's JSON is sent as it is, with only the given keys. Adding select=user_id to the
    // PATCH makes the answer list the rows that were changed, which gives the backend a way to
    // notice that an update reached none.
    QTest::newRow("update account settings")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             co_await h->backend->updateAccountSettings(
                 Json::parse("{\"cleanup_style\":\"polished\",\"languages\":[\"de\"]}"));
             const Json row = h->peer->rowsOf("user_settings", h->me)[0];
             co_return text(row["cleanup_style"]) + ' ' + dump(row["languages"]);
           })
        << QByteArray("PATCH") << "/rest/v1/user_settings"
        << "select=user_id&user_id=eq.{me}"
        << "{\"cleanup_style\":\"polished\",\"languages\":[\"de\"]}" << QStringList()
        << "polished [\"de\"]";

    QTest::newRow("style profiles") << Setup([](Harness* h) {
      h->peer->insertRow("style_profiles", profileRow(h->me, "email", 3));
      h->peer->insertRow("style_profiles", profileRow(h->me, "code", 12));
    }) << Call([](Harness* h) -> QCoro::Task<QString> {
      const auto profiles = co_await h->backend->fetchStyleProfiles();
      QStringList out;
      for (const StyleProfile& p : profiles)
        out << wireName(p.category()) + ':' + QString::number(p.words());
      co_return out.join('|');
    }) << QByteArray("GET") << "/rest/v1/style_profiles"
                                    << "select=*&user_id=eq.{me}"
                                    << "" << QStringList() << "email:3|code:12";
    // The delete is limited by the user_id filter, and success is judged by the number of profile
    // rows that the peer still holds for this user.
    QTest::newRow("reset learned style") << Setup([](Harness* h) {
      h->peer->insertRow("style_profiles", profileRow(h->me, "email", 3));
    }) << Call([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->resetLearnedStyle();
      co_return QString::number(h->peer->rowsOf("style_profiles", h->me).size());
    }) << QByteArray("DELETE") << "/rest/v1/style_profiles"
                                         << "user_id=eq.{me}"
                                         << "" << QStringList() << "0";

    // One utterance with words, language and category, and a later one without them. The peer
    // numbers them 1 and 2 in the order of insertion, and the rows below rely on these ids.
    const Setup keywords = [](Harness* h) {
      h->peer->addKeywordUtterance(h->me,
                                   QDateTime::fromString("2024-03-01T08:00:00Z", Qt::ISODate),
                                   QStringList{"invoice", "March"}, "en", "email");
      h->peer->addKeywordUtterance(
          h->me, QDateTime::fromString("2024-03-02T09:30:00Z", Qt::ISODate), std::nullopt);
    };
    // The history comes newest first, so id 2 leads. Its missing words read as an empty list, and
    // its missing language and category as unset values, shown as "-". The time must be given in
    // local time, but it is printed in UTC so that the result doesn't depend on the time zone of
    // the machine.
    QTest::newRow("keyword history")
        << keywords << Call([](Harness* h) -> QCoro::Task<QString> {
             QStringList out;
             for (const KeywordEntry& e : co_await h->backend->fetchKeywordHistory()) {
               out << QStringLiteral("%1 %2 [%3] %4 %5")
                          .arg(e.id)
                          .arg(e.saidAt.timeSpec() == Qt::LocalTime
                                   ? e.saidAt.toUTC().toString(Qt::ISODate)
                                   : "not local")
                          .arg(e.words.join(','))
                          .arg(e.language.value_or("-"), e.appCategory.value_or("-"));
             }
             co_return out.join('|');
           })
        << QByteArray("POST") << "/rest/v1/rpc/my_keyword_history"
        << ""
        << "{}" << QStringList()
        << "2 2024-03-02T09:30:00Z [] - -|1 2024-03-01T08:00:00Z [invoice,March] en email";
    // The answer tells whether something was removed. The first call finds utterance 1 and returns
    // true; the second finds nothing and returns false without failing.
    QTest::newRow("forget one keyword") << keywords << Call([](Harness* h) -> QCoro::Task<QString> {
      const bool forgot = co_await h->backend->forgetKeywords(1);
      const bool again = co_await h->backend->forgetKeywords(1);
      co_return QStringLiteral("%1 %2").arg(forgot ? "true" : "false", again ? "true" : "false");
    }) << QByteArray("POST") << "/rest/v1/rpc/forget_keyword_utterance"
                                        << ""
                                        << "{\"p_id\":1}" << QStringList() << "true false";
    QTest::newRow("forget all keywords")
        << keywords << Call([](Harness* h) -> QCoro::Task<QString> {
             co_return QString::number(co_await h->backend->forgetAllKeywords());
           })
        << QByteArray("POST") << "/rest/v1/rpc/forget_all_keyword_utterances"
        << ""
        << "{}" << QStringList() << "2";

    // The image is sent as base64: the bytes 00 01 02 ff become "AAEC/w==". The length 4 has to be
    // given, because the data starts with a zero byte and QByteArray would otherwise take it for
    // the end of the text and hold nothing.
    QTest::newRow("bug report with image")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             co_await h->backend->reportBug("Crash", "It broke", QByteArray("\x00\x01\x02\xff", 4));
             co_return QStringLiteral("sent");
           })
        << QByteArray("POST") << "/functions/v1/bug-report"
        << ""
        << "{\"subject\":\"Crash\",\"body\":\"It broke\",\"image\":\"AAEC/w==\","
           "\"app_version\":\"2.3.1\",\"platform\":\"macos\",\"os_version\":\"14.2.1\"}"
        << QStringList{"Content-Type: application/json"} << "sent";
    // Values that aren't there leave their keys out of the body altogether, rather than being sent
    // as null.
    QTest::newRow("bug report without image or version")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             co_await h->withoutVersion->reportBug("Crash", "It broke", std::nullopt);
             co_return QStringLiteral("sent");
           })
        << QByteArray("POST") << "/functions/v1/bug-report"
        << ""
        << "{\"subject\":\"Crash\",\"body\":\"It broke\",\"platform\":\"macos\","
           "\"os_version\":\"14.2.1\"}"
        << QStringList() << "sent";
    // Warming up calls the same function that cleans up transcripts, but with GET and without a
    // body, so there is no transcript in the request.
    QTest::newRow("warm-up") << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->warmUp();
      co_return QStringLiteral("done");
    }) << QByteArray("GET") << "/functions/v1/process"
                             << ""
                             << "" << QStringList() << "done";
    // The address without its query is compared exactly. Of the query, the model must match while
    // the token only has to be present, since its value comes from the peer and isn't known to the
    // table.
    QTest::newRow("dictation grant") << Setup([](Harness* h) {
      h->peer->setSpeechSocketUrl(QUrl("ws://127.0.0.1:4321/v1/speech"));
    }) << Call([](Harness* h) -> QCoro::Task<QString> {
      const DictationGrant grant = co_await h->backend->fetchDictationGrant();
      const QUrlQuery query(grant.url);
      co_return grant.url.adjusted(QUrl::RemoveQuery).toString() +
          (query.queryItemValue("model_id") == "scribe_v2_realtime" && query.hasQueryItem("token")
               ? " with model and token"
               : " without model or token");
    }) << QByteArray("POST") << "/functions/v1/token"
                                     << ""
                                     << "" << QStringList()
                                     << "ws://127.0.0.1:4321/v1/speech with model and token";
    // Each optional field is set, to fix its name and its place in the body. The transcript goes
    // out with its outer spaces, although the text returned at the end has none, and the 4200ms
    // deadline is sent as the plain number 4200. The device's unset third value adds no key.
    QTest::newRow("cleanup with everything")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             CleanupRequest request;
             request.transcript = QStringLiteral("  so um the meeting is at three ");
             request.audioSeconds = 4.25;
             request.deadline = 4200ms;
             request.targetLanguage = QStringLiteral("ja");
             request.detectedLanguage = QStringLiteral("en");
             request.appCategory = AppCategory::email;
             request.device =
                 DeviceReport("dev-12345678", QStringLiteral("14.2"), std::nullopt, "2.3.1");
             co_return co_await h->backend->process(request);
           })
        << QByteArray("POST") << "/functions/v1/process"
        << ""
        << "{\"transcript\":\"  so um the meeting is at three \",\"audio_seconds\":4.25,"
           "\"target_language\":\"ja\",\"detected_language\":\"en\",\"app_category\":\"email\","
           "\"device\":{\"id\":\"dev-12345678\",\"platform\":\"macos\",\"os_version\":\"14.2\","
           "\"app_version\":\"2.3.1\"},\"deadline_ms\":4200}"
        << QStringList{"Content-Type: application/json"} << "so um the meeting is at three";
    // Fields that weren't set are missing from the body. A deadline of 3012ms shows that the
    // milliseconds are sent exactly and not rounded to seconds or tenths.
    QTest::newRow("cleanup with the least")
        << nothing << Call([](Harness* h) -> QCoro::Task<QString> {
             CleanupRequest request;
             request.transcript = QStringLiteral("hello");
             request.audioSeconds = 1.5;
             request.deadline = 3012ms;
             co_return co_await h->backend->process(request);
           })
        << QByteArray("POST") << "/functions/v1/process"
        << ""
        << "{\"transcript\":\"hello\",\"audio_seconds\":1.5,\"deadline_ms\":3012}" << QStringList()
        << "hello";
  }

  // Runs one row of the table: prepare, call, check the outcome, then check the request. The
  // outcome comes first, because the text of an unexpected exception says more than a mismatch in
  // the journal.
  void calls() {
    QFETCH(Setup, setup);
    QFETCH(Call, call);
    QFETCH(QByteArray, method);
    QFETCH(QString, path);
    QFETCH(QString, query);
    QFETCH(QString, body);
    QFETCH(QStringList, headers);
    QFETCH(QString, result);

    setup(&h_);
    const Result outcome = run(call(&h_));
    QVERIFY2(!outcome.error, qPrintable(describe(outcome.error)));
    QCOMPARE(outcome.value, result);

    QVERIFY(!peer_->journal().isEmpty());
    // Only the first request is compared with the row. A call that sends more than one, like
    // forgetting the same keyword twice, is judged by its first request and by its result.
    const PeerRequest sent = peer_->journal().first();
    QCOMPARE(sent.method, method);
    QCOMPARE(sent.decodedPath(), path);
    QCOMPARE(decodedQuery(sent), QString(query).replace("{me}", h_.me));
    QCOMPARE(QString::fromUtf8(sent.body), QString(body).replace("{me}", h_.me));
    QCOMPARE(sent.header("apikey"), peer_->publishableKey().toUtf8());
    // The key identifies the project in apikey, while Authorization has to carry the access token
    // of the signed-in user, because the peer's answers depend on who is asking.
    QCOMPARE(sent.header("Authorization"),
             "Bearer " + client_->auth().currentSession()->accessToken.toUtf8());
    // Each entry is split at its first ": ", so "Accept: application/json" would give the name
    // "Accept" and the value after the two separating characters. Headers that a row doesn't list
    // aren't checked.
    for (const QString& header : headers) {
      const qsizetype colon = header.indexOf(": ");
      QCOMPARE(sent.header(header.left(colon).toUtf8()), header.mid(colon + 2).toUtf8());
    }
  }

  // Each row provokes one failure, either by a fault on a path, by a prepared reply or by the
  // state of the tables, and gives the beginning of the text that describe() must produce for it.
  void failures_data() {
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<Call>("call");
    QTest::addColumn<QString>("failure");

    // Adds "qt" in lower case while the table holds "Qt", so the duplicate is one that differs in
    // case only.
    const Call addTerm = [](Harness* h) -> QCoro::Task<QString> {
      co_return (co_await h->backend->addTerm("qt", false)).id();
    };
    QTest::newRow("duplicate term") << Setup([](Harness* h) {
      h->peer->insertRow("vocabulary",
                         vocabularyRow(h->me, kTermId, "Qt", false, "2024-01-01T00:00:00Z"));
    }) << addTerm << "DuplicateTermException the term already exists";
    // Only a clash with an existing term gets an exception of its own. Other refusals by the
    // database, and the lost connection in the next row, reach the caller with the type that the
    // client gave them.
    QTest::newRow("add term refused otherwise") << Setup([](Harness* h) {
      h->peer->setFault("/rest/v1/vocabulary", BackendFault::serverError);
    }) << addTerm << "PostgrestException " + QString();
    QTest::newRow("add term without connection")
        << Setup([](Harness* h) { h->peer->setFault("/rest/v1/vocabulary", BackendFault::reset); })
        << addTerm << "SocketException";

    const Setup noSettingsRow = [](Harness* h) { h->peer->removeRows("user_settings", h->me); };
    // PGRST116 is the code PostgREST gives when a single object was asked for and the number of
    // matching rows isn't one. Here there is no row at all.
    QTest::newRow("settings without a row")
        << noSettingsRow << Call([](Harness* h) -> QCoro::Task<QString> {
             co_return (co_await h->backend->fetchAccountSettings()).encode();
           })
        << "PostgrestException PGRST116";
    // An update whose filter matches nothing is no error for the database. The backend must turn
    // the empty answer into a failure of its own, or the caller would believe that the settings
    // were saved.
    QTest::newRow("settings update that reaches no row")
        << noSettingsRow << Call([](Harness* h) -> QCoro::Task<QString> {
             co_await h->backend->updateAccountSettings(Json::parse("{\"llm_quality\":\"high\"}"));
             co_return QString();
           })
        << "SettingsNotSavedException no settings row was changed";
    QTest::newRow("activity not JSON") << Setup([](Harness* h) {
      h->peer->setFault("/rest/v1/rpc/activity_by_day", BackendFault::malformedJson);
    }) << Call([](Harness* h) -> QCoro::Task<QString> {
      co_return QString::number((co_await h->backend->fetchActivity(0s)).size());
    }) << "FormatException";
    QTest::newRow("forget all refused") << Setup([](Harness* h) {
      h->peer->setFault("/rest/v1/rpc/forget_all_keyword_utterances", BackendFault::serverError);
    }) << Call([](Harness* h) -> QCoro::Task<QString> {
      co_return QString::number(co_await h->backend->forgetAllKeywords());
    }) << "PostgrestException ";

    const Call bug = [](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->reportBug("Crash", "It broke", std::nullopt);
      co_return QString();
    };
    // The setup runs long after this function has returned, so the status is captured by value.
    const auto bugReply = [](int status) {
      return Setup([status](Harness* h) {
        h->peer->setFunctionReply("bug-report", status, Json{{"error", "no"}});
      });
    };
    // Statuses 401, 413 and 400 each have a message that tells the user what to do. Others, such
    // as 503, share a general one, and a lost connection has its own, so every failure listed here
    // arrives as a BugReportException.
    QTest::newRow("bug report 401")
        << bugReply(401) << bug << "BugReportException Sign in to report a bug.";
    QTest::newRow("bug report 413")
        << bugReply(413) << bug
        << "BugReportException That screenshot is too large. Try a smaller one.";
    QTest::newRow("bug report 400")
        << bugReply(400) << bug
        << "BugReportException Please add a little more detail and try again.";
    QTest::newRow("bug report 503")
        << bugReply(503) << bug
        << "BugReportException The report could not be sent. Try again in a moment.";
    QTest::newRow("bug report without connection") << Setup([](Harness* h) {
      h->peer->setFault("/functions/v1/bug-report", BackendFault::reset);
    }) << bug << "BugReportException The report could not be sent. Check your connection.";

    const Call grant = [](Harness* h) -> QCoro::Task<QString> {
      co_return (co_await h->backend->fetchDictationGrant()).url.toString();
    };
    // Capturing the body as a bare pointer works because the rows pass string literals, which
    // exist for the whole run. A pointer into a temporary string would dangle by the time the
    // setup parses it.
    const auto tokenReply = [](int status, const char* body) {
      return Setup([status, body](Harness* h) {
        h->peer->setFunctionReply("token", status, Json::parse(body));
      });
    };
    // The status decides the kind of AsrException: 401 is unauthorized, 429 is rateLimited, and
    // the rest tried here are service. That includes 403, which isn't treated as a missing
    // sign-in.
    QTest::newRow("grant 401") << tokenReply(401, "{\"error\":\"x\"}") << grant
                               << "AsrException(unauthorized, token 401)";
    QTest::newRow("grant 429") << tokenReply(429, "{\"error\":\"x\"}") << grant
                               << "AsrException(rateLimited, token 429)";
    QTest::newRow("grant 500") << tokenReply(500, "{\"error\":\"x\"}") << grant
                               << "AsrException(service, token 500)";
    QTest::newRow("grant 403") << tokenReply(403, "{}") << grant
                               << "AsrException(service, token 403)";
    // A successful status isn't enough. A ws_url that is missing or isn't text gives one message,
    // and text that can't serve as a URL gives another, so a bad address is caught here and not
    // when the socket is opened.
    QTest::newRow("grant without ws_url") << tokenReply(200, "{\"url\":\"ws://h/x\"}") << grant
                                          << "FormatException the grant has no ws_url";
    QTest::newRow("grant ws_url not text")
        << tokenReply(200, "{\"ws_url\":7}") << grant << "FormatException the grant has no ws_url";
    QTest::newRow("grant ws_url without host")
        << tokenReply(200, "{\"ws_url\":\"just words\"}") << grant
        << "FormatException the grant's ws_url is not a URL";
    QTest::newRow("grant without connection")
        << Setup([](Harness* h) { h->peer->setFault("/functions/v1/token", BackendFault::reset); })
        << grant << "SocketException";

    const Call cleanup = [](Harness* h) -> QCoro::Task<QString> {
      CleanupRequest request;
      request.transcript = QStringLiteral("hello");
      co_return co_await h->backend->process(request);
    };
    const auto processReply = [](int status, const char* body) {
      return Setup([status, body](Harness* h) {
        h->peer->setFunctionReply("process", status, Json::parse(body));
      });
    };
    // Unlike the grant and the bug report, a refused cleanup isn't translated: the client's
    // FunctionException reaches the caller with its status.
    QTest::newRow("cleanup refused")
        << processReply(500, "{\"error\":\"x\"}") << cleanup << "FunctionException 500";
    QTest::newRow("cleanup text not text") << processReply(200, "{\"text\":5}") << cleanup
                                           << "FormatException the cleanup answer has no text";
    QTest::newRow("cleanup answer a list") << processReply(200, "[\"hi\"]") << cleanup
                                           << "FormatException the cleanup answer is not an object";
    QTest::newRow("cleanup answer not JSON") << Setup([](Harness* h) {
      h->peer->setFault("/functions/v1/process", BackendFault::malformedJson);
    }) << cleanup << "FormatException";
  }

  // Counterpart of calls(): the call has to fail, and if it succeeds, the message shows the value
  // it returned.
  void failures() {
    QFETCH(Setup, setup);
    QFETCH(Call, call);
    QFETCH(QString, failure);
    setup(&h_);
    const Result outcome = run(call(&h_));
    QVERIFY2(outcome.error, qPrintable("succeeded with " + outcome.value));
    const QString described = describe(outcome.error);
    // A failure passed on from the client is named by its type (and code); the client's
    // own message may follow.
    QVERIFY2(described.startsWith(failure), qPrintable(described));
  }

  // These are the calls that put the user's id into the request, as a filter or in the body, and
  // so can't be formed without a session. An update with an empty object is included: having
  // nothing to change doesn't excuse it from the check.
  void callsForTheUserNeedASession_data() {
    QTest::addColumn<Call>("call");
    QTest::newRow("add term") << Call([](Harness* h) -> QCoro::Task<QString> {
      co_return (co_await h->backend->addTerm("Qt", false)).id();
    });
    QTest::newRow("settings") << Call([](Harness* h) -> QCoro::Task<QString> {
      co_return (co_await h->backend->fetchAccountSettings()).encode();
    });
    QTest::newRow("settings update") << Call([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->updateAccountSettings(Json::object());
      co_return QString();
    });
    QTest::newRow("style profiles") << Call([](Harness* h) -> QCoro::Task<QString> {
      co_return QString::number((co_await h->backend->fetchStyleProfiles()).size());
    });
    QTest::newRow("reset style") << Call([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->resetLearnedStyle();
      co_return QString();
    });
  }

  void callsForTheUserNeedASession() {
    QFETCH(Call, call);
    // A second client on the same peer that never signs in. It is declared before the Harness, so
    // the backend inside the Harness is destroyed first and never outlives its client.
    SupabaseClient signedOut(peer_->url(), peer_->publishableKey());
    Harness h;
    h.peer = peer_.get();
    h.backend = std::make_unique<SupabaseBackend>(&signedOut, fixedEnvironment("1"));
    const Result outcome = run(call(&h));
    QCOMPARE(describe(outcome.error), QStringLiteral("StateError not signed in"));
    // The call must fail before anything is sent. Since init() cleared the journal, a single
    // request by this client would show up here.
    QVERIFY(peer_->journal().isEmpty());
  }

  // The fault is carried as an int and cast back in the test, so the enum needs no registration
  // with the meta-type system.
  void warmUpSwallowsFailures_data() {
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("type");
    QTest::newRow("no connection") << int(BackendFault::reset) << "SocketException";
    QTest::newRow("server error") << int(BackendFault::serverError) << "FunctionException";
    QTest::newRow("refused") << int(BackendFault::unauthorized) << "FunctionException";
  }

  // The wait isn't wrapped in a handler, so an exception that escaped from warmUp() would fail the
  // test. What remains of the failure is exactly one info line, which names the type of the
  // exception and nothing else about it.
  void warmUpSwallowsFailures() {
    QFETCH(int, fault);
    QFETCH(QString, type);
    peer_->setFault("/functions/v1/process", BackendFault(fault));
    testing::LogCapture log;
    tavisor::waitFor(h_.backend->warmUp(), 5000ms);
    QVERIFY2(
        log.contains(formatLogLine(LogLevel::info, "backend", "warm-up failed (" + type + ")")),
        qPrintable(log.lines().join('\n')));
    QCOMPARE(log.lines(LogLevel::info).size(), 1);
  }

  // Feeds JSON straight to the static readers, without a request. Valid rows are all written to
  // mean the same values, so that the test can compare them with one fixed expectation for each
  // reader.
  void readingAnswers_data() {
    QTest::addColumn<bool>("keywords");  // else activity
    QTest::addColumn<QString>("rows");
    QTest::addColumn<bool>("valid");
    // Month and day may lack their leading zeros, and a count written as 2.0 is accepted as the
    // whole number 2.
    QTest::newRow("day without padding")
        << false << "[{\"day\":\"2024-3-5\",\"audio_seconds\":1,\"word_count\":2.0}]" << true;
    // 30 February must be refused and not carried over into March.
    QTest::newRow("day not in the calendar")
        << false << "[{\"day\":\"2024-02-30\",\"audio_seconds\":1,\"word_count\":2}]" << false;
    QTest::newRow("day without dashes")
        << false << "[{\"day\":\"20240305\",\"audio_seconds\":1,\"word_count\":2}]" << false;
    QTest::newRow("seconds as text")
        << false << "[{\"day\":\"2024-03-05\",\"audio_seconds\":\"1\",\"word_count\":2}]" << false;
    QTest::newRow("words missing")
        << false << "[{\"day\":\"2024-03-05\",\"audio_seconds\":1}]" << false;
    QTest::newRow("activity not a list") << false << "{\"day\":\"2024-03-05\"}" << false;
    // A null for words reads as an empty list, and nulls for language and category are accepted.
    // The time has six decimals, of which the first three are kept: .123456 becomes .123, which
    // equals kNow.
    QTest::newRow("keyword nulls") << true
                                   << "[{\"id\":3,\"said_at\":\"2024-03-05T10:00:00.123456+00:00\","
                                      "\"words\":null,\"lang\":null,\"app_category\":null}]"
                                   << true;
    QTest::newRow("keyword time not ISO")
        << true << "[{\"id\":3,\"said_at\":\"yesterday\",\"words\":[]}]" << false;
    QTest::newRow("keyword word not text")
        << true << "[{\"id\":3,\"said_at\":\"2024-03-05T10:00:00Z\",\"words\":[1]}]" << false;
    QTest::newRow("keyword language not text")
        << true << "[{\"id\":3,\"said_at\":\"2024-03-05T10:00:00Z\",\"lang\":5}]" << false;
    QTest::newRow("keyword id as text")
        << true << "[{\"id\":\"3\",\"said_at\":\"2024-03-05T10:00:00Z\"}]" << false;
    // A null in place of the whole list is an error and doesn't count as an empty history.
    QTest::newRow("keyword history null") << true << "null" << false;
  }

  // Counts above the signed range are held at its upper end. The JSON library reads
  // 9223372036854775808 as an unsigned number, and a plain conversion to qint64 would make it the
  // lowest negative value, and 2^64 - 1 would become -1. The last two rows show that values within
  // the range, negative ones too, are left alone.
  void countsOf2To63AndMoreAreTheLargestCount_data() {
    QTest::addColumn<QString>("words");
    QTest::addColumn<qint64>("count");
    QTest::newRow("2^63") << "9223372036854775808" << std::numeric_limits<qint64>::max();
    QTest::newRow("2^64 - 1") << "18446744073709551615" << std::numeric_limits<qint64>::max();
    QTest::newRow("largest signed") << "9223372036854775807" << std::numeric_limits<qint64>::max();
    QTest::newRow("negative") << "-3" << qint64(-3);
  }
  void countsOf2To63AndMoreAreTheLargestCount() {
    QFETCH(QString, words);
    QFETCH(qint64, count);
    const auto days = SupabaseBackend::readActivity(
        Json::parse(("[{\"day\":\"2024-03-05\",\"audio_seconds\":1,\"word_count\":" + words + "}]")
                        .toStdString()));
    QCOMPARE(days.size(), 1);
    QCOMPARE(days[0].wordCount, count);
  }

  void readingAnswers() {
    QFETCH(bool, keywords);
    QFETCH(QString, rows);
    QFETCH(bool, valid);
    const Json json = Json::parse(rows.toStdString());
    bool read = true;
    // Only a FormatException counts as a refusal. If an invalid row is read without one and still
    // matches the expected values, read stays true and the final comparison fails.
    try {
      if (keywords) {
        const auto entries = SupabaseBackend::readKeywordHistory(json);
        QCOMPARE(entries.size(), 1);
        QVERIFY(entries[0].words.isEmpty());
        QCOMPARE(entries[0].saidAt.toUTC(), kNow);
      } else {
        const auto days = SupabaseBackend::readActivity(json);
        QCOMPARE(days, (QList<DayActivity>{{QDate(2024, 3, 5), 1.0, 2}}));
      }
    } catch (const FormatException&) {
      read = false;
    }
    QCOMPARE(read, valid);
  }

  // Captures the log while calls first succeed and are then refused, and afterwards searches each
  // line for the secrets in play. Both phases are needed because failure paths write log lines of
  // their own, and an error or address could carry a token into them.
  void noSecretInAnyLogLine() {
    testing::LogCapture log;
    peer_->setSpeechSocketUrl(QUrl("ws://127.0.0.1:4321/v1/speech"));
    const QString grantUrl =
        run([](Harness* h) -> QCoro::Task<QString> {
          co_return (co_await h->backend->fetchDictationGrant()).url.toString();
        }(&h_))
            .value;
    // Makes sure that the address really holds a token, because that token is extracted later and
    // searched for.
    QVERIFY(grantUrl.contains("token="));
    run([](Harness* h) -> QCoro::Task<QString> {
      co_await h->backend->warmUp();
      co_await h->backend->reportBug("Crash", "It broke", std::nullopt);
      CleanupRequest request;
      request.transcript = "hello";
      co_return co_await h->backend->process(request);
    }(&h_));
    // From here on, the three functions and the settings table refuse the user, so each of the
    // following calls takes its failure path.
    for (const char* function : {"token", "process", "bug-report"})
      peer_->setFunctionReply(function, 401, Json{{"error", "Invalid JWT"}});
    peer_->setFault("/rest/v1/user_settings", BackendFault::unauthorized);
    // Each call has its own handler so that one failure doesn't keep the next call from running.
    // What is thrown doesn't matter here, only what gets logged. The warm-up needs no handler, as
    // it swallows its failures.
    run([](Harness* h) -> QCoro::Task<QString> {
      try {
        co_await h->backend->fetchDictationGrant();
      } catch (...) {
      }
      try {
        co_await h->backend->reportBug("a", "b", std::nullopt);
      } catch (...) {
      }
      try {
        co_await h->backend->fetchAccountSettings();
      } catch (...) {
      }
      co_await h->backend->warmUp();
      co_return QString();
    }(&h_));
    // Without this check the search below would pass on an empty log and prove nothing.
    QVERIFY(!log.lines().isEmpty());  // the failed warm-up at least
    const auto session = client_->auth().currentSession();
    // The token is also searched for on its own, since a log line might hold it without the rest
    // of the address.
    const QString socketToken = QUrlQuery(QUrl(grantUrl)).queryItemValue("token");
    for (const QString& secret : {session->accessToken, session->refreshToken,
                                  peer_->publishableKey(), grantUrl, socketToken}) {
      // An empty value would say nothing about the log, so a secret that was never obtained fails
      // here under its own cause.
      QVERIFY(!secret.isEmpty());
      QVERIFY2(!log.anyContains(secret), qPrintable(log.lines().join('\n')));
    }
  }

  // Code that reads the provider has to expect an empty pointer until an override supplies a
  // backend. The override must hand out the very same object, which comparing the addresses
  // proves.
  void providerHoldsNoBackendByDefault() {
    ProviderScope scope;
    QVERIFY(!scope.read(backendProvider));
    auto backend = std::make_shared<SupabaseBackend>(client_.get());
    // The pointer is converted to the interface type first, because that is the type of value that
    // the provider holds.
    ProviderScope overridden(
        {backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>(backend))});
    QCOMPARE(overridden.read(backendProvider).get(), backend.get());
  }

 private:
  // The order of these members matters as in cleanup(): they are destroyed from last to first, so
  // the backends go before the client and the client before the peer.
  std::unique_ptr<BackendPeer> peer_;
  std::unique_ptr<SupabaseClient> client_;
  Harness h_;
};

// Runs the tests with a QCoreApplication, which supplies the event loop that sockets and timers
// need without requiring a display. The .moc file is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(SupabaseBackendTest)
#include "supabase_backend_test.moc"
