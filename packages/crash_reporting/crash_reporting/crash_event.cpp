/*
 * Turns a crash event into the JSON object sent to the error tracker. The work runs top down:
 * toJson writes the event's own fields and hands nested parts to small helpers, one per kind of
 * record, while free-form data goes through mapToJson and variantToJson, which call each other to
 * any depth. Nothing here keeps state, so the result depends on the arguments, plus the clock
 * where a time is not valid. The ordered JSON type keeps keys in the order they are inserted.
 */
#include "crash_reporting/crash_event.h"

#include <QUuid>

namespace tavisor {

namespace {

// toStdString encodes as UTF-8, which the JSON library needs: by default its dump throws on bytes
// that are not valid UTF-8.
std::string text(const QString& value) {
  return value.toStdString();
}

// Converting to UTC first makes the text end in "Z": 14:00:00.250 at +02:00 ends up as
// 12:00:00.250Z. An invalid time gives an empty text, so callers with a required time substitute
// one beforehand.
std::string timestampText(const QDateTime& time) {
  return text(time.toUTC().toString(Qt::ISODateWithMs));
}

// Unpadded hex, so 4096 becomes "0x1000". Text also keeps all 64 bits for readers that hold JSON
// numbers as doubles.
std::string hexAddress(quint64 address) {
  return text(QStringLiteral("0x") + QString::number(address, 16));
}

nlohmann::ordered_json mapToJson(const QVariantMap& map) {
  // Starting from object() makes an empty map come out as {} and not as null.
  auto out = nlohmann::ordered_json::object();
  for (auto it = map.begin(); it != map.end(); ++it) {
    out[text(it.key())] = variantToJson(it.value());
  }
  return out;
}

nlohmann::ordered_json exceptionToJson(const CrashException& exception) {
  nlohmann::ordered_json out = {{"type", text(exception.type)}, {"value", text(exception.value)}};
  out["mechanism"] = {{"type", text(exception.mechanism.type)},
                      {"handled", exception.mechanism.handled}};
  // A present but empty trace still writes an empty frames list; only an absent one leaves the key
  // out.
  if (exception.stacktrace) {
    auto frames = nlohmann::ordered_json::array();
    for (const auto& frame : *exception.stacktrace) {
      nlohmann::ordered_json f = nlohmann::ordered_json::object();
      if (!frame.function.isEmpty())
        f["function"] = text(frame.function);
      if (!frame.module.isEmpty())
        f["package"] = text(frame.module);
      f["instruction_addr"] = hexAddress(frame.instructionAddress);
      frames.push_back(std::move(f));
    }
    // The double braces matter: the inner pair is a key with its value, the outer one makes the
    // object around it.
    out["stacktrace"] = {{"frames", std::move(frames)}};
  }
  return out;
}

nlohmann::ordered_json breadcrumbToJson(const Breadcrumb& crumb) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // The fallback is the time of serialising, which may be later than the moment the crumb was
  // added.
  out["timestamp"] =
      timestampText(crumb.timestamp.isValid() ? crumb.timestamp : QDateTime::currentDateTimeUtc());
  if (!crumb.type.isEmpty())
    out["type"] = text(crumb.type);
  if (!crumb.category.isEmpty())
    out["category"] = text(crumb.category);
  if (!crumb.message.isEmpty())
    out["message"] = text(crumb.message);
  out["level"] = text(crashLevelName(crumb.level));
  if (!crumb.data.isEmpty())
    out["data"] = mapToJson(crumb.data);
  return out;
}

// Writes whatever is filled in and withholds nothing, so personal fields that must not be sent
// have to be cleared before this point.
nlohmann::ordered_json userToJson(const CrashUser& user) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  if (!user.id.isEmpty())
    out["id"] = text(user.id);
  if (!user.email.isEmpty())
    out["email"] = text(user.email);
  if (!user.username.isEmpty())
    out["username"] = text(user.username);
  if (!user.ipAddress.isEmpty())
    out["ip_address"] = text(user.ipAddress);
  return out;
}

}  // namespace

QString crashLevelName(CrashLevel level) {
  switch (level) {
    case CrashLevel::debug:
      return QStringLiteral("debug");
    case CrashLevel::info:
      return QStringLiteral("info");
    case CrashLevel::warning:
      return QStringLiteral("warning");
    case CrashLevel::error:
      return QStringLiteral("error");
    case CrashLevel::fatal:
      return QStringLiteral("fatal");
  }
  // Reached only by a value outside the enumerators, such as one made by a cast.
  return QStringLiteral("error");
}

