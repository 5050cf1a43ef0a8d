// The desktop's application entries: which are shown, their ids, and their commands.

#include "features/state/autopilot/desktop_entries.h"

#include "features/state/autopilot/installed_apps.h"
#include "features/state/autopilot/open_command.h"

#include <async/wait.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// Creates the parent folders first, so a test can name nested paths such as usr/applications/kde
// without preparing them. QVERIFY returns from the function it stands in, which is why this helper
// has to return void. The file is flushed and closed when it goes out of scope, before the code
// under test reads it.
void write(const QString& path, const QByteArray& text) {
  QDir().mkpath(QFileInfo(path).path());
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  file.write(text);
}

// Builds a minimal valid entry whose command is the lowercased name: "Calc" gives "Exec=calc %U".
// The text in more lands at the end of the same group, so it can add keys there. The Name[de] line
// follows Name so that a reader which ignored the bracketed locale would report "Anders" and fail
// the name checks.
QByteArray entry(const QByteArray& name, const QByteArray& more = {}) {
  return "[Desktop Entry]\nType=Application\nName=" + name +
         "\nName[de]=Anders\nExec=" + name.toLower() + " %U\n" + more;
}

}  // namespace

// Qt Test runs each private slot as a test, except that a slot ending in _data supplies the rows
// for the slot with the same name before the suffix.
class DesktopEntriesTest : public QObject {
  Q_OBJECT

 private slots:
  void listsWhatTheDesktopShows() {
    QTemporaryDir dir;
    const QString user = dir.filePath(QStringLiteral("home/applications"));
    const QString system = dir.filePath(QStringLiteral("usr/applications"));
    // This entry and the user's copy below share one id. The user folder is passed first, so a
    // single "My Calc" is expected and the system's "Calc" must not appear beside it.
    write(system + "/org.example.Calc.desktop", entry("Calc", "StartupWMClass=CalcWin\n"));
    write(system + "/kde/konsole.desktop", entry("Konsole"));
    write(system + "/hidden-by-user.desktop", entry("Shadowed"));
    // Hidden=true in the earlier folder removes the id altogether: the visible system entry of the
    // same name must not show through.
    write(user + "/hidden-by-user.desktop", entry("Shadowed", "Hidden=true\n"));
    write(user + "/org.example.Calc.desktop", entry("My Calc"));
    write(system + "/nodisplay.desktop", entry("Helper", "NoDisplay=true\n"));
    write(system + "/kde-only.desktop", entry("KdeThing", "OnlyShowIn=KDE;\n"));
    // The list is asked for GNOME, so naming GNOME anywhere in NotShowIn drops the entry, just as
    // naming it anywhere in OnlyShowIn keeps "both" below.
    write(system + "/not-here.desktop", entry("NotHere", "NotShowIn=XFCE;GNOME;\n"));
    write(system + "/both.desktop", entry("Both", "OnlyShowIn=KDE;GNOME;\n"));
    write(system + "/gone.desktop", entry("Gone", "TryExec=/nonexistent/program\n"));
    // A bare TryExec name is looked up as a program rather than as a file path, so this entry
    // stays while the one with a nonexistent absolute path goes.
    write(system + "/there.desktop", entry("There", "TryExec=sh\n"));
    write(system + "/link.desktop", "[Desktop Entry]\nType=Link\nName=Site\nURL=https://x.y\n");
    // An application without an Exec line has nothing to start and is left out.
    write(system + "/broken.desktop", "[Desktop Entry]\nType=Application\nName=Broken\n");
    // The second group repeats Name and Exec; neither may overwrite the values of the main group.
    write(system + "/actions.desktop",
          "[Desktop Entry]\nType=Application\nName=Actions\nExec=actions\n"
          "[Desktop Action New]\nName=New Window\nExec=other\n");

    const QList<DesktopEntry> entries =
        listDesktopEntries({user, system}, {QStringLiteral("GNOME")});
    QStringList seen;
    for (const DesktopEntry& e : entries)
      seen << e.id + QLatin1Char('=') + e.name;
    // Sorting makes the comparison independent of the order in which folders and files are read.
    seen.sort();
    QCOMPARE(seen, (QStringList{"actions=Actions", "both=Both", "kde-konsole=Konsole",
                                "org.example.Calc=My Calc", "there=There"}));
    const auto actions = std::find_if(entries.begin(), entries.end(),
                                      [](const DesktopEntry& e) { return e.id == "actions"; });
    // Dereferencing the iterator relies on the comparison above, which ends the test unless an
    // entry with the id "actions" was listed.
    QCOMPARE(actions->exec, QStringLiteral("actions"));
  }

