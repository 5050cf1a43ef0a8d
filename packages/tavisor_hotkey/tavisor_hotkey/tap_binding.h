#pragma once

#include <QCborMap>
#include <QCborValue>
#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// A modifier of a plug-in binding; the host ignores rightControl.
enum class TapModifier { fn, control, rightControl, shift, alt, meta };
QString tapModifierName(TapModifier modifier);
std::optional<TapModifier> tapModifierFromName(const QString& name);
QString textForm(TapModifier modifier);  // "TapModifier.fn"

// The application always sends tap; the host also knows a hold trigger.
enum class TapTrigger { tap };
QString tapTriggerName(TapTrigger trigger);
QString textForm(TapTrigger trigger);  // "TapTrigger.tap"

enum class TapPhase { begin, end };
QString tapPhaseName(TapPhase phase);
QString textForm(TapPhase phase);  // "TapPhase.begin"

enum class HotkeyRegistration { ok, accessibilityDenied, unsupportedPlatform, unknownError };
QString hotkeyRegistrationName(HotkeyRegistration registration);
QString textForm(HotkeyRegistration registration);  // "HotkeyRegistration.ok"

// A chord binding as the host's plug-in takes it.
class TapBinding {
 public:
  // Duplicate modifiers are kept once, at their first place.
  TapBinding(QString id, const QList<TapModifier>& modifiers, QString key = {},
             TapTrigger trigger = TapTrigger::tap);

  const QString& id() const { return id_; }
  const QList<TapModifier>& modifiers() const { return modifiers_; }
  const QString& key() const { return key_; }
  TapTrigger trigger() const { return trigger_; }

  // The "register" arguments: id, modifiers (names in order), key, trigger, holdThresholdMs.
  QCborMap toArguments() const;

  static constexpr int holdThresholdMs = 350;

 private:
  QString id_;
  QList<TapModifier> modifiers_;
  QString key_;
  TapTrigger trigger_;
};

// A chord event from the host.
struct TapEvent {
  QString id;
  TapPhase phase = TapPhase::begin;

  // Reads {"id": text, "phase": "end" | anything}; a missing or other phase is begin.
  // Throws FormatException when the value is not a map or its "id" is not text.
  static TapEvent fromValue(const QCborValue& value);

  QString toString() const;  // "TapEvent(dictate, begin)"

  friend bool operator==(const TapEvent&, const TapEvent&) = default;
};

size_t qHash(const TapEvent& event, size_t seed = 0);

}  // namespace tavisor
