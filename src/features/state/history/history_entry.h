#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <nlohmann/json.hpp>

namespace tavisor {

// One kept dictation: when it was made and its text, exactly as delivered.
class HistoryEntry {
 public:
  HistoryEntry() = default;
  HistoryEntry(QDateTime at, QString text) : at_(std::move(at)), text_(std::move(text)) {}

  const QDateTime& at() const { return at_; }
  const QString& text() const { return text_; }

  // {"at": the time in UTC as ISO-8601 text, "text": the text}.
  nlohmann::ordered_json toJson() const;
  // Fails with FormatException for anything but an object with a parsable "at" and a text
  // "text".
  static HistoryEntry fromJson(const nlohmann::ordered_json& json);

  // Times compare as instants, whatever their zone.
  bool operator==(const HistoryEntry&) const = default;

 private:
  QDateTime at_;
  QString text_;
};

// The history file: a JSON array of entries, in the order given.
QByteArray encodeHistory(const QList<HistoryEntry>& entries);
// Fails with FormatException when the bytes are not JSON or not an array of entries. With
// `skipped`, an element that is no entry is left out and counted there instead.
QList<HistoryEntry> decodeHistory(const QByteArray& bytes, int* skipped = nullptr);

}  // namespace tavisor
