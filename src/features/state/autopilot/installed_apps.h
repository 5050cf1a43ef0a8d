#pragma once

#include "features/state/autopilot/desktop_entries.h"
#include "features/state/autopilot/process_runner.h"

#include <state/future_provider.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QHashFunctions>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace tavisor {

// An application bundle found on disk.
class InstalledApp {
 public:
  InstalledApp() = default;
  InstalledApp(QString name, QString path) : name_(std::move(name)), path_(std::move(path)) {}

  // The bundle's folder name without ".app", such as Notes.
  const QString& name() const { return name_; }
  // The bundle's path as listed, such as /System/Applications/Notes.app.
  const QString& path() const { return path_; }

  // "InstalledApp(" + name + ")".
  QString toString() const;

  bool operator==(const InstalledApp&) const = default;

 private:
  QString name_;
  QString path_;
};

size_t qHash(const InstalledApp& app, size_t seed = 0);

// The folders that hold applications, in the order they are searched: /Applications and its
// Utilities, the system's two, then the user's own ($HOME/Applications).
QStringList macApplicationFolders();

// The bundles in `folders` and one level of plain folders below each, the first of a name
// winning, sorted by name. A folder that is missing or cannot be read adds nothing.
QList<InstalledApp> listInstalledApps(const QStringList& folders = macApplicationFolders());

// Up to ten applications the command may mean, best first, topped up with the well-known ones
// that are installed.
QList<InstalledApp> candidatesFor(const QString& command, const QList<InstalledApp>& apps);

// The candidates with the front application first, when it is installed and not among them.
QList<InstalledApp> withFrontmost(const QList<InstalledApp>& candidates,
                                  const QList<InstalledApp>& apps,
                                  const std::optional<QString>& frontmostName);

// Runs `open` with the bundle's path; true when it exited with 0. A failure to start `open`
// passes on as ProcessStartException.
QCoro::Task<bool> openApp(InstalledApp app, std::shared_ptr<ProcessRunner> runner);

namespace detail {
// The lower-cased words of a text, without the filler words of spoken commands.
QStringList words(const QString& text);
// How well an application's name matches a command: 1.0, 0.9, 0.7, 0.6 or 0.
double score(const QStringList& commandWords, const QString& lowerCommand, const QString& name);
// Levenshtein distance over UTF-16 code units; 2 without computing when the lengths differ by
// more than one.
int distance(const QString& a, const QString& b);
}  // namespace detail

// The bundles of the macOS folders and, on a desktop with XDG data folders, the desktop's
// application entries (Name, and the entry's file as the path), a bundle winning over an entry
// of the same name; sorted by name.
QList<InstalledApp> listApplicationsHere();

QCoro::Task<QList<InstalledApp>> loadInstalledApps(Ref ref);

// The installed applications, listed at the first read and kept; invalidate to list again.
inline const FutureProvider<QList<InstalledApp>> installedAppsProvider(
    QStringLiteral("installedAppsProvider"), loadInstalledApps);

// The desktop's application entries, read at the first read and kept.
inline const Provider<QList<DesktopEntry>> desktopEntriesProvider(
    QStringLiteral("desktopEntriesProvider"), [](Ref) { return listDesktopEntries(); });

using AppOpener = std::function<QCoro::Task<bool>(InstalledApp)>;

// openApp over the process runner of the scope.
inline const Provider<AppOpener> appOpenerProvider(QStringLiteral("appOpenerProvider"),
                                                   [](Ref ref) -> AppOpener {
                                                     auto runner = ref.watch(processRunnerProvider);
                                                     return [runner](InstalledApp app) {
                                                       return openApp(std::move(app), runner);
                                                     };
                                                   });

}  // namespace tavisor
