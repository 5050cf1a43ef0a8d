#pragma once

#include <QList>
#include <QString>

namespace tavisor {

// A language that dictation can translate into: its code and its names in English and in
// itself.
class LanguageInfo {
 public:
  LanguageInfo(QString code, QString english, QString native)
      : code_(std::move(code)), english_(std::move(english)), native_(std::move(native)) {}

  const QString& code() const { return code_; }
  const QString& english() const { return english_; }
  const QString& native() const { return native_; }

  // The English name when both names are the same, else "Español (Spanish)".
  QString label() const;

  bool operator==(const LanguageInfo&) const = default;

 private:
  QString code_;
  QString english_;
  QString native_;
};

// The twenty languages offered, in the order of the settings page's search.
const QList<LanguageInfo>& languageCatalog();

// The catalog entry of exactly this code (letter case counts); any other code gives an
// entry named by the code itself.
LanguageInfo languageFor(const QString& code);

}  // namespace tavisor
