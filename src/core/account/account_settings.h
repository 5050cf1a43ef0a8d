#pragma once

#include "core/account/app_category.h"

#include <QHashFunctions>
#include <QMap>
#include <QString>
#include <QStringList>
#include <nlohmann/json.hpp>

#include <optional>

namespace tavisor {

enum class Formality { byDefault, polite, casual };
enum class CleanupStyle { light, polished };
enum class CleanupQuality { standard, high };

// "polite", "casual"; none for byDefault, which is never written.
std::optional<QString> wireName(Formality formality);
// polite and casual by name; anything else (none included) is byDefault.
Formality formalityFromWire(const std::optional<QString>& name);
QString textForm(Formality formality);  // "Formality.polite"
QString labelOf(Formality formality);   // "Default", "Polite", "Casual"

QString wireName(CleanupStyle style);  // "light", "polished"
// polished for "polished", light for anything else (none included).
CleanupStyle cleanupStyleFromWire(const std::optional<QString>& name);
QString textForm(CleanupStyle style);  // "CleanupStyle.light"
QString labelOf(CleanupStyle style);
QString hintOf(CleanupStyle style);

QString wireName(CleanupQuality quality);  // "standard", "high"
// high for "high", standard for anything else (none included).
CleanupQuality cleanupQualityFromWire(const std::optional<QString>& name);
QString textForm(CleanupQuality quality);  // "CleanupQuality.standard"
QString labelOf(CleanupQuality quality);
QString hintOf(CleanupQuality quality);

// The settings of an account that are kept in the backend's "user_settings" row and cached
// on the device. Immutable: the `with...` functions give changed copies. The default value
// stands wherever nothing is known yet.
class AccountSettings {
 public:
  using FormalityMap = QMap<QString, Formality>;
  using ToneMap = QMap<AppCategory, Tone>;

  AccountSettings() = default;
  AccountSettings(QStringList languages, std::optional<QString> defaultTargetLanguage,
                  FormalityMap formality, CleanupStyle cleanupStyle, CleanupQuality llmQuality,
                  ToneMap appTones);

  const QStringList& languages() const { return languages_; }
  const std::optional<QString>& defaultTargetLanguage() const { return defaultTargetLanguage_; }
  const FormalityMap& formality() const { return formality_; }
  CleanupStyle cleanupStyle() const { return cleanupStyle_; }
  CleanupQuality llmQuality() const { return llmQuality_; }
  const ToneMap& appTones() const { return appTones_; }

  AccountSettings withLanguages(QStringList languages) const;
  AccountSettings withDefaultTargetLanguage(std::optional<QString> language) const;
  AccountSettings withFormality(FormalityMap formality) const;
  AccountSettings withCleanupStyle(CleanupStyle style) const;
  AccountSettings withLlmQuality(CleanupQuality quality) const;
  AccountSettings withAppTones(ToneMap tones) const;

  // What translation goes into: none without languages; the default target when it is one
  // of the languages; otherwise the first language.
  std::optional<QString> translationTarget() const;

  // The "user_settings" row, keys in the table's order.
  nlohmann::ordered_json toRow() const;
  // Reads a row. Fails with FormatException when the row is not an object or a value has
  // the wrong kind; unknown enumeration names read as defaults or are skipped.
  static AccountSettings fromRow(const nlohmann::ordered_json& row);

  // The cached form: the JSON text of the row.
  QString encode() const;
  // None for no text, for text that is not a JSON object, or for a row that fails to read.
  static std::optional<AccountSettings> decode(const std::optional<QString>& text);

  bool operator==(const AccountSettings&) const = default;

 private:
  QStringList languages_;
  std::optional<QString> defaultTargetLanguage_;
  FormalityMap formality_;
  CleanupStyle cleanupStyle_ = CleanupStyle::light;
  CleanupQuality llmQuality_ = CleanupQuality::standard;
  ToneMap appTones_;
};

size_t qHash(const AccountSettings& settings, size_t seed = 0);

}  // namespace tavisor
