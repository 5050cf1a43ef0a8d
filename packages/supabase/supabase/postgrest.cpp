#include "supabase/postgrest.h"

#include "supabase/client_core.h"
#include "supabase/errors.h"

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

// Characters of a column list or an order that the service reads as syntax.
const QByteArray kSyntax = QByteArrayLiteral(",.*:()");

// Blanks outside double quotes carry no meaning in a column list.
QString compactColumns(const QString& columns) {
  QString out;
  bool quoted = false;
  for (const QChar c : columns) {
    if (c == QLatin1Char('"'))
      quoted = !quoted;
    if (!quoted && c.isSpace())
      continue;
    out += c;
  }
  return out;
}

// Values of an "in" list are quoted so that commas and parentheses in them stay values.
QString quoteListValue(const QString& value) {
  QString escaped = value;
  escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
  escaped.replace(QLatin1Char('"'), QLatin1String("\\\""));
  return QLatin1Char('"') + escaped + QLatin1Char('"');
}

}  // namespace

FilterValue::FilterValue(const nlohmann::ordered_json& value) {
  if (value.is_string()) {
    text_ = QString::fromStdString(value.get<std::string>());
  } else if (value.is_null()) {
    text_ = QStringLiteral("null");
  } else {
    text_ = QString::fromStdString(value.dump());
  }
}

PostgrestBuilder::PostgrestBuilder(std::shared_ptr<detail::SupabaseCore> core, QString table)
    : core_(std::move(core)), table_(std::move(table)) {}

PostgrestBuilder PostgrestBuilder::select(const QString& columns) const {
  PostgrestBuilder next = *this;
  next.columns_ = compactColumns(columns);
  return next;
}

PostgrestBuilder PostgrestBuilder::insert(nlohmann::ordered_json values) const {
  PostgrestBuilder next = *this;
  next.method_ = Method::post;
  next.body_ = std::move(values);
  next.upsert_ = false;
  return next;
}

PostgrestBuilder PostgrestBuilder::update(nlohmann::ordered_json values) const {
  PostgrestBuilder next = *this;
  next.method_ = Method::patch;
  next.body_ = std::move(values);
  return next;
}

PostgrestBuilder PostgrestBuilder::upsert(nlohmann::ordered_json values, const QString& onConflict,
                                          bool ignoreDuplicates) const {
  PostgrestBuilder next = insert(std::move(values));
  next.upsert_ = true;
  next.onConflict_ = compactColumns(onConflict);
  next.ignoreDuplicates_ = ignoreDuplicates;
  return next;
}

PostgrestBuilder PostgrestBuilder::remove() const {
  PostgrestBuilder next = *this;
  next.method_ = Method::del;
  next.body_.reset();
  return next;
}

PostgrestBuilder PostgrestBuilder::filter(const QString& column, const char* op,
                                          const QString& value) const {
  PostgrestBuilder next = *this;
  next.filters_.append({column, QLatin1String(op) + QLatin1Char('.') + value});
  return next;
}

PostgrestBuilder PostgrestBuilder::eq(const QString& column, const FilterValue& value) const {
  return filter(column, "eq", value.text());
}
PostgrestBuilder PostgrestBuilder::neq(const QString& column, const FilterValue& value) const {
  return filter(column, "neq", value.text());
}
PostgrestBuilder PostgrestBuilder::gt(const QString& column, const FilterValue& value) const {
  return filter(column, "gt", value.text());
}
PostgrestBuilder PostgrestBuilder::gte(const QString& column, const FilterValue& value) const {
  return filter(column, "gte", value.text());
}
PostgrestBuilder PostgrestBuilder::lt(const QString& column, const FilterValue& value) const {
  return filter(column, "lt", value.text());
}
PostgrestBuilder PostgrestBuilder::lte(const QString& column, const FilterValue& value) const {
  return filter(column, "lte", value.text());
}
PostgrestBuilder PostgrestBuilder::is(const QString& column, const FilterValue& value) const {
  return filter(column, "is", value.text());
}

PostgrestBuilder PostgrestBuilder::in(const QString& column,
                                      const QList<FilterValue>& values) const {
  QStringList quoted;
  for (const auto& value : values)
    quoted << quoteListValue(value.text());
  return filter(column, "in", QLatin1Char('(') + quoted.join(QLatin1Char(',')) + QLatin1Char(')'));
}

PostgrestBuilder PostgrestBuilder::order(const QString& column, bool ascending,
                                         std::optional<bool> nullsFirst) const {
  PostgrestBuilder next = *this;
  QString term = column + (ascending ? QLatin1String(".asc") : QLatin1String(".desc"));
  if (nullsFirst)
    term += *nullsFirst ? QLatin1String(".nullsfirst") : QLatin1String(".nullslast");
  next.order_ << term;
  return next;
}

