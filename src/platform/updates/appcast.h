#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace tavisor {

// One release in the update feed.
struct AppcastItem {
  QString title;
  // The version the running program is compared with.
  QString versionString;
  // The version shown to people; may be empty.
  QString displayVersionString;
  QString fileUrl;

  bool operator==(const AppcastItem&) const = default;
};

// Reads an RSS appcast: every <item> with a version, taken from its <enclosure>'s
// sparkle:version (and sparkle:shortVersionString) attributes or from a <sparkle:version>
// element. Items without a version are skipped. Throws FormatException when the document
// is not well-formed XML or not an RSS feed.
QList<AppcastItem> parseAppcast(const QByteArray& document);

// Orders dotted versions the way release feeds mean them: numbers compare as numbers
// ("1.10" > "1.9"), missing parts count as zero ("1.0" == "1.0.0"), and a part with letters
// after an equal prefix is a pre-release ("1.0b1" < "1.0"). Negative, zero or positive.
int compareVersions(const QString& a, const QString& b);

// The newest item that is newer than `currentVersion`, if any.
std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items,
                                        const QString& currentVersion);

}  // namespace tavisor
