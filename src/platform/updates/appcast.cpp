/*
 * Turns an update feed into a list of releases and decides which of them is newer than a given
 * version. parseAppcast walks the XML and hands each item to readItem, which appends those that
 * name a version. newestUpdate then ranks the items with compareVersions, which splits both
 * strings into runs of digits and letters and compares them pair by pair. The functions keep no
 * state between calls.
 */
#include "platform/updates/appcast.h"

#include <async/failure.h>

#include <QXmlStreamReader>

namespace tavisor {

namespace {

const QString kSparkleNamespace =
    QStringLiteral("http://www.andymatuschak.org/xml-namespaces/sparkle");

// Either the namespace or the usual prefix is enough, so a feed that binds the prefix to a
// different URI is still understood.
bool isSparkle(QStringView namespaceUri, QStringView prefix) {
  return namespaceUri == kSparkleNamespace || prefix == QLatin1String("sparkle");
}

QString sparkleAttribute(const QXmlStreamAttributes& attributes, QLatin1String name) {
  for (const QXmlStreamAttribute& attribute : attributes) {
    if (attribute.name() == name && isSparkle(attribute.namespaceUri(), attribute.prefix()))
      return attribute.value().toString().trimmed();
  }
  return {};
}

// Expects the reader on the item's start tag and leaves it on the end tag. Each branch must
// consume its child completely, by reading its text or skipping it; otherwise the loop would take
// the child's end for the item's end. With several enclosures the last one replaces the values of
// those before it, even with empty ones.
void readItem(QXmlStreamReader& xml, QList<AppcastItem>& items) {
  AppcastItem item;
  QString elementVersion;
  QString elementShortVersion;
  while (xml.readNextStartElement()) {
    const bool sparkle = isSparkle(xml.namespaceUri(), xml.prefix());
    if (xml.name() == QLatin1String("enclosure") && !sparkle) {
      const QXmlStreamAttributes attributes = xml.attributes();
      item.versionString = sparkleAttribute(attributes, QLatin1String("version"));
      item.displayVersionString = sparkleAttribute(attributes, QLatin1String("shortVersionString"));
      item.fileUrl = attributes.value(QLatin1String("url")).toString();
      xml.skipCurrentElement();
    } else if (sparkle && xml.name() == QLatin1String("version")) {
      elementVersion = xml.readElementText().trimmed();
    } else if (sparkle && xml.name() == QLatin1String("shortVersionString")) {
      elementShortVersion = xml.readElementText().trimmed();
    } else if (xml.name() == QLatin1String("title") && !sparkle) {
      item.title = xml.readElementText().trimmed();
    } else {
      xml.skipCurrentElement();
    }
  }
  // The element values were kept aside so that the enclosure's attributes win whichever comes
  // first in the item.
  if (item.versionString.isEmpty())
    item.versionString = elementVersion;
  if (item.displayVersionString.isEmpty())
    item.displayVersionString = elementShortVersion;
  if (!item.versionString.isEmpty())
    items.append(item);
}

enum class PartKind { number, text, separator };

struct VersionPart {
  PartKind kind;
  QString text;
};

// Splits "1.0b12" into 1, 0, b and 12: a change between digits and letters starts a new part even
// without a separator.
QList<VersionPart> splitVersion(const QString& version) {
  QList<VersionPart> parts;
  auto kindOf = [](QChar c) {
    if (c.isDigit())
      return PartKind::number;
    if (c == QLatin1Char('.') || c == QLatin1Char('-') || c == QLatin1Char('_') ||
        c == QLatin1Char('+') || c.isSpace())
      return PartKind::separator;
    return PartKind::text;
  };
  for (const QChar c : version) {
    const PartKind kind = kindOf(c);
    if (!parts.isEmpty() && parts.last().kind == kind && kind != PartKind::separator)
      parts.last().text.append(c);
    else
      parts.append({kind, QString(c)});
  }
  // Separators only delimit; they carry no order of their own.
  parts.removeIf([](const VersionPart& p) { return p.kind == PartKind::separator; });
  return parts;
}

int compareNumbers(const QString& a, const QString& b) {
  // Digit strings of any length: drop leading zeros, then longer is larger.
  auto strip = [](const QString& s) {
    qsizetype i = 0;
    // Stops before the last digit, so "000" becomes "0" and not an empty string.
    while (i + 1 < s.size() && s[i] == QLatin1Char('0'))
      ++i;
    return s.mid(i);
  };
  const QString x = strip(a);
  const QString y = strip(b);
  // Comparing lengths avoids converting to an integer, which could overflow. "010" against "9"
  // becomes "10" against "9", and the longer one is larger.
  if (x.size() != y.size())
    return x.size() < y.size() ? -1 : 1;
  return x.compare(y);
}

int sign(int v) {
  return (v > 0) - (v < 0);
}

}  // namespace

QList<AppcastItem> parseAppcast(const QByteArray& document) {
  QXmlStreamReader xml(document);
  QList<AppcastItem> items;
  if (!xml.readNextStartElement())
    throw FormatException(QStringLiteral("the feed is empty or not XML"));
  if (xml.name() != QLatin1String("rss"))
    throw FormatException(QStringLiteral("the feed is not an RSS document"));
  // These loops also end on an XML error, which the check after them turns into an exception;
  // items read up to that point are then discarded.
  while (xml.readNextStartElement()) {
    if (xml.name() != QLatin1String("channel")) {
      xml.skipCurrentElement();
      continue;
    }
    while (xml.readNextStartElement()) {
      if (xml.name() == QLatin1String("item"))
        readItem(xml, items);
      else
        xml.skipCurrentElement();
    }
  }
  // Read to the end so that trailing garbage is noticed too.
  while (!xml.atEnd() && !xml.hasError())
    xml.readNext();
  if (xml.hasError())
    throw FormatException(QStringLiteral("malformed feed at line %1").arg(xml.lineNumber()));
  return items;
}

int compareVersions(const QString& a, const QString& b) {
  const QList<VersionPart> x = splitVersion(a);
  const QList<VersionPart> y = splitVersion(b);
  const qsizetype common = std::min(x.size(), y.size());
  for (qsizetype i = 0; i < common; ++i) {
    const VersionPart& p = x[i];
    const VersionPart& q = y[i];
    if (p.kind == PartKind::number && q.kind == PartKind::number) {
      if (const int c = compareNumbers(p.text, q.text))
        return c;
    } else if (p.kind == PartKind::text && q.kind == PartKind::text) {
      // Case is ignored, so "1.0B1" and "1.0b1" are equal.
      if (const int c = sign(p.text.compare(q.text, Qt::CaseInsensitive)))
        return c;
    } else {
      // A number against letters: "1.0.1" is a release after "1.0b".
      return p.kind == PartKind::number ? 1 : -1;
    }
  }
  // The longer one decides by its next part: more numbers are newer unless they are all
  // zero, letters mark a pre-release of the shorter one.
  auto rest = [](const QList<VersionPart>& parts, qsizetype from) {
    // Zeros are passed over until something decides: "1.0.0" against "1.0" ends at 0, while
    // "1.0.0b" reaches the b and counts as older than "1.0".
    for (qsizetype i = from; i < parts.size(); ++i) {
      if (parts[i].kind == PartKind::text)
        return -1;
      if (compareNumbers(parts[i].text, QStringLiteral("0")) != 0)
        return 1;
    }
    return 0;
  };
  if (x.size() > common)
    return rest(x, common);
  // rest() speaks for the longer version, here b, so its answer is negated: "1.0" against "1.0.2"
  // gives -1.
  if (y.size() > common)
    return -rest(y, common);
  return 0;
}

std::optional<AppcastItem> newestUpdate(const QList<AppcastItem>& items,
                                        const QString& currentVersion) {
  std::optional<AppcastItem> best;
  for (const AppcastItem& item : items) {
    if (compareVersions(item.versionString, currentVersion) <= 0)
      continue;
    // Feed order matters only for ties, where the earlier item stays. With 1.9 running and 1.10
    // and 1.10.0 on offer, 1.10 is returned.
    if (!best || compareVersions(item.versionString, best->versionString) > 0)
      best = item;
  }
  return best;
}

}  // namespace tavisor
