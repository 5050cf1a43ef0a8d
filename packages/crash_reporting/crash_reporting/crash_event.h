#pragma once

#include "crash_reporting/debug_images.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

enum class CrashLevel { debug, info, warning, error, fatal };

// "debug", "info", "warning", "error", "fatal": the names the service knows.
QString crashLevelName(CrashLevel level);

// One frame of a native stack, listed caller first as the service expects.
struct StackFrame {
  QString function;
  QString module;
  quint64 instructionAddress = 0;

  bool operator==(const StackFrame&) const = default;
};

// How an exception reached the client: `handled` is false for what nobody caught.
struct ExceptionMechanism {
  QString type = QStringLiteral("generic");
  bool handled = true;

  bool operator==(const ExceptionMechanism&) const = default;
};

struct CrashException {
  QString type;
  QString value;
  std::optional<QList<StackFrame>> stacktrace;
  ExceptionMechanism mechanism;

  bool operator==(const CrashException&) const = default;
};

// An empty category, type or message means none.
struct Breadcrumb {
  QString message;
  QString category;
  QString type;
  QDateTime timestamp;
  CrashLevel level = CrashLevel::info;
  QVariantMap data;

  bool operator==(const Breadcrumb&) const = default;
};

// Only `id` leaves the machine unless the client is told to send personal data.
struct CrashUser {
  QString id;
  QString email;
  QString username;
  QString ipAddress;

  bool operator==(const CrashUser&) const = default;
};

struct CrashEvent {
  QString eventId;  // 32 lower-case hex digits; the client fills it in when empty
  QDateTime timestamp;
  CrashLevel level = CrashLevel::error;
  std::optional<CrashException> exception;
  QMap<QString, QVariantMap> contexts;
  std::optional<QList<Breadcrumb>> breadcrumbs;  // none is not the same as an empty list
  std::optional<CrashUser> user;
  QString environment;
  QString release;
  std::optional<QVariantMap> request;
  QString platform = QStringLiteral("native");
  // The loaded objects the stack's frames point into; the client fills them in when empty.
  QList<DebugImage> debugImages;

  bool operator==(const CrashEvent&) const = default;
};

// A fresh event id: 32 lower-case hex digits.
QString newCrashEventId();

// The event as the service reads it. Empty optional fields are left out.
nlohmann::ordered_json toJson(const CrashEvent& event, const QString& clientName,
                              const QString& clientVersion);

// A Qt value as JSON: maps, lists, texts, numbers, booleans and null; anything else as text.
nlohmann::ordered_json variantToJson(const QVariant& value);

}  // namespace tavisor