  void splitsTheCommand_data() {
    QTest::addColumn<QString>("exec");
    QTest::addColumn<QStringList>("arguments");
    // A field code for files vanishes completely, leaving no empty argument behind.
    QTest::newRow("field codes go") << "galculator %U" << QStringList{"galculator"};
    // With the C++ escaping removed, the title is "say \"hi\" \$HOME": the backslashes go, the
    // quotes and dollar sign stay, and HOME is not expanded.
    QTest::newRow("quoted, escaped")
        << "\"/opt/My App/run\" --title \"say \\\"hi\\\" \\$HOME\""
        << QStringList{"/opt/My App/run", "--title", "say \"hi\" $HOME"};
    // %i becomes two arguments, --icon and the icon's name, while %c is replaced inside its word,
    // %k gives the entry's path and %% a single percent sign.
    QTest::newRow("icon, name, file and percent")
        << "app %i --name=%c --from %k 100%%"
        << QStringList{"app",    "--icon",          "calc-icon", "--name=Calc",
                       "--from", "/x/calc.desktop", "100%"};
    QTest::newRow("an empty quoted argument") << "app \"\" b" << QStringList{"app", "", "b"};
    QTest::newRow("no shell: its words stay words")
        << "sh -c $(rm) ; echo" << QStringList{"sh", "-c", "$(rm)", ";", "echo"};
    // A command that cannot be parsed yields an empty list, not the words read before the open
    // quote.
    QTest::newRow("an open quote") << "app \"unfinished" << QStringList{};
  }

  void splitsTheCommand() {
    QFETCH(QString, exec);
    QFETCH(QStringList, arguments);
    DesktopEntry e;
    e.name = QStringLiteral("Calc");
    e.icon = QStringLiteral("calc-icon");
    e.path = QStringLiteral("/x/calc.desktop");
    e.exec = exec;
    QCOMPARE(execArguments(e), arguments);
  }

  void namesWindowsByTheirEntries() {
    DesktopEntry calc;
    calc.id = QStringLiteral("galculator");
    DesktopEntry term;
    term.id = QStringLiteral("org.example.Term");
    term.startupWmClass = QStringLiteral("XTermish");
    const QList<DesktopEntry> entries{calc, term};
    // A window class matches an id or a StartupWMClass without regard to case, and the result is
    // the entry's id in its own spelling. A class that matches neither comes back unchanged.
    QCOMPARE(desktopFileIdFor(QStringLiteral("Galculator"), entries), QStringLiteral("galculator"));
    QCOMPARE(desktopFileIdFor(QStringLiteral("xtermish"), entries),
             QStringLiteral("org.example.Term"));
    QCOMPARE(desktopFileIdFor(QStringLiteral("firefox"), entries), QStringLiteral("firefox"));
    // The id is the path below the application folder with slashes turned into dashes and the
    // suffix dropped. A path outside the given folders has no id.
    QCOMPARE(desktopFileIdOf(QStringLiteral("/usr/share/applications/kde/konsole.desktop"),
                             {QStringLiteral("/usr/share/applications")}),
             std::make_optional(QStringLiteral("kde-konsole")));
    QCOMPARE(desktopFileIdOf(QStringLiteral("/Applications/Notes.app"),
                             {QStringLiteral("/usr/share/applications")}),
             std::nullopt);
  }

