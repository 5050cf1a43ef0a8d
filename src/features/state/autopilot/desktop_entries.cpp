/*
 * Turns XDG .desktop files into DesktopEntry values and maps window names and file paths back to
 * desktop-file ids. A listing walks the folders in order, derives an id from each file's relative
 * path, and has the file parsed, tested against the visibility rules and kept only if its Exec
 * splits into a command. The window lookups work on a list made beforehand, and the path lookup
 * builds ids by the same rule as the listing, so the two agree. Nothing is cached: each listing
 * reads the environment defaults and the files again.
 */
#include "features/state/autopilot/desktop_entries.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QStandardPaths>

#include <algorithm>

namespace tavisor {

namespace {

// A string value with the escapes of the Desktop Entry format (\s \n \t \r \\) undone.
QString unescapeValue(const QString& value) {
  QString out;
  out.reserve(value.size());
  for (qsizetype i = 0; i < value.size(); ++i) {
    const QChar c = value[i];
    if (c != QLatin1Char('\\') || i + 1 == value.size()) {
      out += c;
      continue;
    }
    // Both characters are consumed together, so an escaped backslash cannot start a second escape:
    // the three characters \\s give \s, not a backslash and a space. An unknown escape loses its
    // backslash, and a lone one at the end of the value is kept.
    const QChar next = value[++i];
    if (next == QLatin1Char('s'))
      out += QLatin1Char(' ');
    else if (next == QLatin1Char('n'))
      out += QLatin1Char('\n');
    else if (next == QLatin1Char('t'))
      out += QLatin1Char('\t');
    else if (next == QLatin1Char('r'))
      out += QLatin1Char('\r');
    else
      out += next;
  }
  return out;
}

QStringList listValue(const QString& value) {
  QStringList out;
  // Skipping empty parts lets the usual closing semicolon pass: "GNOME;KDE;" gives two names.
  for (const QString& part : value.split(QLatin1Char(';'), Qt::SkipEmptyParts))
    out << part.trimmed();
  return out;
}

bool isTrue(const QString& value) {
  return value.trimmed() == QLatin1String("true");
}

// The keys of the [Desktop Entry] group, untranslated ones only.
QHash<QString, QString> mainGroup(const QString& path) {
  // Stays empty when the file cannot be opened; readDesktopEntry then finds no Type and returns
  // none.
  QHash<QString, QString> keys;
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return keys;
  bool inMain = false;
  bool seenGroup = false;
  while (!file.atEnd()) {
    const QString line = QString::fromUtf8(file.readLine()).trimmed();
    if (line.isEmpty() || line.startsWith(QLatin1Char('#')))
      continue;
    if (line.startsWith(QLatin1Char('['))) {
      if (seenGroup && inMain)
        break;  // the main group comes first; later groups are actions
      seenGroup = true;
      inMain = line == QLatin1String("[Desktop Entry]");
      continue;
    }
    if (!inMain)
      continue;
    const qsizetype equals = line.indexOf(QLatin1Char('='));
    // Drops lines without "=" or with nothing before it. Only the first "=" splits, so "Exec=env
    // A=b prog" keeps "env A=b prog" whole.
    if (equals <= 0)
      continue;
    const QString key = line.first(equals).trimmed();
    if (key.contains(QLatin1Char('[')))
      continue;
    // The first value of a repeated key wins.
    if (!keys.contains(key))
      keys.insert(key, unescapeValue(line.mid(equals + 1).trimmed()));
  }
  return keys;
}

bool programExists(const QString& program) {
  // A name with a slash is tested as a path; a bare name is searched for in PATH.
  if (program.contains(QLatin1Char('/'))) {
    const QFileInfo info(program);
    return info.isFile() && info.isExecutable();
  }
  return !QStandardPaths::findExecutable(program).isEmpty();
}

}  // namespace

QStringList desktopApplicationFolders() {
  QString home = qEnvironmentVariable("XDG_DATA_HOME");
  if (home.isEmpty())
    home = QDir::homePath() + QStringLiteral("/.local/share");
  QString dirs = qEnvironmentVariable("XDG_DATA_DIRS");
  if (dirs.isEmpty())
    dirs = QStringLiteral("/usr/local/share:/usr/share");
  // The user's folder must come first, because listDesktopEntries lets the first file of an id
  // win.
  QStringList folders{home + QStringLiteral("/applications")};
  for (const QString& dir : dirs.split(QLatin1Char(':'), Qt::SkipEmptyParts)) {
    // Cleaning makes "/usr/share/" and "/usr/share" the same text, so the test below drops the
    // repeat.
    const QString folder = QDir::cleanPath(dir) + QStringLiteral("/applications");
    if (!folders.contains(folder))
      folders << folder;
  }
  return folders;
}

std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id,
                                             const QStringList& currentDesktops) {
  const QHash<QString, QString> keys = mainGroup(path);
  if (keys.value(QStringLiteral("Type")) != QLatin1String("Application"))
    return std::nullopt;
  if (isTrue(keys.value(QStringLiteral("NoDisplay"))) ||
      isTrue(keys.value(QStringLiteral("Hidden"))))
    return std::nullopt;
  // True when at least one name in the key's list is a current desktop. A missing key gives an
  // empty list and so false.
  const auto shownHere = [&](const QString& key) {
    const QStringList names = listValue(keys.value(key));
    return std::any_of(names.begin(), names.end(),
                       [&](const QString& name) { return currentDesktops.contains(name); });
  };
  // The presence test matters: a missing OnlyShowIn must not hide the entry, while one that is
  // present but empty hides it everywhere. NotShowIn below needs no such test.
  if (keys.contains(QStringLiteral("OnlyShowIn")) && !shownHere(QStringLiteral("OnlyShowIn")))
    return std::nullopt;
  if (shownHere(QStringLiteral("NotShowIn")))
    return std::nullopt;
  const QString tryExec = keys.value(QStringLiteral("TryExec"));
  if (!tryExec.isEmpty() && !programExists(tryExec))
    return std::nullopt;
  DesktopEntry entry;
  entry.id = id;
  entry.name = keys.value(QStringLiteral("Name")).trimmed();
  entry.path = path;
  entry.exec = keys.value(QStringLiteral("Exec"));
  entry.icon = keys.value(QStringLiteral("Icon"));
  entry.startupWmClass = keys.value(QStringLiteral("StartupWMClass"));
  entry.terminal = isTrue(keys.value(QStringLiteral("Terminal")));
  // Exec yields no arguments when a quote is left open, and also when it holds only dropped field
  // codes such as "%U".
  if (entry.name.isEmpty() || execArguments(entry).isEmpty())
    return std::nullopt;
  return entry;
}

