#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace tavisor {

// An application as the desktop lists it: one XDG desktop entry that is shown in menus here.
struct DesktopEntry {
  QString id;    // the desktop-file id, such as org.gnome.Calculator (without ".desktop")
  QString name;  // Name
  QString path;  // the file
  QString exec;  // Exec, as written
  QString icon;
  QString startupWmClass;
  // Terminal=true: a program that runs in a terminal window.
  bool terminal = false;

  bool operator==(const DesktopEntry&) const = default;
};

// The data folders' applications folders, the user's first: $XDG_DATA_HOME (or
// ~/.local/share), then $XDG_DATA_DIRS (or /usr/local/share:/usr/share).
QStringList desktopApplicationFolders();

// The entries of one file; none when it is no application to show on `currentDesktops` (the
// names of $XDG_CURRENT_DESKTOP): not Type=Application, no Name or Exec, NoDisplay, Hidden,
// OnlyShowIn without any of them, NotShowIn with one, or a TryExec that finds no program.
std::optional<DesktopEntry> readDesktopEntry(const QString& path, const QString& id,
                                             const QStringList& currentDesktops);

// Every entry of `folders`, the first of an id winning (a Hidden one hides the id for good),
// in the order of the folders and then of the files.
QList<DesktopEntry> listDesktopEntries(const QStringList& folders = desktopApplicationFolders(),
                                       const QStringList& currentDesktops = QStringList());

// The program and arguments of Exec, split as the Desktop Entry rules say (quoting, escapes)
// with the field codes removed (%i, %c and %k filled in), never handed to a shell. Empty when
// Exec is malformed.
QStringList execArguments(const DesktopEntry& entry);

// The entry of a front window's application as the window system names it (its application
// id or its WM_CLASS): the entry whose id, or else StartupWMClass, equals it (case ignored).
std::optional<DesktopEntry> entryForWindowApp(const QString& windowAppId,
                                              const QList<DesktopEntry>& entries);

// The desktop-file id of a front window's application as the window system names it (its
// application id or its WM_CLASS): the entry whose id, or StartupWMClass, equals it (case
// ignored); otherwise the name as it came.
QString desktopFileIdFor(const QString& windowAppId, const QList<DesktopEntry>& entries);

// The desktop-file id of an entry's file below one of `folders`: its path below
// "applications/" with "/" made "-" and without ".desktop"; none for any other file.
std::optional<QString> desktopFileIdOf(const QString& path,
                                       const QStringList& folders = desktopApplicationFolders());

}  // namespace tavisor