PostgrestBuilder PostgrestBuilder::limit(int count) const {
  PostgrestBuilder next = *this;
  next.limit_ = count;
  return next;
}

PostgrestBuilder PostgrestBuilder::single() const {
  PostgrestBuilder next = *this;
  next.cardinality_ = Cardinality::single;
  return next;
}

PostgrestBuilder PostgrestBuilder::maybeSingle() const {
  PostgrestBuilder next = *this;
  next.cardinality_ = Cardinality::maybeSingle;
  return next;
}

PostgrestBuilder PostgrestBuilder::timeout(std::chrono::milliseconds limit) const {
  PostgrestBuilder next = *this;
  next.timeout_ = limit;
  return next;
}

namespace {

struct PreparedRequest {
  QByteArray method;
  QUrl url;
  detail::HttpHeaders headers;
  std::optional<QByteArray> body;
  std::chrono::milliseconds timeout;
  bool single = false;
  bool maybeSingle = false;
  QString table;
};

QCoro::Task<Json> run(detail::CorePtr core, PreparedRequest request) {
  const QString token = co_await detail::accessToken(core);
  detail::HttpHeaders headers = core->headers(token);
  headers.append(request.headers);
  const detail::HttpResponse response = co_await detail::send(
      core, request.method, request.url, headers, request.body, request.timeout);
  if (!response.ok())
    throw detail::postgrestErrorOf(response);
  if (response.body.trimmed().isEmpty()) {
    if (request.single) {
      throw PostgrestException(response.status, QStringLiteral("PGRST116"),
                               QStringLiteral("no row came back"));
    }
    co_return Json();
  }
  Json json = detail::parseJson(response.body);
  if (request.single && !json.is_object()) {
    throw FormatException(QStringLiteral("the answer is not one row"));
  }
  if (request.maybeSingle) {
    if (!json.is_array())
      throw FormatException(QStringLiteral("the answer is not a list of rows"));
    if (json.size() > 1) {
      throw PostgrestException(406, QStringLiteral("PGRST116"),
                               QStringLiteral("JSON object requested, multiple rows returned"),
                               QStringLiteral("The result contains %1 rows").arg(json.size()));
    }
    co_return json.empty() ? Json() : json.front();
  }
  co_return json;
}

}  // namespace

QCoro::Task<nlohmann::ordered_json> PostgrestBuilder::execute() const {
  PreparedRequest request;
  request.table = table_;
  request.timeout = timeout_.value_or(core_->options.requestTimeout);

  QList<QByteArray> query;
  if (columns_)
    query << "select=" + detail::encodeQueryValue(*columns_, kSyntax);
  for (const auto& [column, value] : filters_) {
    const qsizetype dot = value.indexOf(QLatin1Char('.'));
    query << detail::encodeQueryValue(column) + '=' + value.left(dot + 1).toLatin1() +
                 detail::encodeQueryValue(value.mid(dot + 1));
  }
  if (!order_.isEmpty()) {
    query << "order=" + detail::encodeQueryValue(order_.join(QLatin1Char(',')), kSyntax);
  }
  if (limit_)
    query << "limit=" + QByteArray::number(*limit_);
  if (upsert_ && !onConflict_.isEmpty()) {
    query << "on_conflict=" + detail::encodeQueryValue(onConflict_, kSyntax);
  }
  request.url = core_->endpoint("/rest/v1/" + detail::encodeQueryValue(table_), query.join('&'));

  QList<QByteArray> prefer;
  switch (method_) {
    case Method::get:
      request.method = "GET";
      break;
    case Method::post:
      request.method = "POST";
      break;
    case Method::patch:
      request.method = "PATCH";
      break;
    case Method::del:
      request.method = "DELETE";
      break;
  }
  if (method_ != Method::get) {
    prefer << (columns_ ? QByteArrayLiteral("return=representation")
                        : QByteArrayLiteral("return=minimal"));
  }
  if (upsert_) {
    prefer << (ignoreDuplicates_ ? QByteArrayLiteral("resolution=ignore-duplicates")
                                 : QByteArrayLiteral("resolution=merge-duplicates"));
  }
  if (!prefer.isEmpty())
    request.headers.append({QByteArrayLiteral("Prefer"), prefer.join(',')});

  // The service answers one row as an object; a minimal write answers nothing to check.
  const bool answersRows = method_ == Method::get || columns_.has_value();
  request.single = cardinality_ == Cardinality::single && answersRows;
  request.maybeSingle = cardinality_ == Cardinality::maybeSingle && answersRows;
  request.headers.append({QByteArrayLiteral("Accept"),
                          request.single ? QByteArrayLiteral("application/vnd.pgrst.object+json")
                                         : QByteArrayLiteral("application/json")});
  if (body_) {
    request.headers.append(
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = detail::toBody(*body_);
  }
  return run(core_, std::move(request));
}

}  // namespace tavisor
