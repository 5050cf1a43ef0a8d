/*
 * Checks the preferences store from outside, against real files in a temporary folder. A typical
 * test opens a store, changes it, waits for the write through run() and opens a second store on
 * the same path, so that what it compares has come from the disk and not from memory. Other tests
 * put damaged or foreign content at the path first, or make writes fail, and look at what is left
 * in the folder. The tests share one folder, which init() empties before each test and each data
 * row.
 */
#include <async/wait.h>
#include <files/simulated_full_disk.h>
#include <preferences/preferences.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

#include <cmath>
#include <limits>

using namespace tavisor;
using namespace std::chrono_literals;

// Lets the variant travel through a QVariant, which QTest needs for a data column and for QFETCH.
Q_DECLARE_METATYPE(tavisor::PreferenceValue)

namespace {

// Bridges the coroutine API and the plain test functions: the task gets at most five seconds to
// finish, and its result is handed back.
template <typename T>
T run(QCoro::Task<T> task) {
  return tavisor::waitFor(std::move(task), 5s);
}

std::unique_ptr<Preferences> openAt(const QString& path) {
  return run(Preferences::open(path));
}

// A file that cannot be opened reads as empty bytes, the same as a file with nothing in it.
QByteArray contentOf(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly))
    return {};
  return file.readAll();
}

// A failed check in here marks the test as failed but returns only from this helper; the calling
// test goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  QCOMPARE(file.write(bytes), bytes.size());
}

// Which typed getters find the value: exactly the one of its own type.
void checkOnlyItsOwnGetterReads(const Preferences& prefs, const QString& key,
                                const PreferenceValue& expected) {
  // Each line compares "the getter found something" with "this is the expected type", so a value
  // of 3 must be found by getInt and missed by the other four.
  QCOMPARE(prefs.getBool(key).has_value(), std::holds_alternative<bool>(expected));
  QCOMPARE(prefs.getInt(key).has_value(), std::holds_alternative<qint64>(expected));
  QCOMPARE(prefs.getDouble(key).has_value(), std::holds_alternative<double>(expected));
  QCOMPARE(prefs.getString(key).has_value(), std::holds_alternative<QString>(expected));
  QCOMPARE(prefs.getStringList(key).has_value(), std::holds_alternative<QStringList>(expected));
  const auto value = prefs.get(key);
  QVERIFY(value.has_value());
  QVERIFY(*value == expected);
}

}  // namespace

class PreferencesTest : public QObject {
  Q_OBJECT

  QTemporaryDir dir_;
  QString file(const QString& name = QStringLiteral("prefs.json")) const {
    return dir_.filePath(name);
  }

 private slots:
  // QTest calls this before every test function and every data row, so files set aside by one row
  // cannot change the names the next row expects.
  void init() {
    QVERIFY(dir_.isValid());
    // QDir::System is needed to list links whose target is missing, which one of the rows below
    // leaves behind.
    for (const auto& entry :
         QDir(dir_.path()).entryInfoList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
      // isDir() follows links, so a link to a folder has to be told apart and removed as a link,
      // without emptying its target.
      if (entry.isDir() && !entry.isSymLink()) {
        QVERIFY(QDir(entry.filePath()).removeRecursively());
      } else {
        QVERIFY(QFile::remove(entry.filePath()));
      }
    }
  }

