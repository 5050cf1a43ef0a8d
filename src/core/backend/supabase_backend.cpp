#include "core/backend/supabase_backend.h"

#include "core/json_integer.h"
#include "core/logging.h"

#include <QCoreApplication>
#include <QSysInfo>
#include <QTimeZone>

#include <cmath>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

// The largest answers the functions give, each with room to spare: a grant, an
// acknowledgement, a cleaned-up text.
constexpr qint64 kSmallAnswer = 64 * 1024;
constexpr qint64 kTextAnswer = 1024 * 1024;

FunctionInvokeOptions answeredWithin(qint64 limit, HttpMethod method,
                                     std::optional<Json> body = std::nullopt) {
  FunctionInvokeOptions options;
  options.method = method;
  options.body = std::move(body);
  options.maxAnswerBytes = limit;
  return options;
}

const QString kTag = QStringLiteral("backend");

[[noreturn]] void typeError(const QString& what) {
  throw FormatException(what);
}

Json arrayOrFail(const Json& value, const char* what) {
  if (!value.is_array())
    typeError(QStringLiteral("%1: expected a list").arg(QLatin1String(what)));
  return value;
}

QString textOrFail(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_string())
    typeError(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}

std::optional<QString> optionalText(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || it->is_null())
    return std::nullopt;
  if (!it->is_string())
    typeError(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
  return QString::fromStdString(it->get<std::string>());
}

double numberOrFail(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it == row.end() || !it->is_number())
    typeError(QStringLiteral("%1 is not a number").arg(QLatin1String(key)));
  return it->get<double>();
}

qint64 integerOrFail(const Json& row, const char* key) {
  const auto it = row.find(key);
  if (it != row.end()) {
    if (const auto integer = jsonInteger(*it))
      return *integer;
  }
  const double value = numberOrFail(row, key);
  if (!std::isfinite(value) || std::abs(value) > 9.0e18)
    typeError(QStringLiteral("%1 is out of range").arg(QLatin1String(key)));
  return static_cast<qint64>(std::trunc(value));
}

// "2024-03-05" as a local calendar day.
QDate dayOrFail(const QString& text) {
  const QStringList parts = text.split(QLatin1Char('-'));
  if (parts.size() != 3)
    typeError(QStringLiteral("day is not year-month-day"));
  int numbers[3] = {};
  for (int i = 0; i < 3; ++i) {
    bool ok = false;
    numbers[i] = parts[i].toInt(&ok);
    if (!ok)
      typeError(QStringLiteral("day is not year-month-day"));
  }
  const QDate day(numbers[0], numbers[1], numbers[2]);
  if (!day.isValid())
    typeError(QStringLiteral("day is not a calendar date"));
  return day;
}

QString bugReportMessage(int status) {
  switch (status) {
    case 401:
      return QStringLiteral("Sign in to report a bug.");
    case 413:
      return QStringLiteral("That screenshot is too large. Try a smaller one.");
    case 400:
      return QStringLiteral("Please add a little more detail and try again.");
    default:
      return QStringLiteral("The report could not be sent. Try again in a moment.");
  }
}

AsrFailure grantFailure(int status) {
  switch (status) {
    case 401:
      return AsrFailure::unauthorized;
    case 429:
      return AsrFailure::rateLimited;
    default:
      return AsrFailure::service;
  }
}

// Refreshes the session: whether the service still grants it. A service that cannot be
// reached tells nothing, and the session stays as it was.
QCoro::Task<bool> sessionStillGood(GoTrueClient auth) {
  try {
    co_await auth.refreshSession();
    co_return true;
  } catch (const std::exception& error) {
    logWarn(kTag,
            QStringLiteral("session refresh after a refused grant failed: ") + typeNameOf(error));
  }
  co_return false;
}

}  // namespace

TavisorBackend::~TavisorBackend() = default;

QCoro::Task<void> TavisorBackend::reportBugWithSystem(QString subject, QString body,
                                                      std::optional<QByteArray> image, QString) {
  co_await reportBug(std::move(subject), std::move(body), std::move(image));
}

QString BugReportException::toString() const {
  return QStringLiteral("BugReportException(") + message() + QLatin1Char(')');
}

BackendEnvironment BackendEnvironment::system() {
  BackendEnvironment environment;
  environment.appVersion = []() -> std::optional<QString> {
    const QString version = QCoreApplication::applicationVersion();
    if (version.isEmpty())
      return std::nullopt;
    return version;
  };
  environment.osVersion = [] { return QSysInfo::productVersion(); };
  environment.clock = [] { return QDateTime::currentDateTimeUtc(); };
  return environment;
}

