#pragma once

// What the dictation pill shows. Pure values shared by the main engine and the overlay
// engine: no providers here, so the overlay engine can decode without them.

#include <QCborMap>
#include <QCborValue>
#include <QHashFunctions>
#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

namespace tavisor {

enum class PillPhase { listening, processing, done, error, notice };

inline constexpr std::array<PillPhase, 5> kPillPhases = {PillPhase::listening,
                                                         PillPhase::processing, PillPhase::done,
                                                         PillPhase::error, PillPhase::notice};

// The name the phase travels by: "listening", "processing", "done", "error", "notice".
QString pillPhaseName(PillPhase phase);
// None for anything but one of the five names (case matters).
std::optional<PillPhase> pillPhaseFromName(const QString& name);

// A language the pill can offer as translation target.
class LanguageChoice {
 public:
  LanguageChoice() = default;
  LanguageChoice(QString code, QString label, QString native)
      : code_(std::move(code)), label_(std::move(label)), native_(std::move(native)) {}

  // Language code, such as "en".
  const QString& code() const { return code_; }
  // English name of the language.
  const QString& label() const { return label_; }
  // The language's own name for itself.
  const QString& native() const { return native_; }

  bool operator==(const LanguageChoice&) const = default;

  // "LanguageChoice(en)".
  QString toString() const;

  // {"code", "label", "native"}, all texts.
  QCborMap toMap() const;
  // Requires a map whose three entries are all texts; throws FormatException otherwise.
  static LanguageChoice fromMap(const QCborValue& value);

 private:
  QString code_;
  QString label_;
  QString native_;
};

size_t qHash(const LanguageChoice& choice, size_t seed = 0) noexcept;

class PillModel;

// The fields a PillModel::copyWith may replace; unset ones are kept. `clearTarget` drops
// the target whatever `target` says.
// Written as pill.copyWith({.phase = PillPhase::done}).
struct PillModelChanges {
  // Every member has an initializer so designated initializers may leave any out.
  std::optional<PillPhase> phase = std::nullopt;
  std::optional<QList<double>> levels = std::nullopt;
  std::optional<LanguageChoice> target = std::nullopt;
  bool clearTarget = false;
};

class PillModel {
 public:
  // Listening, no levels, no target, no message, both flags off.
  PillModel() = default;
  explicit PillModel(PillPhase phase, QList<double> levels = {},
                     std::optional<LanguageChoice> target = std::nullopt,
                     std::optional<QString> message = std::nullopt, bool autopilot = false,
                     bool rewriting = false)
      : phase_(phase),
        levels_(std::move(levels)),
        target_(std::move(target)),
        message_(std::move(message)),
        autopilot_(autopilot),
        rewriting_(rewriting) {}

  PillPhase phase() const { return phase_; }
  // Spectrum band levels, 0 to 1, drawn as bars while listening.
  const QList<double>& levels() const { return levels_; }
  // Translation target shown as a badge; none for plain dictation.
  const std::optional<LanguageChoice>& target() const { return target_; }
  // Text of the error and notice faces.
  const std::optional<QString>& message() const { return message_; }
  // The dictation is an Autopilot command.
  bool autopilot() const { return autopilot_; }
  // The dictation will replace the selected text.
  bool rewriting() const { return rewriting_; }

  // Message and flags always carry over: a new message or new flags need a new model.
  PillModel copyWith(const PillModelChanges& changes) const;

  // Levels compare numerically pair by pair, so 0.0 equals -0.0 and a NaN equals nothing
  // (not even itself: a model holding a NaN level is unequal to its own copy).
  bool operator==(const PillModel& other) const;

  // "PillModel(listening, bands: 11, target: en)"; "none" without a target.
  QString toString() const;

 private:
  PillPhase phase_ = PillPhase::listening;
  QList<double> levels_;
  std::optional<LanguageChoice> target_;
  std::optional<QString> message_;
  bool autopilot_ = false;
  bool rewriting_ = false;
};

// Equal models hash alike; a zero level hashes the same whatever its sign.
size_t qHash(const PillModel& model, size_t seed = 0) noexcept;

}  // namespace tavisor

template <>
struct std::hash<tavisor::LanguageChoice> {
  std::size_t operator()(const tavisor::LanguageChoice& choice) const noexcept {
    return tavisor::qHash(choice);
  }
};

template <>
struct std::hash<tavisor::PillModel> {
  std::size_t operator()(const tavisor::PillModel& model) const noexcept {
    return tavisor::qHash(model);
  }
};
