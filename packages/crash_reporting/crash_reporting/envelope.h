#pragma once

#include "crash_reporting/dsn.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

// The service's envelope: a JSON header line, then items, each a JSON header line
// (with the payload's length in bytes) and the payload.
struct EnvelopeItem {
  nlohmann::ordered_json header;
  QByteArray payload;
};

struct Envelope {
  nlohmann::ordered_json header;
  QList<EnvelopeItem> items;

  // One event: header {event_id, dsn, sent_at, sdk}, item {type "event", length}.
  static QByteArray encodeEvent(const QString& eventId, const QByteArray& eventJson, const Dsn& dsn,
                                const QDateTime& sentAt);
  QByteArray encode() const;
  // nullopt when the bytes are not a well-formed envelope.
  static std::optional<Envelope> parse(const QByteArray& bytes);
};

// "application/x-sentry-envelope"
QByteArray envelopeContentType();

}  // namespace tavisor
