/*
 * Converts hotkey bindings and events between C++ types and the CBOR maps exchanged with the host.
 * A binding goes out through toArguments, which writes its enums as names; an event comes in
 * through fromValue, which checks the map before building a TapEvent. The name functions supply
 * the wire words, and the textForm overloads put the enum's type name in front of the same words.
 */
#include "tavisor_hotkey/tap_binding.h"

#include <async/failure.h>

#include <QCborArray>
#include <QHashFunctions>

#include <array>
#include <utility>

namespace tavisor {

namespace {

// Both directions of the modifier conversion read this table, so they cannot disagree. A new
// modifier needs a row here and a larger array size; without a row its name comes out empty.
constexpr std::array<std::pair<TapModifier, const char*>, 6> kModifierNames{{
    {TapModifier::fn, "fn"},
    {TapModifier::control, "control"},
    {TapModifier::rightControl, "rightControl"},
    {TapModifier::shift, "shift"},
    {TapModifier::alt, "alt"},
    {TapModifier::meta, "meta"},
}};

}  // namespace

QString tapModifierName(TapModifier modifier) {
  for (const auto& [value, name] : kModifierNames) {
    if (value == modifier)
      return QString::fromLatin1(name);
  }
  return {};
}

std::optional<TapModifier> tapModifierFromName(const QString& name) {
  for (const auto& [value, text] : kModifierNames) {
    // The match is exact and case-sensitive: "rightControl" is found, "rightcontrol" gives
    // nullopt.
    if (name == QLatin1String(text))
      return value;
  }
  return std::nullopt;
}

QString textForm(TapModifier modifier) {
  return QStringLiteral("TapModifier.") + tapModifierName(modifier);
}

// The value is not looked at, as the enum has a single one. A second trigger would also be sent as
// "tap" until this function tells them apart.
QString tapTriggerName(TapTrigger) {
  return QStringLiteral("tap");
}

QString textForm(TapTrigger trigger) {
  return QStringLiteral("TapTrigger.") + tapTriggerName(trigger);
}

QString tapPhaseName(TapPhase phase) {
  return phase == TapPhase::end ? QStringLiteral("end") : QStringLiteral("begin");
}

QString textForm(TapPhase phase) {
  return QStringLiteral("TapPhase.") + tapPhaseName(phase);
}

QString hotkeyRegistrationName(HotkeyRegistration registration) {
  // With no default label, compilers can warn when a new enumerator lacks a case. The return after
  // the switch serves values outside the enum.
  switch (registration) {
    case HotkeyRegistration::ok:
      return QStringLiteral("ok");
    case HotkeyRegistration::accessibilityDenied:
      return QStringLiteral("accessibilityDenied");
    case HotkeyRegistration::unsupportedPlatform:
      return QStringLiteral("unsupportedPlatform");
    case HotkeyRegistration::unknownError:
      return QStringLiteral("unknownError");
  }
  return {};
}

QString textForm(HotkeyRegistration registration) {
  return QStringLiteral("HotkeyRegistration.") + hotkeyRegistrationName(registration);
}

TapBinding::TapBinding(QString id, const QList<TapModifier>& modifiers, QString key,
                       TapTrigger trigger)
    : id_(std::move(id)), key_(std::move(key)), trigger_(trigger) {
  // Order is kept, so {shift, meta, shift} becomes {shift, meta}. The names reach the host in this
  // order.
  for (auto m : modifiers) {
    if (!modifiers_.contains(m))
      modifiers_.append(m);
  }
}

QCborMap TapBinding::toArguments() const {
  QCborArray names;
  for (auto m : modifiers_)
    names.append(tapModifierName(m));
  QCborMap arguments;
  arguments.insert(QStringLiteral("id"), id_);
  arguments.insert(QStringLiteral("modifiers"), names);
  // An empty key is still inserted, so the map has the same five entries for every binding.
  arguments.insert(QStringLiteral("key"), key_);
  arguments.insert(QStringLiteral("trigger"), tapTriggerName(trigger_));
  arguments.insert(QStringLiteral("holdThresholdMs"), qint64(holdThresholdMs));
  return arguments;
}

TapEvent TapEvent::fromValue(const QCborValue& value) {
  if (!value.isMap())
    throw FormatException(QStringLiteral("hotkey event is not a map"));
  const QCborMap map = value.toMap();
  // A missing entry reads as an undefined value, which is not a string, so an absent id and an id
  // of the wrong type end in the same exception.
  const QCborValue id = map.value(QStringLiteral("id"));
  if (!id.isString())
    throw FormatException(QStringLiteral("hotkey event without a text id"));
  const QCborValue phase = map.value(QStringLiteral("phase"));
  // The type is checked before the text, so a number here is not an error: 1, "END" and a missing
  // phase all count as begin.
  const bool ended = phase.isString() && phase.toString() == QLatin1String("end");
  return TapEvent{id.toString(), ended ? TapPhase::end : TapPhase::begin};
}

QString TapEvent::toString() const {
  return QStringLiteral("TapEvent(") + id + QStringLiteral(", ") + tapPhaseName(phase) +
         QLatin1Char(')');
}

size_t qHash(const TapEvent& event, size_t seed) {
  // Hashes the same two fields that the defaulted == compares, so equal events get equal hashes. A
  // field added to TapEvent joins the comparison by itself, but not this hash.
  return qHashMulti(seed, event.id, static_cast<int>(event.phase));
}

}  // namespace tavisor
