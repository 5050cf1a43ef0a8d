#include "core/autopilot/numbers_snapshot.h"

namespace tavisor {

nlohmann::ordered_json NumbersSnapshot::toJson() const {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["document"] = target.document.toStdString();
  json["table"] = target.table.toStdString();
  json["row_count"] = rowCount;
  json["column_count"] = columnCount;
  json["header_rows"] = headerRows;
  json["used_rows"] = usedRows;
  json["used_columns"] = usedColumns;
  nlohmann::ordered_json table = nlohmann::ordered_json::array();
  for (const QStringList& row : rows) {
    nlohmann::ordered_json cells = nlohmann::ordered_json::array();
    for (const QString& cell : row)
      cells.push_back(cell.toStdString());
    table.push_back(std::move(cells));
  }
  json["rows"] = std::move(table);
  return json;
}

}  // namespace tavisor
