// Listing the installed applications, matching them against a spoken command, and opening one.

#include "features/state/autopilot/installed_apps.h"

#include <async/wait.h>
#include <state/state.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest/QTest>

using namespace tavisor;
using namespace std::chrono_literals;

namespace {

// Each path is derived from the name, so tests that care only for names and order can list plain
// strings; equal names give equal paths.
QList<InstalledApp> appsNamed(const QStringList& names) {
  QList<InstalledApp> apps;
  for (const QString& name : names)
    apps << InstalledApp(name, QStringLiteral("/Applications/") + name + QStringLiteral(".app"));
  return apps;
}

// Keeps the order, so comparing the result checks the ranking as well as the members.
QStringList namesOf(const QList<InstalledApp>& apps) {
  QStringList names;
  for (const InstalledApp& app : apps)
    names << app.name();
  return names;
}

// A runner that answers `open` with a fixed end and remembers what it was asked.
class FakeRunner : public ProcessRunner {
 public:
  std::optional<ProcessResult> answer;  // none: the program does not start
  QStringList calls;

  QCoro::Task<ProcessResult> run(QString program, QStringList arguments,
                                 std::chrono::milliseconds) override {
    // Recorded before the answer is looked at, so a program that fails to start still appears.
    // Arguments are joined by spaces and the time limit is ignored.
    calls << (QStringList{program} + arguments).join(QLatin1Char(' '));
    if (!answer)
      throw ProcessStartException(QStringLiteral("no such program"));
    co_return *answer;
  }
};

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and the slot of
// the same name without that ending runs once for each row.
class InstalledAppsTest : public QObject {
  Q_OBJECT

 private slots:
  // Builds a small tree of bundles in a temporary folder, where a bundle is just a directory with
  // the right ending. Terminal can be reached twice, as a subfolder's entry of System/Applications
  // and through the listed Utilities folder, yet must appear once.
  void listsBundlesOfTheFoldersOnce() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QDir dir(root.path());
    for (const char* path :
         {"Applications/Safari.app/Contents", "Applications/Vendor/Tool.app",
          "Applications/Vendor/Deep/Buried.app", "Applications/.hidden/Secret.app",
          "Applications/Xcode.app/Contents/Applications/Instruments.app", "Applications/zeta.app",
          "Applications/Notes.APP", "System/Applications/Notes.app",
          "System/Applications/Utilities/Terminal.app", "Home/Applications/Notes.app",
          "Home/Applications/Mine.app"}) {
      QVERIFY(dir.mkpath(QString::fromLatin1(path)));
    }
    // A plain file without the bundle ending, which must not show up in the list.
    QFile plain(dir.filePath(QStringLiteral("Applications/Readme.txt")));
    QVERIFY(plain.open(QIODevice::WriteOnly));
    const QStringList folders = {
        dir.filePath(QStringLiteral("Applications")),
        dir.filePath(QStringLiteral("Applications/Utilities")),  // missing: skipped
        dir.filePath(QStringLiteral("System/Applications")),
        dir.filePath(QStringLiteral("System/Applications/Utilities")),
        dir.filePath(QStringLiteral("Home/Applications"))};

    const QList<InstalledApp> apps = listInstalledApps(folders);

    // Upper case sorts before lower case; Notes once, from the system's folder; a vendor
    // folder is entered, one below it and a hidden one are not, nor is a bundle itself.
    QCOMPARE(namesOf(apps),
             (QStringList{QStringLiteral("Mine"), QStringLiteral("Notes"), QStringLiteral("Safari"),
                          QStringLiteral("Terminal"), QStringLiteral("Tool"),
                          QStringLiteral("Xcode"), QStringLiteral("zeta")}));
    // The indexes rest on the sorted names checked just above, a check that leaves the test when
    // it fails, so they stay in range. The path shows that the system's Notes wins over Notes.APP
    // in an earlier folder and over the Notes in the later home folder.
    QCOMPARE(apps[1].path(), dir.filePath(QStringLiteral("System/Applications/Notes.app")));
    QCOMPARE(apps[4].path(), dir.filePath(QStringLiteral("Applications/Vendor/Tool.app")));
    QCOMPARE(apps[1].toString(), QStringLiteral("InstalledApp(Notes)"));
  }

  void userFolderComesFromHome() {
    // HOME belongs to the whole process, so its value is kept here and put back at the end for the
    // tests that follow.
    const QByteArray saved = qgetenv("HOME");
    qputenv("HOME", "/Users/ada");
    QCOMPARE(macApplicationFolders(), (QStringList{QStringLiteral("/Applications"),
                                                   QStringLiteral("/Applications/Utilities"),
                                                   QStringLiteral("/System/Applications"),
                                                   QStringLiteral("/System/Applications/Utilities"),
                                                   QStringLiteral("/Users/ada/Applications")}));
    // Without HOME the user's folder is still listed, but with nothing in front of it, so the last
    // entry reads /Applications.
    qunsetenv("HOME");
    QCOMPARE(macApplicationFolders().last(), QStringLiteral("/Applications"));
    qputenv("HOME", saved);
  }