  // The rows sit at the edges where a type could slip: 350.0 must not come back as an integer,
  // "true" must stay a text, and the extreme numbers must keep their last digit.
  void valueSurvivesAReopenWithItsType_data() {
    QTest::addColumn<PreferenceValue>("value");
    QTest::newRow("false") << PreferenceValue(false);
    QTest::newRow("true") << PreferenceValue(true);
    QTest::newRow("int zero") << PreferenceValue(qint64(0));
    QTest::newRow("int negative") << PreferenceValue(qint64(-42));
    QTest::newRow("int largest") << PreferenceValue(std::numeric_limits<qint64>::max());
    QTest::newRow("int smallest") << PreferenceValue(std::numeric_limits<qint64>::min());
    QTest::newRow("double whole") << PreferenceValue(350.0);
    QTest::newRow("double fraction") << PreferenceValue(0.1);
    QTest::newRow("double smallest") << PreferenceValue(std::numeric_limits<double>::denorm_min());
    QTest::newRow("double largest") << PreferenceValue(std::numeric_limits<double>::max());
    // A null QString compares equal to an empty one, so this row passes although the file can only
    // hold "".
    QTest::newRow("text empty") << PreferenceValue(QString());
    QTest::newRow("text like a number") << PreferenceValue(QStringLiteral("true"));
    QTest::newRow("text with quotes, lines, non-latin")
        << PreferenceValue(QStringLiteral("a \"b\"\n\\c 日本語 🌐"));
    QTest::newRow("list empty") << PreferenceValue(QStringList());
    QTest::newRow("list of texts")
        << PreferenceValue(QStringList{QString(), QStringLiteral("fn"), QStringLiteral("Español")});
  }
  void valueSurvivesAReopenWithItsType() {
    QFETCH(PreferenceValue, value);
    // The dot, the space and the accented letter show that keys are taken as plain text and
    // survive the trip through UTF-8.
    const QString key = QStringLiteral("settings.some key.é");
    {
      // The block destroys this store before the file is opened again, so the second store has
      // nothing but the file to read from.
      auto prefs = openAt(file());
      QVERIFY(run(prefs->set(key, value)));
      checkOnlyItsOwnGetterReads(*prefs, key, value);
    }
    auto reopened = openAt(file());
    QCOMPARE(reopened->keys(), QStringList{key});
    checkOnlyItsOwnGetterReads(*reopened, key, value);
  }