SupabaseBackend::SupabaseBackend(SupabaseClient* client, BackendEnvironment environment)
    : client_(client), environment_(std::move(environment)) {
  const BackendEnvironment fallback = BackendEnvironment::system();
  if (!environment_.appVersion)
    environment_.appVersion = fallback.appVersion;
  if (!environment_.osVersion)
    environment_.osVersion = fallback.osVersion;
  if (!environment_.clock)
    environment_.clock = fallback.clock;
}

SupabaseClient& SupabaseBackend::client() const {
  if (!client_)
    throw StateError(QStringLiteral("the backend client is gone"));
  return *client_;
}

QString SupabaseBackend::userId() const {
  const auto session = client().auth().currentSession();
  if (!session || session->user.id.isEmpty())
    throw StateError(QStringLiteral("not signed in"));
  return session->user.id;
}

// Every call below builds its request before its first await and touches only locals after
// it: the backend may be replaced while a call is under way.

QList<DayActivity> SupabaseBackend::readActivity(const Json& rows) {
  QList<DayActivity> days;
  for (const Json& row : arrayOrFail(rows, "activity_by_day")) {
    if (!row.is_object())
      typeError(QStringLiteral("activity_by_day: a row is not an object"));
    DayActivity day;
    day.day = dayOrFail(textOrFail(row, "day"));
    day.audioSeconds = numberOrFail(row, "audio_seconds");
    day.wordCount = integerOrFail(row, "word_count");
    days << day;
  }
  return days;
}

QCoro::Task<QList<DayActivity>> SupabaseBackend::fetchActivity(std::chrono::seconds utcOffset) {
  Json params = Json::object();
  params["p_utc_offset_minutes"] =
      static_cast<qint64>(std::chrono::duration_cast<std::chrono::minutes>(utcOffset).count());
  auto call = client().rpc(QStringLiteral("activity_by_day"), std::move(params));
  const Json rows = co_await std::move(call);
  co_return readActivity(rows);
}

QCoro::Task<QList<VocabularyTerm>> SupabaseBackend::fetchVocabulary() {
  auto query = client()
                   .from(QStringLiteral("vocabulary"))
                   .select(QStringLiteral("id, term, never_translate"))
                   .is(QStringLiteral("deleted_at"), nullptr)
                   .order(QStringLiteral("updated_at"), false, false)
                   .execute();
  const Json rows = co_await std::move(query);
  QList<VocabularyTerm> terms;
  for (const Json& row : arrayOrFail(rows, "vocabulary"))
    terms << VocabularyTerm::fromRow(row);
  co_return terms;
}

QCoro::Task<VocabularyTerm> SupabaseBackend::addTerm(QString term, bool neverTranslate) {
  Json values = Json::object();
  values["user_id"] = userId().toStdString();
  values["term"] = term.toStdString();
  values["never_translate"] = neverTranslate;
  auto query = client()
                   .from(QStringLiteral("vocabulary"))
                   .insert(std::move(values))
                   .select(QStringLiteral("id, term, never_translate"))
                   .single()
                   .execute();
  Json row;
  try {
    row = co_await std::move(query);
  } catch (const PostgrestException& error) {
    if (error.code() == QLatin1String("23505"))
      throw DuplicateTermException();
    throw;
  }
  co_return VocabularyTerm::fromRow(row);
}

QCoro::Task<void> SupabaseBackend::setNeverTranslate(QString id, bool neverTranslate) {
  Json values = Json::object();
  values["never_translate"] = neverTranslate;
  auto query = client()
                   .from(QStringLiteral("vocabulary"))
                   .update(std::move(values))
                   .eq(QStringLiteral("id"), id)
                   .execute();
  co_await std::move(query);
}

QCoro::Task<void> SupabaseBackend::deleteTerm(QString id) {
  Json values = Json::object();
  values["deleted_at"] = environment_.clock().toUTC().toString(Qt::ISODateWithMs).toStdString();
  auto query = client()
                   .from(QStringLiteral("vocabulary"))
                   .update(std::move(values))
                   .eq(QStringLiteral("id"), id)
                   .execute();
  co_await std::move(query);
}

QCoro::Task<AccountSettings> SupabaseBackend::fetchAccountSettings() {
  const QString me = userId();
  auto query = client()
                   .from(QStringLiteral("user_settings"))
                   .select(QStringLiteral("languages, default_target_language, formality, "
                                          "cleanup_style, llm_quality, app_tones"))
                   .eq(QStringLiteral("user_id"), me)
                   .single()
                   .execute();
  const Json row = co_await std::move(query);
  co_return AccountSettings::fromRow(row);
}

