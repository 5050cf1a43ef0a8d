/*
 * Writes and reads envelopes, the byte format in which crash events travel. encodeEvent wraps one
 * event's JSON in an Envelope and hands it to encode; parse goes the other way, moving one
 * position forward through the bytes and giving up at the first malformed part.
 */
#include "crash_reporting/envelope.h"

#include "crash_reporting/crash_client.h"

namespace tavisor {

namespace {

// dump without an indent gives a single line, and line breaks inside strings are escaped, so the
// newline added here is the only one.
QByteArray line(const nlohmann::ordered_json& json) {
  return QByteArray::fromStdString(json.dump()) + '\n';
}

// The last argument turns exceptions off: bad JSON comes back as a discarded value and ends as
// nullopt.
std::optional<nlohmann::ordered_json> parseObject(QByteArrayView bytes) {
  auto json = nlohmann::ordered_json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (json.is_discarded() || !json.is_object())
    return std::nullopt;
  return json;
}

}  // namespace

QByteArray envelopeContentType() {
  return QByteArrayLiteral("application/x-sentry-envelope");
}

QByteArray Envelope::encodeEvent(const QString& eventId, const QByteArray& eventJson,
                                 const Dsn& dsn, const QDateTime& sentAt) {
  Envelope envelope;
  envelope.header = {{"event_id", eventId.toStdString()},
                     {"dsn", dsn.toString().toStdString()},
                     {"sent_at", sentAt.toUTC().toString(Qt::ISODateWithMs).toStdString()},
                     {"sdk",
                      {{"name", CrashClient::clientName().toStdString()},
                       {"version", CrashClient::clientVersion().toStdString()}}}};
  envelope.items.append({{{"type", "event"}}, eventJson});
  return envelope.encode();
}

QByteArray Envelope::encode() const {
  QByteArray out = line(header);
  for (const auto& item : items) {
    // The length is set on a copy, from the payload itself, so a wrong or missing length in the
    // item's own header does no harm and the item stays unchanged.
    auto itemHeader = item.header;
    itemHeader["length"] = item.payload.size();
    out += line(itemHeader);
    out += item.payload;
    out += '\n';
  }
  return out;
}

std::optional<Envelope> Envelope::parse(const QByteArray& bytes) {
  qsizetype pos = bytes.indexOf('\n');
  Envelope envelope;
  auto header = parseObject(QByteArrayView(bytes).first(pos < 0 ? bytes.size() : pos));
  if (!header)
    return std::nullopt;
  envelope.header = std::move(*header);
  pos = pos < 0 ? bytes.size() : pos + 1;

  // No bytes after the header line is valid and gives an envelope without items.
  while (pos < bytes.size()) {
    const qsizetype end = bytes.indexOf('\n', pos);
    auto itemHeader =
        parseObject(QByteArrayView(bytes).sliced(pos, (end < 0 ? bytes.size() : end) - pos));
    if (!itemHeader || !itemHeader->contains("type") || !(*itemHeader)["type"].is_string())
      return std::nullopt;
    pos = end < 0 ? bytes.size() : end + 1;

    EnvelopeItem item;
    if (itemHeader->contains("length")) {
      const auto& length = (*itemHeader)["length"];
      // The length is compared while still unsigned, before the cast to qsizetype. With 10 bytes
      // left, 10 passes and 11 is refused, as are negative and fractional numbers.
      if (!length.is_number_unsigned() || length.get<quint64>() > quint64(bytes.size() - pos))
        return std::nullopt;
      item.payload = bytes.mid(pos, qsizetype(length.get<quint64>()));
      pos += item.payload.size();
      // The newline after a counted payload may be missing only at the very end of the bytes.
      if (pos < bytes.size()) {
        if (bytes[pos] != '\n')
          return std::nullopt;
        ++pos;
      }
    } else {
      // Without a length the payload runs to the end of its line.
      const qsizetype payloadEnd = bytes.indexOf('\n', pos);
      item.payload = bytes.mid(pos, (payloadEnd < 0 ? bytes.size() : payloadEnd) - pos);
      pos = payloadEnd < 0 ? bytes.size() : payloadEnd + 1;
    }
    item.header = std::move(*itemHeader);
    envelope.items.append(std::move(item));
  }
  return envelope;
}

}  // namespace tavisor