  void handWrittenFileReadsWithItsTypes() {
    // 9007199254740993 is 2^53 + 1, which a double would round to 9007199254740992; it reads back
    // exactly only if it never passes through one.
    writeFile(file(),
              R"({"b": true, "i": 3, "d": 3.0, "s": "3", "l": ["3"], "big": 9007199254740993})");
    auto prefs = openAt(file());
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("b"), true);
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("i"), qint64(3));
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("d"), 3.0);
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("s"), QStringLiteral("3"));
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("l"), QStringList{QStringLiteral("3")});
    checkOnlyItsOwnGetterReads(*prefs, QStringLiteral("big"), qint64(9007199254740993));
    QVERIFY(!prefs->containsKey(QStringLiteral("missing")));
    QVERIFY(!prefs->getBool(QStringLiteral("missing")).has_value());
  }

  // The rows fail at different stages: some in the parser, the list at the top because it is no
  // object, the others on a single value that decodeValue refuses.
  void unreadableFileIsKeptAsideAndNotOverwritten_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::newRow("not json") << QByteArray("settings.autopilot=true");
    QTest::newRow("empty") << QByteArray();
    QTest::newRow("cut short") << QByteArray(R"({"a": tru)");
    QTest::newRow("a list at the top") << QByteArray(R"(["a"])");
    QTest::newRow("a null value") << QByteArray(R"({"a": true, "b": null})");
    QTest::newRow("a nested object") << QByteArray(R"({"a": {"b": 1}})");
    QTest::newRow("a list with a number") << QByteArray(R"({"a": ["x", 1]})");
    // This is 2^64 - 1: the parser takes it as an unsigned number, but it lies above the largest
    // qint64.
    QTest::newRow("an integer beyond range") << QByteArray(R"({"a": 18446744073709551615})");
    // The byte C3 opens a two-byte sequence that 28 cannot continue, so the parser refuses the
    // text.
    QTest::newRow("broken utf-8") << QByteArray("{\"a\": \"\xC3\x28\"}");
  }
  void unreadableFileIsKeptAsideAndNotOverwritten() {
    QFETCH(QByteArray, content);
    writeFile(file(), content);
    auto prefs = openAt(file());
    QVERIFY(prefs->keys().isEmpty());
    // The write comes before the copy is compared, to show that it goes to a new file at the old
    // path and leaves the copy as it was.
    QVERIFY(run(prefs->setBool(QStringLiteral("settings.autopilot"), false)));
    QCOMPARE(contentOf(file() + QStringLiteral(".unreadable")), content);
    auto reopened = openAt(file());
    QCOMPARE(reopened->getBool(QStringLiteral("settings.autopilot")), std::optional<bool>(false));
  }

  // What is not a file the store could have written (too large, a folder, a link to
  // nowhere) is set aside unread, and the store says it started from an unreadable file.
  void whatIsNoPreferencesFileIsSetAsideUnread_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("too large") << "large";
    QTest::newRow("a folder") << "folder";
    QTest::newRow("a link to nowhere") << "link";
  }
  void whatIsNoPreferencesFileIsSetAsideUnread() {
    QFETCH(QString, kind);
    // The text is valid JSON of 8 MiB and 9 bytes, so only its size can be the reason to refuse
    // it.
    if (kind == QLatin1String("large"))
      writeFile(file(), "{\"a\": \"" + QByteArray(8 * 1024 * 1024, 'x') + "\"}");
    else if (kind == QLatin1String("folder"))
      QVERIFY(QDir().mkpath(file()));
    else
      QVERIFY(QFile::link(file(QStringLiteral("gone")), file()));
    auto prefs = openAt(file());
    QVERIFY(prefs->keys().isEmpty());
    QVERIFY(prefs->startedFromUnreadableFile());
    QCOMPARE(prefs->unreadableCopy(), file() + QStringLiteral(".unreadable"));
    // exists() follows links and is false for the link to nowhere, so the link itself has to be
    // asked for as well.
    QVERIFY(QFileInfo(file() + QStringLiteral(".unreadable")).exists() ||
            QFileInfo(file() + QStringLiteral(".unreadable")).isSymLink());
    // After a write, an ordinary readable file must stand at the path again, whatever was there
    // before.
    QVERIFY(run(prefs->setBool(QStringLiteral("b"), true)));
    QVERIFY(!openAt(file())->startedFromUnreadableFile());
  }

  // Neither content is JSON, so each opening moves the file aside. The second one finds
  // ".unreadable" taken and has to go on to ".unreadable.1".
  void anEarlierSetAsideFileIsNeverReplaced() {
    writeFile(file(), "first");
    openAt(file());
    writeFile(file(), "second");
    openAt(file());
    QCOMPARE(contentOf(file() + QStringLiteral(".unreadable")), QByteArray("first"));
    QCOMPARE(contentOf(file() + QStringLiteral(".unreadable.1")), QByteArray("second"));
  }

  void writesNotAwaitedStillReachTheFileInOrder() {
    {
      // The tasks are dropped and nothing here waits for the event loop, so the test relies on the
      // store not losing its pending write when it is destroyed.
      auto prefs = openAt(file());
      prefs->setString(QStringLiteral("a"), QStringLiteral("first"));
      prefs->setString(QStringLiteral("a"), QStringLiteral("second"));
      prefs->setInt(QStringLiteral("b"), 7);
      prefs->remove(QStringLiteral("b"));
      prefs->setDouble(QStringLiteral("c"), 1.5);
      // Reads see every write at once, before any of them reached the disk.
      QCOMPARE(prefs->getString(QStringLiteral("a")),
               std::optional<QString>(QStringLiteral("second")));
      QVERIFY(!prefs->containsKey(QStringLiteral("b")));
    }
    auto reopened = openAt(file());
    // "b" was set and then removed, so finding it here would mean that the order of the writes was
    // lost.
    QCOMPARE(reopened->keys(), (QStringList{QStringLiteral("a"), QStringLiteral("c")}));
    QCOMPARE(reopened->getString(QStringLiteral("a")),
             std::optional<QString>(QStringLiteral("second")));
    QCOMPARE(reopened->getDouble(QStringLiteral("c")), std::optional<double>(1.5));
  }

  void eachWriteAfterAnEarlierOneReachesTheFile() {
    auto prefs = openAt(file());
    // Waiting in each round forces three separate rewrites, so a store that stopped scheduling
    // writes after its first would fail in round 2. The file is read by a second store while the
    // first is still open.
    for (qint64 round = 1; round <= 3; ++round) {
      QVERIFY(run(prefs->setInt(QStringLiteral("round"), round)));
      QCOMPARE(openAt(file())->getInt(QStringLiteral("round")), std::optional<qint64>(round));
    }
  }

  void failedWriteGivesFalseKeepsTheValueAndTheNextWriteCatchesUp() {
    // A plain file where the store's folder should be makes every write fail.
    const QString folder = file(QStringLiteral("config"));
    writeFile(folder, "in the way");
    const QString path = folder + QStringLiteral("/tavisor/prefs.json");
    auto prefs = openAt(path);
    QVERIFY(!run(prefs->setString(QStringLiteral("first"), QStringLiteral("kept"))));
    QCOMPARE(prefs->getString(QStringLiteral("first")),
             std::optional<QString>(QStringLiteral("kept")));

    // With the plain file gone the folder can be created. Only "second" is set now, so "first" can
    // reach the file only because each write saves the whole map.
    QVERIFY(QFile::remove(folder));
    QVERIFY(run(prefs->setBool(QStringLiteral("second"), true)));
    auto reopened = openAt(path);
    QCOMPARE(reopened->getString(QStringLiteral("first")),
             std::optional<QString>(QStringLiteral("kept")));
    QCOMPARE(reopened->getBool(QStringLiteral("second")), std::optional<bool>(true));
  }

  // A full disk lets the buffered write through and fails its last flush: the write is a
  // failure, the file keeps its last saved values, and the next write after space came
  // back saves everything.
  void fullDiskKeepsTheFileAndTheNextWriteCatchesUp() {
    auto prefs = openAt(file());
    QVERIFY(run(prefs->setString(QStringLiteral("saved"), QStringLiteral("before"))));
    const QByteArray before = contentOf(file());
    {
      // The disk counts as full only inside this block; the write after it finds space again.
      SimulatedFullDisk full;
      QVERIFY(!run(prefs->setString(QStringLiteral("late"), QStringLiteral("in memory"))));
    }
    QCOMPARE(contentOf(file()), before);
    // The store's file must be alone in the folder: a failed write may not leave a partial file
    // beside it.
    QCOMPARE(QDir(QFileInfo(file()).path()).entryList(QDir::Files),
             QStringList{QFileInfo(file()).fileName()});
    QVERIFY(run(prefs->setBool(QStringLiteral("after"), true)));
    auto reopened = openAt(file());
    QCOMPARE(reopened->getString(QStringLiteral("late")),
             std::optional<QString>(QStringLiteral("in memory")));
    QCOMPARE(reopened->getBool(QStringLiteral("after")), std::optional<bool>(true));
  }

  void removeAndClearReachTheFile() {
    auto prefs = openAt(file());
    QVERIFY(run(prefs->setBool(QStringLiteral("a"), true)));
    QVERIFY(run(prefs->setBool(QStringLiteral("b"), true)));
    QVERIFY(run(prefs->remove(QStringLiteral("a"))));
    // Removing a key that is not there still counts as success.
    QVERIFY(run(prefs->remove(QStringLiteral("never there"))));
    QCOMPARE(openAt(file())->keys(), QStringList{QStringLiteral("b")});
    QVERIFY(run(prefs->clear()));
    QVERIFY(openAt(file())->keys().isEmpty());
  }

  void fileIsReadableByItsOwnerOnly_data() {
    QTest::addColumn<bool>("olderFileReadableByAll");
    QTest::newRow("new file") << false;
    QTest::newRow("older file readable by all") << true;
  }
  void fileIsReadableByItsOwnerOnly() {
    QFETCH(bool, olderFileReadableByAll);
    // Under this umask a new file would commonly come out as 0644, so the 0600 expected below has
    // to come from the store. The umask belongs to the whole process and is put back afterwards.
    const mode_t before = ::umask(022);
    if (olderFileReadableByAll) {
      writeFile(file(), QByteArrayLiteral("{}"));
      QVERIFY(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                QFileDevice::ReadGroup | QFileDevice::ReadOther));
    }
    auto prefs = openAt(file());
    // The result is kept and checked only after the umask is restored, since a failing QVERIFY
    // returns from the function at once.
    const bool stored = run(prefs->setString(QStringLiteral("counts"), QStringLiteral("{}")));
    ::umask(before);
    QVERIFY(stored);
    struct stat status {};
    QCOMPARE(::stat(QFile::encodeName(file()).constData(), &status), 0);
    // The mask drops the file type bits and leaves the permissions alone.
    QCOMPARE(status.st_mode & 0777, mode_t(0600));
  }

  void numbersThatAreNotFiniteAreRefused_data() {
    QTest::addColumn<double>("number");
    QTest::newRow("nan") << std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("infinity") << std::numeric_limits<double>::infinity();
    QTest::newRow("minus infinity") << -std::numeric_limits<double>::infinity();
  }
  void numbersThatAreNotFiniteAreRefused() {
    QFETCH(double, number);
    auto prefs = openAt(file());
    QVERIFY(run(prefs->setDouble(QStringLiteral("x"), 2.5)));
    QVERIFY(!run(prefs->setDouble(QStringLiteral("x"), number)));
    QCOMPARE(prefs->getDouble(QStringLiteral("x")), std::optional<double>(2.5));
    // A later write saves the whole map again. Had the refused number stayed in memory, it would
    // spoil this rewrite and the 2.5 would be missing from the file.
    QVERIFY(run(prefs->setBool(QStringLiteral("y"), true)));
    QCOMPARE(openAt(file())->getDouble(QStringLiteral("x")), std::optional<double>(2.5));
  }

  void defaultFileIsInTheConfigFolder() {
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QCOMPARE(Preferences::defaultPath(), config + QStringLiteral("/tavisor/preferences.json"));
    // The prefix can be checked only where the variable is set; elsewhere the comparison above has
    // to do.
    if (qEnvironmentVariableIsSet("XDG_CONFIG_HOME")) {
      QVERIFY(
          Preferences::defaultPath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME") + u'/'));
    }
  }

  void inMemoryStoreAnswersAndWritesNowhere() {
    auto prefs = Preferences::inMemory({{QStringLiteral("onboarding.done"), true},
                                        {QStringLiteral("device.id"), QStringLiteral("abcdefgh")}});
    QVERIFY(prefs->path().isEmpty());
    QCOMPARE(prefs->getBool(QStringLiteral("onboarding.done")), std::optional<bool>(true));
    QVERIFY(!prefs->getString(QStringLiteral("onboarding.done")).has_value());
    // With no file behind the store, a write still reports success, so callers need no special
    // case.
    QVERIFY(run(prefs->setStringList(QStringLiteral("l"), {QStringLiteral("x")})));
    QCOMPARE(prefs->getStringList(QStringLiteral("l")),
             std::optional<QStringList>(QStringList{QStringLiteral("x")}));
    QVERIFY(run(prefs->remove(QStringLiteral("device.id"))));
    // Keys come in the map's sorted order, not in the order they were set: "l" was added last but
    // stands first.
    QCOMPARE(prefs->keys(), (QStringList{QStringLiteral("l"), QStringLiteral("onboarding.done")}));
  }
};

// The store needs an event loop but no display, so a core application is enough. The moc output is
// included below because the class with Q_OBJECT lives in a .cpp file.
QTEST_GUILESS_MAIN(PreferencesTest)
#include "preferences_test.moc"