QList<DesktopEntry> listDesktopEntries(const QStringList& folders,
                                       const QStringList& currentDesktops) {
  QStringList desktops = currentDesktops;
  if (desktops.isEmpty())
    desktops =
        qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(QLatin1Char(':'), Qt::SkipEmptyParts);
  QList<DesktopEntry> entries;
  // Shared by all folders, so an id taken in an earlier folder blocks the same id in later ones.
  QSet<QString> seen;
  for (const QString& folder : folders) {
    const QDir root(folder);
    if (!root.exists())
      continue;
    QStringList files;
    QDirIterator it(folder, {QStringLiteral("*.desktop")}, QDir::Files,
                    QDirIterator::Subdirectories | QDirIterator::FollowSymlinks);
    while (it.hasNext())
      files << it.next();
    // The iterator promises no order. Sorting makes the result repeatable and settles which file
    // wins when two in one folder give the same id: "a-b.desktop" comes before "a/b.desktop", and
    // both are "a-b".
    std::sort(files.begin(), files.end());
    for (const QString& file : files) {
      QString id = root.relativeFilePath(file);
      // Eight characters are ".desktop"; "kde/foo.desktop" becomes "kde-foo".
      id.chop(8);
      id.replace(QLatin1Char('/'), QLatin1Char('-'));
      if (seen.contains(id))
        continue;
      seen.insert(id);  // also when hidden: a user's Hidden entry removes the system's one
      if (auto entry = readDesktopEntry(file, id, desktops))
        entries << *entry;
    }
  }
  return entries;
}