// Id128 leaves out the braces and dashes of the usual UUID text.
QString newCrashEventId() {
  return QUuid::createUuid().toString(QUuid::Id128);
}

nlohmann::ordered_json variantToJson(const QVariant& value) {
  // Must come before the switch, or a null value would be converted to its type's default, such as
  // 0 for an int.
  if (value.isNull())
    return nullptr;
  switch (value.typeId()) {
    case QMetaType::QVariantMap:
      return mapToJson(value.toMap());
    // Copied into a sorted map first, because a hash's iteration order is unspecified and the
    // output would vary.
    case QMetaType::QVariantHash: {
      const QVariantHash hash = value.toHash();
      QVariantMap map;
      for (auto it = hash.begin(); it != hash.end(); ++it)
        map.insert(it.key(), it.value());
      return mapToJson(map);
    }
    case QMetaType::QVariantList:
    case QMetaType::QStringList: {
      auto out = nlohmann::ordered_json::array();
      for (const auto& item : value.toList())
        out.push_back(variantToJson(item));
      return out;
    }
    case QMetaType::Bool:
      return value.toBool();
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
      return value.toLongLong();
    // Kept apart from the signed types: read as signed, 18446744073709551615 would turn into -1.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
      return value.toULongLong();
    case QMetaType::Double:
    case QMetaType::Float:
      return value.toDouble();
    case QMetaType::QDateTime:
      return timestampText(value.toDateTime());
    // A type that Qt cannot convert to text ends up as an empty text, without an error.
    default:
      return text(value.toString());
  }
}

nlohmann::ordered_json toJson(const CrashEvent& event, const QString& clientName,
                              const QString& clientVersion) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["event_id"] = text(event.eventId);
  out["timestamp"] =
      timestampText(event.timestamp.isValid() ? event.timestamp : QDateTime::currentDateTimeUtc());
  out["platform"] = text(event.platform);
  out["level"] = text(crashLevelName(event.level));
  if (!event.release.isEmpty())
    out["release"] = text(event.release);
  if (!event.environment.isEmpty())
    out["environment"] = text(event.environment);
  // The exception goes into a one-element "values" list; array() forces the list, which bare
  // braces around a single element would leave open.
  if (event.exception)
    out["exception"] = {
        {"values", nlohmann::ordered_json::array({exceptionToJson(*event.exception)})}};
  if (!event.contexts.isEmpty()) {
    auto contexts = nlohmann::ordered_json::object();
    for (auto it = event.contexts.begin(); it != event.contexts.end(); ++it)
      contexts[text(it.key())] = mapToJson(it.value());
    out["contexts"] = std::move(contexts);
  }
  // Tests presence, not content: an empty list is sent as an empty "values", unlike contexts
  // above, which vanish when empty.
  if (event.breadcrumbs) {
    auto values = nlohmann::ordered_json::array();
    for (const auto& crumb : *event.breadcrumbs)
      values.push_back(breadcrumbToJson(crumb));
    out["breadcrumbs"] = {{"values", std::move(values)}};
  }
  if (event.user)
    out["user"] = userToJson(*event.user);
  if (event.request)
    out["request"] = mapToJson(*event.request);
  if (!event.debugImages.isEmpty()) {
    auto images = nlohmann::ordered_json::array();
    for (const auto& image : event.debugImages) {
      // The address is hex text like the frames' addresses, so the two can be matched, while the
      // size stays a number.
      nlohmann::ordered_json i = {{"type", "elf"},
                                  {"code_file", text(image.codeFile)},
                                  {"image_addr", hexAddress(image.imageAddress)},
                                  {"image_size", image.imageSize}};
      if (!image.debugId.isEmpty())
        i["debug_id"] = text(image.debugId);
      if (!image.codeId.isEmpty())
        i["code_id"] = text(image.codeId);
      images.push_back(std::move(i));
    }
    out["debug_meta"] = {{"images", std::move(images)}};
  }
  out["sdk"] = {{"name", text(clientName)}, {"version", text(clientVersion)}};
  return out;
}

}  // namespace tavisor
