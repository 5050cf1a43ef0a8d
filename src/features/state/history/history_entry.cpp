/*
 * Converts dictations between HistoryEntry and the JSON bytes of the history file. Encoding writes
 * each entry through toJson; decoding parses the bytes, checks for an array and passes each
 * element to fromJson. Failures surface as FormatException, which decodeHistory either lets
 * through or counts, depending on `skipped`.
 */
#include "features/state/history/history_entry.h"

#include <async/failure.h>

namespace tavisor {

namespace {

using Json = nlohmann::ordered_json;

// A missing key and a value that is not a string fail alike; an empty string is accepted.
QString textOf(const Json& json, const char* key) {
  const auto found = json.find(key);
  if (found == json.end() || !found->is_string())
    throw FormatException(QStringLiteral("history entry without a text \"%1\"").arg(key));
  return QString::fromStdString(found->get<std::string>());
}

}  // namespace

Json HistoryEntry::toJson() const {
  Json json = Json::object();
  // For example, 14:30:00.250 at UTC+2 is written as 12:30:00.250Z on that date. Milliseconds are
  // kept, so entries made within one second still sort correctly.
  json["at"] = at_.toUTC().toString(Qt::ISODateWithMs).toStdString();
  json["text"] = text_.toStdString();
  return json;
}

HistoryEntry HistoryEntry::fromJson(const Json& json) {
  if (!json.is_object())
    throw FormatException(QStringLiteral("history entry is not an object"));
  const QString atText = textOf(json, "at");
  const QDateTime at = QDateTime::fromString(atText, Qt::ISODateWithMs);
  if (!at.isValid())
    throw FormatException(QStringLiteral("history entry with a time that does not parse"));
  // The file keeps times in UTC, where a time late on 9999-12-31 in a zone west of it has no
  // ISO-8601 text: saved again, it would make the whole file unreadable.
  if (at.toUTC().toString(Qt::ISODateWithMs).isEmpty())
    throw FormatException(QStringLiteral("history entry with a time past the year 9999"));
  return HistoryEntry(at, textOf(json, "text"));
}

QByteArray encodeHistory(const QList<HistoryEntry>& entries) {
  Json array = Json::array();
  for (const HistoryEntry& entry : entries)
    array.push_back(entry.toJson());
  return QByteArray::fromStdString(array.dump());
}

QList<HistoryEntry> decodeHistory(const QByteArray& bytes, int* skipped) {
  Json json;
  try {
    // The parser also refuses malformed UTF-8.
    json = Json::parse(bytes.constData(), bytes.constData() + bytes.size());
  } catch (const Json::exception&) {
    throw FormatException(QStringLiteral("history is not JSON"));
  }
  if (!json.is_array())
    throw FormatException(QStringLiteral("history is not a list"));
  QList<HistoryEntry> entries;
  entries.reserve(static_cast<qsizetype>(json.size()));
  for (const Json& element : json) {
    // Without a counter the first bad element ends the decoding, and the entries read so far are
    // lost with the exception.
    if (!skipped) {
      entries << HistoryEntry::fromJson(element);
      continue;
    }
    try {
      entries << HistoryEntry::fromJson(element);
    } catch (const FormatException&) {
      // Adds to the caller's number without resetting it, so the caller has to start it at 0.
      ++*skipped;
    }
  }
  return entries;
}

}  // namespace tavisor