// Walks Exec once, gathering characters in `current` until an unquoted space or tab ends the
// argument. The text has already lost one level of escapes in mainGroup, so \\$ inside quotes in
// the file arrives here as \$ and ends as $.
QStringList execArguments(const DesktopEntry& entry) {
  QStringList arguments;
  QString current;
  bool inArgument = false;  // something, even "", was written for the current argument
  bool quoted = false;
  const QString& exec = entry.exec;
  auto flush = [&] {
    // Runs of spaces add nothing, while a written "" still adds an empty argument.
    if (inArgument)
      arguments << current;
    current.clear();
    inArgument = false;
  };
  for (qsizetype i = 0; i < exec.size(); ++i) {
    const QChar c = exec[i];
    // Inside quotes, spaces and "%" are plain text; only the closing quote and the backslash are
    // special.
    if (quoted) {
      if (c == QLatin1Char('"')) {
        quoted = false;
      } else if (c == QLatin1Char('\\') && i + 1 < exec.size()) {
        current += exec[++i];
      } else {
        current += c;
      }
      continue;
    }
    if (c == QLatin1Char(' ') || c == QLatin1Char('\t')) {
      flush();
    } else if (c == QLatin1Char('"')) {
      // A quote does not end the argument before it: --name="My App" stays one argument, --name=My
      // App.
      quoted = true;
      inArgument = true;
    } else if (c == QLatin1Char('%') && i + 1 < exec.size()) {
      const QChar code = exec[++i];
      if (code == QLatin1Char('%')) {
        current += QLatin1Char('%');
        inArgument = true;
      } else if (code == QLatin1Char('c')) {
        // Added to the current argument and not split again, so a name with spaces stays whole.
        current += entry.name;
        inArgument = true;
      } else if (code == QLatin1Char('k')) {
        current += entry.path;
        inArgument = true;
      } else if (code == QLatin1Char('i')) {
        if (!entry.icon.isEmpty()) {
          // Ends what came before, so that the option and the icon become two arguments of their
          // own. Without an icon, %i leaves nothing.
          flush();
          arguments << QStringLiteral("--icon") << entry.icon;
        }
      }
      // %f %F %u %U and the deprecated codes: no file is opened, so they go.
    } else {
      current += c;
      inArgument = true;
    }
  }
  if (quoted)
    return {};
  flush();
  return arguments;
}

std::optional<DesktopEntry> entryForWindowApp(const QString& windowAppId,
                                              const QList<DesktopEntry>& entries) {
  // Two passes, so that an id match anywhere in the list beats a StartupWMClass match that stands
  // earlier.
  for (const DesktopEntry& entry : entries) {
    if (entry.id.compare(windowAppId, Qt::CaseInsensitive) == 0)
      return entry;
  }
  for (const DesktopEntry& entry : entries) {
    if (!entry.startupWmClass.isEmpty() &&
        entry.startupWmClass.compare(windowAppId, Qt::CaseInsensitive) == 0)
      return entry;
  }
  return std::nullopt;
}

QString desktopFileIdFor(const QString& windowAppId, const QList<DesktopEntry>& entries) {
  const auto entry = entryForWindowApp(windowAppId, entries);
  return entry ? entry->id : windowAppId;
}

std::optional<QString> desktopFileIdOf(const QString& path, const QStringList& folders) {
  if (!path.endsWith(QLatin1String(".desktop")))
    return std::nullopt;
  const QString clean = QDir::cleanPath(path);
  for (const QString& folder : folders) {
    // The closing slash keeps a sibling such as "/usr/share/applications-old" from counting as
    // below "/usr/share/applications".
    const QString root = QDir::cleanPath(folder) + QLatin1Char('/');
    if (!clean.startsWith(root))
      continue;
    // Must stay in step with the id rule in listDesktopEntries, or ids from the two would no
    // longer match.
    QString id = clean.mid(root.size());
    id.chop(8);
    id.replace(QLatin1Char('/'), QLatin1Char('-'));
    return id;
  }
  return std::nullopt;
}

}  // namespace tavisor
