#pragma once

#include <qcoro/qcorotask.h>
#include <QList>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>

namespace tavisor {

namespace detail {
struct SupabaseCore;
}

// A value of a filter, written the way the table service reads it ("true", "12", "null").
class FilterValue {
 public:
  FilterValue(const QString& text) : text_(text) {}
  FilterValue(const char* text) : text_(QString::fromUtf8(text)) {}
  FilterValue(bool value) : text_(value ? QStringLiteral("true") : QStringLiteral("false")) {}
  FilterValue(int value) : text_(QString::number(value)) {}
  FilterValue(qint64 value) : text_(QString::number(value)) {}
  FilterValue(double value) : text_(QString::number(value, 'g', 17)) {}
  FilterValue(std::nullptr_t) : text_(QStringLiteral("null")) {}
  FilterValue(const nlohmann::ordered_json& value);

  const QString& text() const { return text_; }

 private:
  QString text_;
};

// A request to one table, built step by step and sent by `execute`:
//   co_await client.from("vocabulary").select("id, term").eq("user_id", me)
//       .order("updated_at", false, false).execute();
//   co_await client.from("vocabulary").insert(row).select("id, term").single().execute();
// `execute` gives the rows as a JSON array, one row as an object for single (null for an
// absent row with maybeSingle), and null for a write that asked for no rows back. A write
// followed by `select` answers the rows it changed. Failures: PostgrestException (answered
// by the service), TimeoutException, SocketException, FormatException.
class PostgrestBuilder {
 public:
  PostgrestBuilder(std::shared_ptr<detail::SupabaseCore> core, QString table);

  PostgrestBuilder select(const QString& columns = QStringLiteral("*")) const;
  PostgrestBuilder insert(nlohmann::ordered_json values) const;
  PostgrestBuilder update(nlohmann::ordered_json values) const;
  // Inserts, or merges into the row that has the same values in `onConflict` (the
  // primary key when empty); with `ignoreDuplicates` such rows are left alone.
  PostgrestBuilder upsert(nlohmann::ordered_json values, const QString& onConflict = {},
                          bool ignoreDuplicates = false) const;
  PostgrestBuilder remove() const;

  PostgrestBuilder eq(const QString& column, const FilterValue& value) const;
  PostgrestBuilder neq(const QString& column, const FilterValue& value) const;
  PostgrestBuilder gt(const QString& column, const FilterValue& value) const;
  PostgrestBuilder gte(const QString& column, const FilterValue& value) const;
  PostgrestBuilder lt(const QString& column, const FilterValue& value) const;
  PostgrestBuilder lte(const QString& column, const FilterValue& value) const;
  // `is` compares with null, true or false.
  PostgrestBuilder is(const QString& column, const FilterValue& value) const;
  PostgrestBuilder in(const QString& column, const QList<FilterValue>& values) const;

  // Nulls sort as the service does (last when ascending, first when descending) unless
  // `nullsFirst` says otherwise.
  PostgrestBuilder order(const QString& column, bool ascending = true,
                         std::optional<bool> nullsFirst = std::nullopt) const;
  PostgrestBuilder limit(int count) const;

  // Exactly one row, else a PostgrestException "PGRST116".
  PostgrestBuilder single() const;
  // At most one row: null when there is none.
  PostgrestBuilder maybeSingle() const;

  // Replaces the client's time limit for this request.
  PostgrestBuilder timeout(std::chrono::milliseconds limit) const;

  QCoro::Task<nlohmann::ordered_json> execute() const;

 private:
  enum class Method { get, post, patch, del };
  enum class Cardinality { many, single, maybeSingle };

  PostgrestBuilder filter(const QString& column, const char* op, const QString& value) const;

  std::shared_ptr<detail::SupabaseCore> core_;
  QString table_;
  Method method_ = Method::get;
  std::optional<QString> columns_;
  std::optional<nlohmann::ordered_json> body_;
  QList<QPair<QString, QString>> filters_;  // column, "op.value" (not yet encoded)
  QStringList order_;
  std::optional<int> limit_;
  QString onConflict_;
  bool upsert_ = false;
  bool ignoreDuplicates_ = false;
  Cardinality cardinality_ = Cardinality::many;
  std::optional<std::chrono::milliseconds> timeout_;
};

}  // namespace tavisor
