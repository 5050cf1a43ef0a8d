/*
 * Lists the applications of this machine and picks the few that best fit a command. Application
 * bundles found in folders are merged with the desktop entries into one list sorted by name, where
 * the first find of a name wins. From that list, candidatesFor scores each name against the words
 * of the command and fills free places with well-known applications; withFrontmost can then put
 * the front application at the head. Both keep to the same upper limit, and opening an application
 * is left to a process runner.
 */
#include "features/state/autopilot/installed_apps.h"

#include "features/state/autopilot/desktop_entries.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include <algorithm>

namespace tavisor {

namespace {

// Words that say nothing about which application is meant. They are dropped from commands and
// application names alike: "open the mail app" leaves "mail", and "App Store" leaves "store".
const QSet<QString>& fillerWords() {
  static const QSet<QString> words = {
      QStringLiteral("open"),   QStringLiteral("launch"), QStringLiteral("start"),
      QStringLiteral("run"),    QStringLiteral("show"),   QStringLiteral("go"),
      QStringLiteral("to"),     QStringLiteral("switch"), QStringLiteral("the"),
      QStringLiteral("my"),     QStringLiteral("app"),    QStringLiteral("application"),
      QStringLiteral("please"), QStringLiteral("up"),     QStringLiteral("bring"),
      QStringLiteral("a"),      QStringLiteral("an")};
  return words;
}

// Offered when few installed applications match, in this order.
const QStringList& wellKnownApps() {
  // Matched exactly, case included, against the installed names. Those not installed are passed
  // over, so names from different systems can share the list.
  static const QStringList names = {QStringLiteral("Safari"),
                                    QStringLiteral("Google Chrome"),
                                    QStringLiteral("Firefox"),
                                    QStringLiteral("Arc"),
                                    QStringLiteral("Mail"),
                                    QStringLiteral("Microsoft Outlook"),
                                    QStringLiteral("Messages"),
                                    QStringLiteral("Slack"),
                                    QStringLiteral("Notes"),
                                    QStringLiteral("Calendar"),
                                    QStringLiteral("Finder"),
                                    QStringLiteral("Music"),
                                    QStringLiteral("Spotify"),
                                    QStringLiteral("Microsoft Word"),
                                    QStringLiteral("Microsoft Excel"),
                                    QStringLiteral("Visual Studio Code"),
                                    QStringLiteral("Terminal"),
                                    QStringLiteral("System Settings"),
                                    QStringLiteral("Microsoft Edge"),
                                    QStringLiteral("Outlook"),
                                    QStringLiteral("Outlook (new)"),
                                    QStringLiteral("Word"),
                                    QStringLiteral("Excel"),
                                    QStringLiteral("Notepad"),
                                    QStringLiteral("File Explorer"),
                                    QStringLiteral("Settings"),
                                    QStringLiteral("Calculator")};
  return names;
}

// Holds for candidatesFor and withFrontmost alike.
constexpr qsizetype kMaxCandidates = 10;

// Adds the bundles of one folder to `found`. `names` is shared across calls, so a name found in an
// earlier folder keeps its first path.
void scanFolder(const QString& folder, bool descend, QList<InstalledApp>& found,
                QSet<QString>& names) {
  const QDir dir(folder);
  if (!dir.exists())
    return;
  const QFileInfoList entries = dir.entryInfoList(
      QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System, QDir::Name);
  for (const QFileInfo& entry : entries) {
    const QString name = entry.fileName();
    if (name.endsWith(QLatin1String(".app"))) {
      const QString appName = name.chopped(4);
      if (!names.contains(appName)) {
        names.insert(appName);
        found << InstalledApp(appName, entry.filePath());
      }
    } else if (descend && entry.isDir() && !name.startsWith(QLatin1Char('.'))) {
      // Passing false ends the descent after one level: Tools/X.app below a listed folder is
      // found, Tools/More/X.app is not. Bundles are caught by the branch above and never entered.
      scanFolder(entry.filePath(), false, found, names);
    }
  }
}

// Knows only lower-case ASCII letters and digits, so the text must be lowered first; any other
// character ends a word.
bool isWordCharacter(QChar c) {
  return (c >= QLatin1Char('a') && c <= QLatin1Char('z')) ||
         (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

}  // namespace

QString InstalledApp::toString() const {
  return QStringLiteral("InstalledApp(") + name_ + QLatin1Char(')');
}

size_t qHash(const InstalledApp& app, size_t seed) {
  return qHashMulti(seed, app.name(), app.path());
}

QStringList macApplicationFolders() {
  // Order decides between equal names: a bundle in /Applications wins over one in the home folder.
  return {QStringLiteral("/Applications"), QStringLiteral("/Applications/Utilities"),
          QStringLiteral("/System/Applications"), QStringLiteral("/System/Applications/Utilities"),
          qEnvironmentVariable("HOME") + QStringLiteral("/Applications")};
}

QList<InstalledApp> listInstalledApps(const QStringList& folders) {
  QList<InstalledApp> found;
  QSet<QString> names;
  for (const QString& folder : folders)
    scanFolder(folder, true, found, names);
  std::stable_sort(found.begin(), found.end(), [](const InstalledApp& a, const InstalledApp& b) {
    return a.name() < b.name();
  });
  return found;
}

namespace detail {

// "Open Visual Studio Code, please" gives visual, studio, code.
QStringList words(const QString& text) {
  const QString lower = text.toLower();
  QStringList out;
  QString current;
  auto flush = [&] {
    if (!current.isEmpty() && !fillerWords().contains(current))
      out << current;
    current.clear();
  };
  for (QChar c : lower) {
    if (isWordCharacter(c))
      current += c;
    else
      flush();
  }
  // The last word has no separator after it to trigger this.
  flush();
  return out;
}

// Edit distance by insertions, deletions and substitutions, kept in two rows. It is exact only
// when the lengths differ by at most one; otherwise 2 stands for "too far", which is enough for
// score, whose limit is 1. "slak" and "slack" give 1, while the swapped letters of "safair" and
// "safari" give 2.
int distance(const QString& a, const QString& b) {
  if (std::abs(a.size() - b.size()) > 1)
    return 2;
  QList<int> previous(b.size() + 1);
  QList<int> row(b.size() + 1);
  // The row for an empty prefix of `a`: reaching j characters of `b` takes j insertions.
  for (qsizetype j = 0; j <= b.size(); ++j)
    previous[j] = static_cast<int>(j);
  for (qsizetype i = 1; i <= a.size(); ++i) {
    row[0] = static_cast<int>(i);
    for (qsizetype j = 1; j <= b.size(); ++j) {
      const int substitution = previous[j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1);
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, substitution});
    }
    // After the swap `previous` holds the row just filled, which is why the result is read from
    // it.
    std::swap(previous, row);
  }
  return previous[b.size()];
}

// Returns the best single match, from 0 to 1, not a sum, so further words that match nothing cost
// nothing. "chrome" scores 0.9 for "Google Chrome", "calc" 0.7 for "Calculator" and "slak" 0.6 for
// "Slack".
double score(const QStringList& commandWords, const QString& lowerCommand, const QString& name) {
  const QString lowerName = name.toLower();
  // The whole name within the command beats any match of single words. The minimum length keeps a
  // two-letter name from matching inside a longer word.
  if (lowerName.size() >= 3 && lowerCommand.contains(lowerName))
    return 1.0;
  double best = 0;
  const QStringList nameWords = words(name);
  for (const QString& said : commandWords) {
    for (const QString& part : nameWords) {
      if (said == part) {
        best = std::max(best, 0.9);
      } else if (said.size() >= 3 && part.size() >= 3 &&
                 (said.startsWith(part) || part.startsWith(said))) {
        // Both words need four letters here, since one changed letter in a shorter word, as in
        // "arc" and "art", too easily gives another word.
        best = std::max(best, 0.7);
      } else if (said.size() >= 4 && part.size() >= 4 && distance(said, part) <= 1) {
        best = std::max(best, 0.6);
      }
    }
  }
  return best;
}

}  // namespace detail

QList<InstalledApp> candidatesFor(const QString& command, const QList<InstalledApp>& apps) {
  const QStringList commandWords = detail::words(command);
  const QString lowerCommand = command.toLower();
  QList<std::pair<double, InstalledApp>> scored;
  for (const InstalledApp& app : apps) {
    const double value = detail::score(commandWords, lowerCommand, app.name());
    if (value > 0)
      scored.append({value, app});
  }
  // Best score first, then by name, so the cut at the limit below is repeatable.
  std::stable_sort(scored.begin(), scored.end(), [](const auto& a, const auto& b) {
    if (a.first != b.first)
      return a.first > b.first;
    return a.second.name() < b.second.name();
  });
  QList<InstalledApp> candidates;
  for (const auto& [value, app] : scored) {
    if (candidates.size() == kMaxCandidates)
      break;
    candidates << app;
  }
  // Fills only the places left over. With a command that matches nothing, the result is just the
  // well-known applications that are installed.
  for (const QString& known : wellKnownApps()) {
    if (candidates.size() >= kMaxCandidates)
      break;
    const auto app = std::find_if(apps.begin(), apps.end(),
                                  [&](const InstalledApp& a) { return a.name() == known; });
    if (app != apps.end() && !candidates.contains(*app))
      candidates << *app;
  }
  return candidates;
}

QList<InstalledApp> withFrontmost(const QList<InstalledApp>& candidates,
                                  const QList<InstalledApp>& apps,
                                  const std::optional<QString>& frontmostName) {
  if (!frontmostName)
    return candidates;
  const auto front = std::find_if(apps.begin(), apps.end(), [&](const InstalledApp& app) {
    return app.name() == *frontmostName;
  });
  // A front application that is already a candidate keeps its place by score.
  if (front == apps.end() || candidates.contains(*front))
    return candidates;
  QList<InstalledApp> result{*front};
  // One place is taken by the front application, so at most nine candidates follow; with ten
  // given, the last and weakest goes.
  result.append(candidates.mid(0, kMaxCandidates - 1));
  return result;
}

// The parameters are taken by value because the coroutine may be suspended while the process runs;
// its own copies, the shared runner included, live until it ends.
QCoro::Task<bool> openApp(InstalledApp app, std::shared_ptr<ProcessRunner> runner) {
  const ProcessResult result = co_await runner->run(QStringLiteral("open"), {app.path()});
  // Tells how the `open` command ended, not whether the application is ready for use.
  co_return result.succeeded();
}

QList<InstalledApp> listApplicationsHere() {
  QList<InstalledApp> apps = listInstalledApps();
  QSet<QString> names;
  // Bundle names are entered first, so a desktop entry with the same name is left out.
  for (const InstalledApp& app : apps)
    names.insert(app.name());
  for (const DesktopEntry& entry : listDesktopEntries()) {
    if (names.contains(entry.name))
      continue;
    names.insert(entry.name);
    // The path is that of the .desktop file, from which desktopFileIdOf can get the id back.
    apps << InstalledApp(entry.name, entry.path);
  }
  // Sorted again because the desktop entries were appended after the sorted bundles.
  std::stable_sort(apps.begin(), apps.end(), [](const InstalledApp& a, const InstalledApp& b) {
    return a.name() < b.name();
  });
  return apps;
}

QCoro::Task<QList<InstalledApp>> loadInstalledApps(Ref) {
  // Nothing is awaited here, so the whole scan of folders and files runs in one go, without giving
  // control back in between.
  co_return listApplicationsHere();
}

}  // namespace tavisor