  void openStartsAnEntryWithItsArgumentVector() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("applications/org.example.Calc.desktop"));
    // The helper's own Exec line is cut out so that the quoted command is the only one in the
    // file.
    write(path, entry("Calc", "Exec=\"/opt/calc app/bin\" --mode \"a b\" %F\n")
                    .replace("Exec=calc %U\n", ""));
    QStringList started;
    OpenCommandRunner::Desktop fake;
    // Refusing URLs means a successful result has to come from startDetached.
    fake.openUrl = [](const QUrl&) { return false; };
    fake.startDetached = [&](const QString& program, const QStringList& arguments) {
      // Program and arguments are flattened into one list, so the comparison below also shows that
      // the program ran exactly once.
      started << program << arguments;
      return true;
    };
    OpenCommandRunner runner(nullptr, fake);
    const ProcessResult result = waitFor(runner.run(QStringLiteral("open"), {path}), 5000ms);
    QVERIFY(result.succeeded());
    QCOMPARE(started, (QStringList{"/opt/calc app/bin", "--mode", "a b"}));
  }

  // A Terminal=true program runs inside a terminal window: the desktop's own, the user's, or
  // the first common one installed, each given the program as it takes one.
  void openRunsATerminalEntryInATerminal_data() {
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QString>("userTerminal");
    QTest::addColumn<QStringList>("started");
    const QStringList vim{"vim", "notes.txt"};
    QTest::newRow("the desktop's terminal")
        << QStringList{"x-terminal-emulator", "xterm"} << "kitty"
        << QStringList{"/usr/bin/x-terminal-emulator", "-e", "vim", "notes.txt"};
    // The user's setting is split into program and options; the options come before the command to
    // run, and kitty takes that command with no -e.
    QTest::newRow("the user's terminal, with its options")
        << QStringList{"kitty", "xterm"} << "kitty --single-instance"
        << QStringList{"/usr/bin/kitty", "--single-instance", "vim", "notes.txt"};
    QTest::newRow("the user's terminal is not installed")
        << QStringList{"xterm"} << "kitty"
        << QStringList{"/usr/bin/xterm", "-e", "vim", "notes.txt"};
    QTest::newRow("GNOME's terminal takes the program after --")
        << QStringList{"gnome-terminal", "xterm"} << ""
        << QStringList{"/usr/bin/gnome-terminal", "--", "vim", "notes.txt"};
    QTest::newRow("MATE's takes it after -x")
        << QStringList{"mate-terminal"} << ""
        << QStringList{"/usr/bin/mate-terminal", "-x", "vim", "notes.txt"};
    // An empty expected list stands for failure: the test body requires the run to succeed exactly
    // when something should have started.
    QTest::newRow("no terminal: it cannot be opened") << QStringList{} << "" << QStringList{};
  }

  void openRunsATerminalEntryInATerminal() {
    QFETCH(QStringList, installed);
    QFETCH(QString, userTerminal);
    QFETCH(QStringList, started);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("applications/vim.desktop"));
    write(path, entry("Vim", "Terminal=true\nExec=vim notes.txt\n").replace("Exec=vim %U\n", ""));
    QStringList ran;
    OpenCommandRunner::Desktop fake;
    fake.openUrl = [](const QUrl&) { return false; };
    fake.startDetached = [&](const QString& program, const QStringList& arguments) {
      ran << program << arguments;
      return true;
    };
    // Only names in the row's installed list resolve, so the outcome does not depend on the
    // terminals of the machine running the test.
    fake.findProgram = [&](const QString& name) {
      return installed.contains(name) ? QStringLiteral("/usr/bin/") + name : QString();
    };
    fake.userTerminal = [&] { return userTerminal; };
    OpenCommandRunner runner(nullptr, fake);
    const ProcessResult result = waitFor(runner.run(QStringLiteral("open"), {path}), 5000ms);
    QCOMPARE(result.succeeded(), !started.isEmpty());
    QCOMPARE(ran, started);
  }

  void theInstalledAppsAreTheDesktopsEntries() {
    // The test's own data folder ($XDG_DATA_HOME) holds one entry.
    const QString folder = desktopApplicationFolders().front();
    write(folder + "/org.example.Sums.desktop", entry("Sums"));
    const QList<InstalledApp> apps = listApplicationsHere();
    // Looks for the one entry by name because the list may also hold applications installed on the
    // machine.
    const auto sums = std::find_if(apps.begin(), apps.end(),
                                   [](const InstalledApp& app) { return app.name() == "Sums"; });
    QVERIFY(sums != apps.end());
    QCOMPARE(sums->path(), folder + "/org.example.Sums.desktop");
    QVERIFY(std::is_sorted(
        apps.begin(), apps.end(),
        [](const InstalledApp& a, const InstalledApp& b) { return a.name() < b.name(); }));
    QFile::remove(folder + "/org.example.Sums.desktop");
  }
};

QTEST_MAIN(DesktopEntriesTest)
#include "desktop_entries_test.moc"
