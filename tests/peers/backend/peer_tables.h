#pragma once

#include "peer_http.h"

#include <QDateTime>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

namespace tavisor::peer {

enum class ColumnType { uuid, text, boolean, integer, number, timestamptz, textArray, jsonb };
enum class ColumnDefault { null, value, now, uuid, identity, authUid };

struct Column {
  QString name;
  ColumnType type = ColumnType::text;
  bool nullable = true;
  ColumnDefault fill = ColumnDefault::null;
  nlohmann::ordered_json value;  // for ColumnDefault::value
  QStringList allowed;           // a check constraint on text values
};

// A unique key; `lowered` columns compare ignoring case and `liveOnly` keys hold only
// among rows whose "deleted_at" is null (a partial index).
struct UniqueKey {
  QString name;
  QStringList columns;
  QStringList lowered;
  bool liveOnly = false;
};

struct Table {
  QString name;
  std::vector<Column> columns;
  std::vector<UniqueKey> keys;  // the first is the primary key
  bool exposed = true;          // reachable through the table interface
  bool touchesUpdatedAt = false;
  qint64 nextId = 1;
  std::vector<nlohmann::ordered_json> rows;

  const Column* column(const QString& name) const;
};

// A failed statement as the table interface reports it.
struct TableError {
  int status = 400;
  QString code;
  QString message;
  QString details;
  PeerReply reply() const;
};

// The tables of the backend and the table interface over them. Every row has a
// "user_id"; a request sees and changes only the rows of its user (none without one).
class TableStore {
 public:
  TableStore();

  void setClock(std::function<QDateTime()> clock) { clock_ = std::move(clock); }
  QDateTime now() const { return clock_(); }

  Table* table(const QString& name);
  const Table* table(const QString& name) const;

  PeerReply handle(const PeerRequest& request, const QString& table, const QString& userId);

  // Adds a row as the backend's own code would, without the per-user rules; fills
  // defaults and checks types. The completed row, or the error.
  std::variant<nlohmann::ordered_json, TableError> insert(const QString& table,
                                                          const nlohmann::ordered_json& row);
  void removeRowsOf(const QString& userId);

  static QString timestamp(const QDateTime& time);
  static std::optional<QDateTime> parseTimestamp(const QString& text);

 private:
  std::variant<nlohmann::ordered_json, TableError> coerce(
      const Table& table, const Column& column, const nlohmann::ordered_json& value) const;
  std::variant<nlohmann::ordered_json, TableError> completeRow(Table& table,
                                                               const nlohmann::ordered_json& item,
                                                               const QString& userId) const;
  std::optional<TableError> checkKeys(const Table& table,
                                      const std::vector<nlohmann::ordered_json>& rows) const;

  std::vector<Table> tables_;
  std::function<QDateTime()> clock_;
};

}  // namespace tavisor::peer