QCoro::Task<void> SupabaseBackend::updateAccountSettings(Json columns) {
  if (!columns.is_object())
    throw ArgumentError(QStringLiteral("account settings columns must be an object"));
  const QString me = userId();
  // Asking for the changed rows tells a saved change from one that reached no row.
  auto query = client()
                   .from(QStringLiteral("user_settings"))
                   .update(std::move(columns))
                   .eq(QStringLiteral("user_id"), me)
                   .select(QStringLiteral("user_id"))
                   .execute();
  const Json changed = co_await std::move(query);
  if (!changed.is_array() || changed.empty())
    throw SettingsNotSavedException(QStringLiteral("no settings row was changed"));
}

QCoro::Task<QMap<AppCategory, StyleProfile>> SupabaseBackend::fetchStyleProfiles() {
  const QString me = userId();
  auto query = client()
                   .from(QStringLiteral("style_profiles"))
                   .select(QStringLiteral("*"))
                   .eq(QStringLiteral("user_id"), me)
                   .execute();
  const Json rows = co_await std::move(query);
  QMap<AppCategory, StyleProfile> profiles;
  for (const Json& row : arrayOrFail(rows, "style_profiles")) {
    if (const auto profile = StyleProfile::fromRow(row))
      profiles.insert(profile->category(), *profile);
  }
  co_return profiles;
}

QCoro::Task<void> SupabaseBackend::resetLearnedStyle() {
  const QString me = userId();
  auto query = client()
                   .from(QStringLiteral("style_profiles"))
                   .remove()
                   .eq(QStringLiteral("user_id"), me)
                   .execute();
  co_await std::move(query);
}

QList<KeywordEntry> SupabaseBackend::readKeywordHistory(const Json& rows) {
  QList<KeywordEntry> entries;
  for (const Json& row : arrayOrFail(rows, "my_keyword_history")) {
    if (!row.is_object())
      typeError(QStringLiteral("my_keyword_history: a row is not an object"));
    KeywordEntry entry;
    entry.id = integerOrFail(row, "id");
    const QDateTime saidAt = QDateTime::fromString(textOrFail(row, "said_at"), Qt::ISODateWithMs);
    if (!saidAt.isValid())
      typeError(QStringLiteral("said_at is not an ISO-8601 time"));
    entry.saidAt = saidAt.toLocalTime();
    if (const auto it = row.find("words"); it != row.end() && !it->is_null()) {
      if (!it->is_array())
        typeError(QStringLiteral("words is not a list"));
      for (const Json& word : *it) {
        if (!word.is_string())
          typeError(QStringLiteral("words is not a list of text"));
        entry.words << QString::fromStdString(word.get<std::string>());
      }
    }
    entry.language = optionalText(row, "lang");
    entry.appCategory = optionalText(row, "app_category");
    entries << entry;
  }
  return entries;
}

QCoro::Task<QList<KeywordEntry>> SupabaseBackend::fetchKeywordHistory() {
  auto call = client().rpc(QStringLiteral("my_keyword_history"));
  const Json rows = co_await std::move(call);
  co_return readKeywordHistory(rows);
}

QCoro::Task<bool> SupabaseBackend::forgetKeywords(qint64 id) {
  Json params = Json::object();
  params["p_id"] = id;
  auto call = client().rpc(QStringLiteral("forget_keyword_utterance"), std::move(params));
  const Json removed = co_await std::move(call);
  co_return removed.is_number() && removed.get<double>() == 1.0;
}

QCoro::Task<qint64> SupabaseBackend::forgetAllKeywords() {
  auto call = client().rpc(QStringLiteral("forget_all_keyword_utterances"));
  const Json removed = co_await std::move(call);
  co_return readForgottenCount(removed);
}

qint64 SupabaseBackend::readForgottenCount(const Json& removed) {
  if (removed.is_null())
    return 0;
  Json holder = Json::object();
  holder["n"] = removed;
  return integerOrFail(holder, "n");
}

QCoro::Task<void> SupabaseBackend::reportBug(QString subject, QString body,
                                             std::optional<QByteArray> image) {
  QString system;
  try {
    system = environment_.osVersion();
  } catch (...) {
    system.clear();  // an unreadable version is sent empty, as the system gave none
  }
  co_await reportBugWithSystem(std::move(subject), std::move(body), std::move(image),
                               std::move(system));
}

