/*
 * Converts account settings between the immutable value class, the backend row and the cached JSON
 * text. The enumerations pass through the wireName and ...FromWire pairs, so both directions share
 * one set of strings. toRow and fromRow do the mapping; encode and decode wrap them with JSON
 * text. fromRow throws on a malformed list or map, while decode turns that failure into no
 * settings.
 */
#include "core/account/account_settings.h"

#include <async/failure.h>

#include <QHash>

namespace tavisor {

using Json = nlohmann::ordered_json;

namespace {

// Leaves the verdict on a non-string to the caller: the language columns throw, while enumeration
// values fall back to a default or are skipped.
std::optional<QString> textOf(const Json& value) {
  if (!value.is_string())
    return std::nullopt;
  return QString::fromStdString(value.get<std::string>());
}

std::string utf8(const QString& text) {
  return text.toStdString();
}

// Gives messages such as "user_settings.languages is not an array". Since it never returns,
// callers may use the checked value straight after the call.
[[noreturn]] void wrongKind(const char* key, const char* expected) {
  throw FormatException(QStringLiteral("user_settings.%1 is not %2")
                            .arg(QLatin1String(key), QLatin1String(expected)));
}

}  // namespace

std::optional<QString> wireName(Formality formality) {
  switch (formality) {
    case Formality::polite:
      return QStringLiteral("polite");
    case Formality::casual:
      return QStringLiteral("casual");
    case Formality::byDefault:
      break;
  }
  return std::nullopt;
}

// An empty optional equals no string, so it falls through to the default. The match is
// case-sensitive: "Polite" also reads as byDefault.
Formality formalityFromWire(const std::optional<QString>& name) {
  if (name == QStringLiteral("polite"))
    return Formality::polite;
  if (name == QStringLiteral("casual"))
    return Formality::casual;
  return Formality::byDefault;
}

QString textForm(Formality formality) {
  switch (formality) {
    case Formality::byDefault:
      return QStringLiteral("Formality.byDefault");
    case Formality::polite:
      return QStringLiteral("Formality.polite");
    case Formality::casual:
      return QStringLiteral("Formality.casual");
  }
  // Reached only by a value outside the enumeration; the switch has no default label, so a
  // compiler can warn when a new enumerator is not handled.
  return {};
}

QString labelOf(Formality formality) {
  switch (formality) {
    case Formality::byDefault:
      return QStringLiteral("Default");
    case Formality::polite:
      return QStringLiteral("Polite");
    case Formality::casual:
      return QStringLiteral("Casual");
  }
  return {};
}

QString wireName(CleanupStyle style) {
  // Anything but polished is written as light, so a further style would need its own branch here
  // and in cleanupStyleFromWire to survive a round trip.
  return style == CleanupStyle::polished ? QStringLiteral("polished") : QStringLiteral("light");
}

CleanupStyle cleanupStyleFromWire(const std::optional<QString>& name) {
  return name == QStringLiteral("polished") ? CleanupStyle::polished : CleanupStyle::light;
}

QString textForm(CleanupStyle style) {
  // Built on the wire name, so changing the stored string changes this text as well.
  return QStringLiteral("CleanupStyle.") + wireName(style);
}

QString labelOf(CleanupStyle style) {
  return style == CleanupStyle::polished ? QStringLiteral("Polished") : QStringLiteral("Light");
}

QString hintOf(CleanupStyle style) {
  return style == CleanupStyle::polished ? QStringLiteral("Well-formed sentences and paragraphs.")
                                         : QStringLiteral("Fix and tidy, keep my wording.");
}

QString wireName(CleanupQuality quality) {
  return quality == CleanupQuality::high ? QStringLiteral("high") : QStringLiteral("standard");
}

CleanupQuality cleanupQualityFromWire(const std::optional<QString>& name) {
  return name == QStringLiteral("high") ? CleanupQuality::high : CleanupQuality::standard;
}

QString textForm(CleanupQuality quality) {
  return QStringLiteral("CleanupQuality.") + wireName(quality);
}

QString labelOf(CleanupQuality quality) {
  return quality == CleanupQuality::high ? QStringLiteral("High") : QStringLiteral("Standard");
}

QString hintOf(CleanupQuality quality) {
  return quality == CleanupQuality::high
             ? QStringLiteral("Slower, better with long or complicated speech.")
             : QStringLiteral("Fastest. Good for everyday dictation.");
}

AccountSettings::AccountSettings(QStringList languages,
                                 std::optional<QString> defaultTargetLanguage,
                                 FormalityMap formality, CleanupStyle cleanupStyle,
                                 CleanupQuality llmQuality, ToneMap appTones)
    : languages_(std::move(languages)),
      defaultTargetLanguage_(std::move(defaultTargetLanguage)),
      formality_(std::move(formality)),
      cleanupStyle_(cleanupStyle),
      llmQuality_(llmQuality),
      appTones_(std::move(appTones)) {}

// Like the other with... functions, this changes one field of a copy and leaves this object alone.
// A default target that is no longer among the new languages is kept; translationTarget() passes
// over it.
AccountSettings AccountSettings::withLanguages(QStringList languages) const {
  AccountSettings copy = *this;
  copy.languages_ = std::move(languages);
  return copy;
}

// Passing none clears the choice. The language is not checked against the list.
AccountSettings AccountSettings::withDefaultTargetLanguage(std::optional<QString> language) const {
  AccountSettings copy = *this;
  copy.defaultTargetLanguage_ = std::move(language);
  return copy;
}

AccountSettings AccountSettings::withFormality(FormalityMap formality) const {
  AccountSettings copy = *this;
  copy.formality_ = std::move(formality);
  return copy;
}

AccountSettings AccountSettings::withCleanupStyle(CleanupStyle style) const {
  AccountSettings copy = *this;
  copy.cleanupStyle_ = style;
  return copy;
}

AccountSettings AccountSettings::withLlmQuality(CleanupQuality quality) const {
  AccountSettings copy = *this;
  copy.llmQuality_ = quality;
  return copy;
}

AccountSettings AccountSettings::withAppTones(ToneMap tones) const {
  AccountSettings copy = *this;
  copy.appTones_ = std::move(tones);
  return copy;
}

// With languages "de" and "fr", a default target of "fr" gives "fr", while "en" or none gives
// "de".
std::optional<QString> AccountSettings::translationTarget() const {
  if (languages_.isEmpty())
    return std::nullopt;
  if (defaultTargetLanguage_ && languages_.contains(*defaultTargetLanguage_))
    return defaultTargetLanguage_;
  return languages_.first();
}

// The ordered JSON type keeps keys as inserted, so the order of these statements is the order of
// the columns in the row and in the cached text. All six keys are written, even when a list or map
// is empty.
Json AccountSettings::toRow() const {
  Json row = Json::object();
  Json languages = Json::array();
  for (const QString& code : languages_)
    languages.push_back(utf8(code));
  row["languages"] = std::move(languages);
  // No target is written as an explicit null instead of leaving the key out; fromRow reads both as
  // none.
  row["default_target_language"] =
      defaultTargetLanguage_ ? Json(utf8(*defaultTargetLanguage_)) : Json(nullptr);
  Json formality = Json::object();
  for (auto it = formality_.cbegin(); it != formality_.cend(); ++it) {
    // Languages at byDefault are left out: "de" polite and "fr" byDefault give {"de": "polite"}.
    // Reading that back yields a map without "fr", which compares unequal to the original although
    // it means the same.
    if (const auto name = wireName(it.value()))
      formality[utf8(it.key())] = utf8(*name);
  }
  row["formality"] = std::move(formality);
  row["cleanup_style"] = utf8(wireName(cleanupStyle_));
  row["llm_quality"] = utf8(wireName(llmQuality_));
  Json tones = Json::object();
  for (auto it = appTones_.cbegin(); it != appTones_.cend(); ++it)
    tones[utf8(wireName(it.key()))] = utf8(wireName(it.value()));
  row["app_tones"] = std::move(tones);
  return row;
}

AccountSettings AccountSettings::fromRow(const Json& row) {
  if (!row.is_object())
    throw FormatException(QStringLiteral("user_settings row is not an object"));
  // Starts from the default values, so each column that is absent or null simply leaves its field
  // untouched.
  AccountSettings settings;

  // A null column reads as a missing one: its default.
  if (const auto it = row.find("languages"); it != row.end() && !it->is_null()) {
    if (!it->is_array())
      wrongKind("languages", "an array");
    // Order and duplicates are kept; the order matters because translationTarget() falls back to
    // the first entry. A single entry that is not text rejects the whole row.
    for (const Json& code : *it) {
      const auto text = textOf(code);
      if (!text)
        wrongKind("languages", "an array of text");
      settings.languages_ << *text;
    }
  }

  if (const auto it = row.find("default_target_language"); it != row.end() && !it->is_null()) {
    const auto text = textOf(*it);
    if (!text)
      wrongKind("default_target_language", "text");
    settings.defaultTargetLanguage_ = text;
  }

  if (const auto it = row.find("formality"); it != row.end() && !it->is_null()) {
    if (!it->is_object())
      wrongKind("formality", "an object");
    // An unknown value keeps the language at the default, which the next row leaves out.
    for (const auto& [code, value] : it->items())
      settings.formality_.insert(QString::fromStdString(code), formalityFromWire(textOf(value)));
  }

  // These two columns are read leniently: a missing key, a null or a value of the wrong kind, such
  // as a number, ends as the default and does not throw.
  const auto field = [&row](const char* key) -> std::optional<QString> {
    const auto it = row.find(key);
    return it == row.end() ? std::nullopt : textOf(*it);
  };
  settings.cleanupStyle_ = cleanupStyleFromWire(field("cleanup_style"));
  settings.llmQuality_ = cleanupQualityFromWire(field("llm_quality"));

  if (const auto it = row.find("app_tones"); it != row.end() && !it->is_null()) {
    if (!it->is_object())
      wrongKind("app_tones", "an object");
    for (const auto& [name, value] : it->items()) {
      const auto category = appCategoryFromWire(QString::fromStdString(name));
      const auto tone = toneFromWire(textOf(value));
      // A pair is kept only when both the category and the tone are recognised. Dropped pairs are
      // not remembered, so a later toRow() writes the map without them.
      if (category && tone)
        settings.appTones_.insert(*category, *tone);
    }
  }
  return settings;
}

QString AccountSettings::encode() const {
  return QString::fromStdString(toRow().dump());
}

std::optional<AccountSettings> AccountSettings::decode(const std::optional<QString>& text) {
  if (!text)
    return std::nullopt;
  const std::string bytes = text->toStdString();
  // Parsing with exceptions off reports bad text as a discarded value, so only fromRow can raise
  // the FormatException caught below.
  const Json row = Json::parse(bytes, nullptr, false);
  if (row.is_discarded() || !row.is_object())
    return std::nullopt;
  try {
    return fromRow(row);
  } catch (const FormatException&) {
    return std::nullopt;
  }
}

// Must agree with the defaulted operator==: equal settings have to give equal hashes, so nothing
// may be mixed in that the comparison does not look at.
size_t qHash(const AccountSettings& settings, size_t seed) {
  QtPrivate::QHashCombine combine;
  seed = combine(seed, settings.languages());
  seed = combine(seed, settings.defaultTargetLanguage().value_or(QString()));
  // Tells no target apart from an empty one, which both contribute an empty string in the line
  // above.
  seed = combine(seed, settings.defaultTargetLanguage().has_value());
  // QMap iterates in key order, so equal maps feed the same sequence whatever order their entries
  // were inserted in.
  for (auto it = settings.formality().cbegin(); it != settings.formality().cend(); ++it) {
    seed = combine(seed, it.key());
    seed = combine(seed, static_cast<int>(it.value()));
  }
  seed = combine(seed, static_cast<int>(settings.cleanupStyle()));
  seed = combine(seed, static_cast<int>(settings.llmQuality()));
  for (auto it = settings.appTones().cbegin(); it != settings.appTones().cend(); ++it) {
    seed = combine(seed, static_cast<int>(it.key()));
    seed = combine(seed, static_cast<int>(it.value()));
  }
  return seed;
}

}  // namespace tavisor
