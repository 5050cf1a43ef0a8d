#include "core/dictation/pill_model.h"

#include <async/failure.h>

namespace tavisor {

QString pillPhaseName(PillPhase phase) {
  switch (phase) {
    case PillPhase::listening:
      return QStringLiteral("listening");
    case PillPhase::processing:
      return QStringLiteral("processing");
    case PillPhase::done:
      return QStringLiteral("done");
    case PillPhase::error:
      return QStringLiteral("error");
    case PillPhase::notice:
      return QStringLiteral("notice");
  }
  return QStringLiteral("listening");
}

std::optional<PillPhase> pillPhaseFromName(const QString& name) {
  for (const PillPhase phase : kPillPhases) {
    if (pillPhaseName(phase) == name)
      return phase;
  }
  return std::nullopt;
}

QString LanguageChoice::toString() const {
  return QStringLiteral("LanguageChoice(") + code_ + QLatin1Char(')');
}

QCborMap LanguageChoice::toMap() const {
  QCborMap map;
  map.insert(QStringLiteral("code"), code_);
  map.insert(QStringLiteral("label"), label_);
  map.insert(QStringLiteral("native"), native_);
  return map;
}

LanguageChoice LanguageChoice::fromMap(const QCborValue& value) {
  if (!value.isMap())
    throw FormatException(QStringLiteral("a language choice is not a map"));
  const QCborMap map = value.toMap();
  QString fields[3];
  const char* const keys[3] = {"code", "label", "native"};
  for (int i = 0; i < 3; ++i) {
    const QCborValue entry = map.value(QLatin1String(keys[i]));
    if (!entry.isString())
      throw FormatException(
          QStringLiteral("language choice \"%1\" is not a text").arg(QLatin1String(keys[i])));
    fields[i] = entry.toString();
  }
  return LanguageChoice(fields[0], fields[1], fields[2]);
}

size_t qHash(const LanguageChoice& choice, size_t seed) noexcept {
  return qHashMulti(seed, choice.code(), choice.label(), choice.native());
}

PillModel PillModel::copyWith(const PillModelChanges& changes) const {
  PillModel next = *this;
  if (changes.phase)
    next.phase_ = *changes.phase;
  if (changes.levels)
    next.levels_ = *changes.levels;
  if (changes.clearTarget) {
    next.target_.reset();
  } else if (changes.target) {
    next.target_ = changes.target;
  }
  return next;
}

bool PillModel::operator==(const PillModel& other) const {
  if (phase_ != other.phase_ || levels_.size() != other.levels_.size())
    return false;
  // Element by element: QList's own == treats shared storage as equal, NaN or not.
  for (qsizetype i = 0; i < levels_.size(); ++i) {
    if (!(levels_[i] == other.levels_[i]))
      return false;
  }
  return target_ == other.target_ && message_ == other.message_ && autopilot_ == other.autopilot_ &&
         rewriting_ == other.rewriting_;
}

QString PillModel::toString() const {
  return QStringLiteral("PillModel(") + pillPhaseName(phase_) + QStringLiteral(", bands: ") +
         QString::number(levels_.size()) + QStringLiteral(", target: ") +
         (target_ ? target_->code() : QStringLiteral("none")) + QLatin1Char(')');
}

size_t qHash(const PillModel& model, size_t seed) noexcept {
  size_t levels = 0;
  for (const double level : model.levels()) {
    // -0.0 == 0.0, so both must hash as 0.0.
    levels = qHashMulti(levels, level == 0.0 ? 0.0 : level);
  }
  const size_t target = model.target() ? qHash(*model.target()) : 0;
  const size_t message = model.message() ? qHash(*model.message()) : 0;
  return qHashMulti(seed, int(model.phase()), levels, model.target().has_value(), target,
                    model.message().has_value(), message, model.autopilot(), model.rewriting());
}

}  // namespace tavisor