QCoro::Task<void> SupabaseBackend::reportBugWithSystem(QString subject, QString body,
                                                       std::optional<QByteArray> image,
                                                       QString systemVersion) {
  std::optional<QCoro::Task<FunctionResponse>> call;
  try {
    Json report = Json::object();
    report["subject"] = subject.toStdString();
    report["body"] = body.toStdString();
    if (image)
      report["image"] = image->toBase64().toStdString();
    std::optional<QString> version;
    try {
      version = environment_.appVersion();
    } catch (...) {
      version.reset();  // an unreadable version counts as not known
    }
    if (version && !version->isEmpty())
      report["app_version"] = version->toStdString();
    report["platform"] = "macos";
    report["os_version"] = systemVersion.toStdString();
    call.emplace(client().functions().invoke(
        QStringLiteral("bug-report"),
        answeredWithin(kSmallAnswer, HttpMethod::post, std::move(report))));
  } catch (...) {
    throw BugReportException(
        QStringLiteral("The report could not be sent. Check your connection."));
  }
  try {
    co_await std::move(*call);
  } catch (const FunctionException& error) {
    throw BugReportException(bugReportMessage(error.status()));
  } catch (...) {
    throw BugReportException(
        QStringLiteral("The report could not be sent. Check your connection."));
  }
}

QCoro::Task<void> SupabaseBackend::warmUp() {
  try {
    auto call = client().functions().invoke(QStringLiteral("process"),
                                            answeredWithin(kSmallAnswer, HttpMethod::get));
    co_await std::move(call);
  } catch (...) {
    logInfo(kTag, QStringLiteral("warm-up failed (") + typeNameOf(std::current_exception()) + ')');
  }
}

QCoro::Task<DictationGrant> SupabaseBackend::fetchDictationGrant() {
  const FunctionsClient functions = client().functions();
  GoTrueClient auth = client().auth();
  FunctionResponse response;
  for (bool refreshed = false;; refreshed = true) {
    int refusal = 0;
    try {
      response = co_await functions.invoke(QStringLiteral("token"),
                                           answeredWithin(kSmallAnswer, HttpMethod::post));
      break;
    } catch (const FunctionException& error) {
      refusal = error.status();
    }
    // A token the service no longer takes, while the session still looks good here: the
    // session may have ended on the server. One refresh tells; a refused one ends it here
    // too, so the user shows as signed out instead of being refused at every dictation.
    const AsrException refused(grantFailure(refusal),
                               QStringLiteral("token ") + QString::number(refusal));
    if (refusal != 401 || refreshed || !auth.currentSession())
      throw refused;
    const bool good = co_await sessionStillGood(auth);
    if (!good)
      throw refused;
  }
  co_return readDictationGrant(response.data);
}

DictationGrant SupabaseBackend::readDictationGrant(const Json& data) {
  const auto it = data.is_object() ? data.find("ws_url") : data.end();
  if (!data.is_object() || it == data.end() || !it->is_string())
    throw FormatException(QStringLiteral("the grant has no ws_url"));
  // The URL carries the grant's secret: it goes into no message.
  const QUrl url(QString::fromStdString(it->get<std::string>()), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
    throw FormatException(QStringLiteral("the grant's ws_url is not a URL"));
  return DictationGrant{url};
}

QCoro::Task<QString> SupabaseBackend::process(CleanupRequest request) {
  Json body = Json::object();
  body["transcript"] = request.transcript.toStdString();
  body["audio_seconds"] = request.audioSeconds;
  if (request.targetLanguage)
    body["target_language"] = request.targetLanguage->toStdString();
  if (request.detectedLanguage)
    body["detected_language"] = request.detectedLanguage->toStdString();
  if (request.appCategory)
    body["app_category"] = wireName(*request.appCategory).toStdString();
  if (request.device)
    body["device"] = request.device->toJson();
  body["deadline_ms"] = static_cast<qint64>(request.deadline.count());
  auto call = client().functions().invoke(
      QStringLiteral("process"), answeredWithin(kTextAnswer, HttpMethod::post, std::move(body)));
  const FunctionResponse response = co_await std::move(call);
  co_return readCleanedText(response.data);
}

QString SupabaseBackend::readCleanedText(const Json& data) {
  if (!data.is_object())
    throw FormatException(QStringLiteral("the cleanup answer is not an object"));
  const auto it = data.find("text");
  if (it == data.end() || !it->is_string())
    throw FormatException(QStringLiteral("the cleanup answer has no text"));
  return QString::fromStdString(it->get<std::string>());
}

}  // namespace tavisor