  // The rows fix the scale: 1.0 when the whole name occurs in the command, 0.9 for a whole word
  // match, 0.7 when one word begins the other, 0.6 for a word one edit away, and 0.0 otherwise.
  void scoresApplications_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("name");
    QTest::addColumn<double>("score");
    QTest::newRow("name in the command") << "open notes please"
                                         << "Notes" << 1.0;
    QTest::newRow("one letter off") << "show me my calender"
                                    << "Calendar" << 0.6;
    QTest::newRow("prefix") << "start xcod"
                            << "Xcode" << 0.7;
    QTest::newRow("command word is shorter") << "open term"
                                             << "Terminal" << 0.7;
    // The prefix rule works both ways: "stores" begins with "store", just as "Terminal" begins
    // with "term" in the row above.
    QTest::newRow("command word is longer") << "open stores"
                                            << "App Store" << 0.7;
    QTest::newRow("short name as a word") << "open tv"
                                          << "TV" << 0.9;
    // "tvos" both contains and begins with "tv", but a name of two letters counts only as a word
    // of its own, hence 0.9 above and nothing here.
    QTest::newRow("short name never a substring") << "open tvos"
                                                  << "TV" << 0.0;
    // "search" holds the letters "arc" in its middle, and from three letters on that is enough for
    // the full score.
    QTest::newRow("substring inside a word") << "search for cats"
                                             << "Arc" << 1.0;
    QTest::newRow("a word of a longer name") << "open code"
                                             << "Visual Studio Code" << 0.9;
    // "app" is a word of both the command and the name; it is passed over, or App Store would come
    // up in every command that says "app".
    QTest::newRow("filler words do not match") << "open the app"
                                               << "App Store" << 0.0;
    // The accented letter ends a word, leaving "not" and "s"; "not" begins "notes", which gives
    // the prefix score.
    QTest::newRow("accents split words") << "open notés"
                                         << "Notes" << 0.7;
    QTest::newRow("short prefix does not count") << "open no"
                                                 << "Notes" << 0.0;
    // "mal" is one insertion away from "mail", yet three letters are too few for the edit distance
    // to count.
    QTest::newRow("distance needs four letters") << "open mal"
                                                 << "Mail" << 0.0;
    QTest::newRow("one letter missing") << "open spotfy now"
                                        << "Spotify" << 0.6;
    QTest::newRow("nothing alike") << "open photos"
                                   << "Safari" << 0.0;
  }
  void scoresApplications() {
    QFETCH(QString, command);
    QFETCH(QString, name);
    QFETCH(double, score);
    // The command goes in twice, split into words and as a whole in lower case, while the name
    // keeps its own case. The caller must do the lowering of the whole command.
    QCOMPARE(detail::score(detail::words(command), command.toLower(), name), score);
  }

  // The distance counts single letters inserted, removed or replaced. "nootes" becomes "notees" by
  // dropping an "o" and adding an "e", so it is two.
  void measuresDistance_data() {
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("distance");
    QTest::newRow("equal") << "safari"
                           << "safari" << 0;
    QTest::newRow("substitution") << "calender"
                                  << "calendar" << 1;
    QTest::newRow("insertion") << "spotfy"
                               << "spotify" << 1;
    QTest::newRow("transposition is two") << "nootes"
                                          << "notees" << 2;
    QTest::newRow("lengths far apart") << "ab"
                                       << "abcd" << 2;
    QTest::newRow("empty") << ""
                           << "a" << 1;
  }
  void measuresDistance() {
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, distance);
    QCOMPARE(detail::distance(a, b), distance);
  }

  void picksCandidates_data() {
    QTest::addColumn<QString>("command");
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("candidates");
    const QStringList known = {"Calculator", "Finder",  "Mail",     "Music", "Notes", "Safari",
                               "Settings",   "Spotify", "Terminal", "Word",  "Excel", "Preview"};
    // Nothing matches, so the list is filled from the well-known names in their own order and not
    // the installed one. Twelve are installed but the result stops at ten, without Calculator and
    // Preview.
    QTest::newRow("no match: installed well-known ones in their order")
        << "do something" << known
        << QStringList{"Safari",  "Mail",     "Notes", "Finder", "Music",
                       "Spotify", "Terminal", "Word",  "Excel",  "Settings"};
    // Notes is in the command word for word (1.0) and Calendar is one letter off (0.6), so Notes
    // leads. Safari is added as well-known; Zed neither matches nor is well-known.
    QTest::newRow("best first, then well-known")
        << "open calender notes" << QStringList{"Calendar", "Notes", "Safari", "Zed"}
        << QStringList{"Notes", "Calendar", "Safari"};
    // "note" begins both names, so both score 0.7 and the name decides: "Notebook" sorts before
    // "Notes".
    QTest::newRow("equal scores by name") << "open note" << QStringList{"Notes", "Notebook", "Mail"}
                                          << QStringList{"Notebook", "Notes", "Mail"};
    // Tool A to Tool L all match the word "tool" equally well, so the name orders them and the
    // limit keeps A to J. Safari gets no place, since the ten are already full.
    QStringList twelve;
    for (int i = 0; i < 12; ++i)
      twelve << QStringLiteral("Tool %1").arg(QChar(u'A' + i));
    QTest::newRow("twelve matches: the best ten, nothing added")
        << "open tool" << twelve + QStringList{"Safari"} << twelve.mid(0, 10);
  }
  void picksCandidates() {
    QFETCH(QString, command);
    QFETCH(QStringList, installed);
    QFETCH(QStringList, candidates);
    QCOMPARE(namesOf(candidatesFor(command, appsNamed(installed))), candidates);
  }

  void putsTheFrontApplicationFirst_data() {
    QTest::addColumn<QStringList>("candidates");
    QTest::addColumn<QString>("front");
    QTest::addColumn<QStringList>("result");
    QStringList ten;
    for (int i = 0; i < 10; ++i)
      ten << QStringLiteral("App %1").arg(i);
    // The list stays at ten: Preview takes the first place and App 9 drops off the end.
    QTest::newRow("not among ten") << ten << "Preview" << QStringList{"Preview"} + ten.mid(0, 9);
    QTest::newRow("already among them") << (QStringList{"Preview"} + ten.mid(0, 9)) << "Preview"
                                        << (QStringList{"Preview"} + ten.mid(0, 9));
    // Photos is not among the installed applications built in the test, so there is nothing to put
    // first and the candidates stay as they were.
    QTest::newRow("not installed") << ten << "Photos" << ten;
    QTest::newRow("front unknown") << ten << QString() << ten;
    QTest::newRow("few candidates")
        << QStringList{"Safari"} << "Preview" << QStringList{"Preview", "Safari"};
  }
  void putsTheFrontApplicationFirst() {
    QFETCH(QStringList, candidates);
    QFETCH(QString, front);
    QFETCH(QStringList, result);
    // Preview is installed in every row, whether or not it is a candidate.
    QStringList installed = candidates;
    installed << QStringLiteral("Preview");
    // A null string in the table stands for an unknown front application and becomes an empty
    // optional.
    const std::optional<QString> frontName = front.isNull() ? std::nullopt : std::optional(front);
    QCOMPARE(namesOf(withFrontmost(appsNamed(candidates), appsNamed(installed), frontName)),
             result);
  }

  // Reads the opener from a scope whose process runner is replaced by the fake, then changes the
  // fake's answer between calls to go through each way a process can end.
  void opensWithTheOpenCommand() {
    auto runner = std::make_shared<FakeRunner>();
    const InstalledApp notes(QStringLiteral("Notes"),
                             QStringLiteral("/System/Applications/Notes.app"));
    ProviderScope scope(
        {processRunnerProvider.overrideWithValue(std::static_pointer_cast<ProcessRunner>(runner))});
    const AppOpener opener = scope.read(appOpenerProvider);

    // Only a normal exit with code 0 counts as opened. The recorded command is compared right
    // after this first run, before further runs add to the list.
    runner->answer = ProcessResult{ProcessResult::End::exited, 0, {}};
    QVERIFY(tavisor::waitFor(opener(notes), 2000ms));
    QCOMPARE(runner->calls, QStringList{QStringLiteral("open /System/Applications/Notes.app")});

    runner->answer = ProcessResult{ProcessResult::End::exited, 1, {}};
    QVERIFY(!tavisor::waitFor(opener(notes), 2000ms));
    // A run that hit its time limit is an ordinary failure: the opener answers false and does not
    // throw.
    runner->answer = ProcessResult{ProcessResult::End::timedOut, -1, {}};
    QVERIFY(!tavisor::waitFor(opener(notes), 2000ms));

    // Without an answer the runner throws. The opener lets that exception through, so a missing
    // program can be told from one that ran and failed.
    runner->answer.reset();
    QVERIFY_THROWS_EXCEPTION(ProcessStartException, tavisor::waitFor(opener(notes), 2000ms));
  }
};

QTEST_GUILESS_MAIN(InstalledAppsTest)
#include "installed_apps_test.moc"
