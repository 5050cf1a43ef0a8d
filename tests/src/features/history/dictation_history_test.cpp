// The dictation history: what the retention keeps, the file it lives in, and the notifier
// that the dictation controller adds to and the history page shows.

#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_notifier.h"
#include "support/log_capture.h"

#include <async/completer.h>
#include <async/wait.h>
#include <files/simulated_full_disk.h>
#include <preferences/preferences.h>
#include <state/state.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimeZone>
#include <QtTest>

#include <sys/stat.h>

using namespace tavisor;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Entries = QList<HistoryEntry>;

// Test tables hold their cells as QVariant, so addColumn and QFETCH need a metatype for this enum.
// The macro specialises a Qt template and must therefore stand outside any namespace, with the
// type's full name.
Q_DECLARE_METATYPE(tavisor::HistoryRetention)

namespace {

// A fixed noon in UTC, so that no result depends on the machine's clock or time zone.
const QDateTime kNow(QDate(2031, 5, 20), QTime(12, 0), QTimeZone::utc());

// Fractions and negative ages both work: 0.5 gives 11:30 on the day of kNow, and -1 gives 13:00,
// an hour ahead of it. The product is 64 bits wide because 744 hours are already 2,678,400,000 ms,
// more than a 32-bit int holds.
QDateTime hoursAgo(double hours) {
  return kNow.addMSecs(static_cast<qint64>(-hours * 3600 * 1000));
}

QStringList textsOf(const Entries& entries) {
  QStringList texts;
  for (const HistoryEntry& entry : entries)
    texts << entry.text();
  return texts;
}

// A store in memory whose saves can be held back, to see what overlapping steps do.
class HeldStore : public HistoryStore {
 public:
  QCoro::Task<Entries> load() override { co_return kept; }
  // Takes the list by value so that the coroutine owns it while it is held back. The content of
  // kept changes only after the gate opens: until then a load still sees the old list, as with a
  // slow disk.
  QCoro::Task<void> save(Entries entries) override {
    if (hold) {
      Completer<void> gate;
      // The list gets a copy that shares its state with the local completer, so completing the
      // copy in release() wakes the await below.
      gates << gate;
      co_await gate.future();
    }
    kept = std::move(entries);
    ++saves;
  }
  QCoro::Task<void> clear() override {
    kept.clear();
    ++clears;
    co_return;
  }
  void release() {
    // The list is emptied before any gate is completed. Completing one can resume a save, and the
    // next step may then add a new gate. That gate lands in the fresh list and stays closed until
    // the next release().
    for (auto& gate : std::exchange(gates, {}))
      gate.complete();
  }

  Entries kept;
  // Tests set this after the first load. Saves that have already finished are not affected, and
  // each save begun while it is true adds one gate.
  bool hold = false;
  int saves = 0;
  int clears = 0;
  QList<Completer<void>> gates;
};

// A scope over a history file (or another store), a clock that stands still unless moved
// and a preferences store that holds the retention.
struct Fixture {
  // The retention is written before the scope exists, so the first read already finds it; nullopt
  // leaves the key unset, which gives the default. A given store takes the place of the file
  // store, and then file need not be where the history goes.
  explicit Fixture(std::optional<HistoryRetention> retention = HistoryRetention::forever_,
                   std::shared_ptr<HistoryStore> given = {})
      : preferences(Preferences::inMemory()),
        file(dir.filePath(QStringLiteral("support/history.json"))),
        store(given ? given : std::make_shared<FileHistoryStore>(file)) {
    if (retention)
      tavisor::waitFor(
          preferences->setString(HistoryRetentionSetting::preferenceKey, nameOf(*retention)));
    // Nothing is loaded here. A test can still write the history file after building the fixture,
    // because the load starts with the first use of historyProvider.
    scope = std::make_unique<ProviderScope>(std::vector<Override>{
        preferencesProvider.overrideWithValue(preferences.get()),
        historyStoreProvider.overrideWithValue(store),
        clockProvider.overrideWithValue([this] { return now; }),
    });
  }

  HistoryNotifier& notifier() { return scope->notifier(historyProvider); }
  // Waits for the whole step, including the attempt to save, so a test can look at the file
  // straight afterwards. The limit turns a step that hangs into a failure.
  void add(const QString& text) { tavisor::waitFor(notifier().add(text), 5s); }

  void writeFile(const QByteArray& bytes) {
    // The support folder does not exist in a new fixture, and opening a file for writing does not
    // create folders.
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  QByteArray fileBytes() const {
    QFile in(file);
    // A file that is missing or cannot be opened gives empty bytes, the same as an empty file.
    // Tests that care about the difference check QFile::exists.
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  Entries fileEntries() const { return decodeHistory(fileBytes()); }

  // Declared before file, whose initialiser takes its path from here. Members are built in this
  // order, whatever the order of the initialiser list.
  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString file;
  std::shared_ptr<HistoryStore> store;
  QDateTime now = kNow;
  // Declared last and so destroyed first, while the preferences behind its raw pointer and the
  // clock's now are still alive.
  std::unique_ptr<ProviderScope> scope;
};

// Turns a provider's future into a task that waitFor can run. The future is taken by value, so the
// coroutine keeps it alive across the await.
template <typename T>
QCoro::Task<T> awaitFuture(Future<T> future) {
  co_return co_await future;
}

// Runs a step of the notifier and notes when it has ended.
QCoro::Task<void> noteEnd(QCoro::Task<void> step, bool* ended) {
  co_await std::move(step);
  *ended = true;
}

Entries loadOf(ProviderScope& scope) {
  return tavisor::waitFor(awaitFuture(scope.future(historyProvider)), 5s);
}

}  // namespace

// Each test builds its own scope, store and folder, and the class has no data members, so the
// tests can run alone or in any order. A slot whose name ends in _data fills the table for the
// slot of the same name, which then runs once for each row.
class DictationHistoryTest : public QObject {
  Q_OBJECT

 private slots:
  void retentionsHaveTheirNamesAndLabelsInOrder() {
    QStringList names, labels;
    for (HistoryRetention retention : kHistoryRetentions) {
      names << nameOf(retention);
      labels << labelOf(retention);
      QCOMPARE(historyRetentionFromName(nameOf(retention)), retention);
    }
    QCOMPARE(names, QStringList({"never", "day", "week", "month", "forever"}));
    QCOMPARE(labels, QStringList({"Never", "1 day", "1 week", "1 month", "Forever"}));
    // The lookup takes the stored name exactly. "Forever" is the label, and differs from the name
    // "forever" in its capital letter alone.
    QCOMPARE(historyRetentionFromName(QStringLiteral("Forever")), std::nullopt);
  }

  void theSettingReadsItsKeyAndWritesTheName_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<HistoryRetention>("expected");
    QTest::newRow("absent") << std::optional<QString>() << HistoryRetention::never;
    QTest::newRow("week") << std::optional<QString>("week") << HistoryRetention::week;
    QTest::newRow("unknown name") << std::optional<QString>("fortnight") << HistoryRetention::never;
    // Text that is not a known name falls back to never, the same result as a missing key, so an
    // odd value does not start keeping dictations.
    QTest::newRow("label, not name") << std::optional<QString>("1 day") << HistoryRetention::never;
  }
  void theSettingReadsItsKeyAndWritesTheName() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(HistoryRetention, expected);
    auto preferences = Preferences::inMemory();
    // The row "absent" skips the write, so the key is really missing and not set to an empty text.
    if (stored)
      tavisor::waitFor(preferences->setString(HistoryRetentionSetting::preferenceKey, *stored));
    ProviderScope scope({preferencesProvider.overrideWithValue(preferences.get())});
    QCOMPARE(scope.read(historyRetentionProvider), expected);
    scope.notifier(historyRetentionProvider).set(HistoryRetention::month);
    QCOMPARE(scope.read(historyRetentionProvider), HistoryRetention::month);
    // Checked in the preferences as well as in the provider, since a setting changed in memory
    // alone would be lost at the next start.
    QCOMPARE(preferences->getString(HistoryRetentionSetting::preferenceKey),
             QStringLiteral("month"));
  }

  void retentionKeepsWhatItAllows_data() {
    QTest::addColumn<HistoryRetention>("retention");
    QTest::addColumn<QList<double>>("ages");  // hours before now, in the given order
    QTest::addColumn<QStringList>("kept");    // the texts, "h<age>"
    // Deliberately out of order, with ages on both sides of each limit. 168.001 h is 3.6 seconds
    // past a week: week drops it and month keeps it. 720 h is exactly 30 days and stays in a
    // month, while 744 h does not. The age -1 lies in the future and is kept by every retention
    // but never.
    const QList<double> spread{25, 24, 0.5, 24 * 7, 24 * 7 + 0.001, 24 * 30, 24 * 31, -1};
    QTest::newRow("never keeps nothing") << HistoryRetention::never << spread << QStringList();
    QTest::newRow("a day keeps exactly 24 h, not 25 h")
        << HistoryRetention::day << spread << QStringList({"h-1", "h0.5", "h24"});
    QTest::newRow("a week keeps exactly 7 days")
        << HistoryRetention::week << spread << QStringList({"h-1", "h0.5", "h24", "h25", "h168"});
    QTest::newRow("a month keeps 30 days")
        << HistoryRetention::month << spread
        << QStringList({"h-1", "h0.5", "h24", "h25", "h168", "h168.001", "h720"});
    QTest::newRow("forever keeps all, newest first")
        << HistoryRetention::forever_ << spread
        << QStringList({"h-1", "h0.5", "h24", "h25", "h168", "h168.001", "h720", "h744"});
  }
  void retentionKeepsWhatItAllows() {
    QFETCH(HistoryRetention, retention);
    QFETCH(QList<double>, ages);
    QFETCH(QStringList, kept);
    Entries entries;
    // QString::number writes up to six significant digits, just enough for 168.001 to keep a text
    // different from that of 168.
    for (double age : ages)
      entries << HistoryEntry(hoursAgo(age), QStringLiteral("h") + QString::number(age));
    QCOMPARE(textsOf(applyRetention(entries, retention, kNow)), kept);
  }

  void retentionKeepsTheNewestThousand() {
    Entries entries;
    for (int i = 0; i < 1001; ++i)  // oldest first
      entries << HistoryEntry(kNow.addSecs(-1001 + i), QString::number(i));
    // Entry 0 lies 1001 seconds back and entry 1000 one second back. The limit applies even to
    // forever: entry 0 goes, and the result runs from "1000" down to "1".
    const Entries kept = applyRetention(entries, HistoryRetention::forever_, kNow);
    QCOMPARE(kept.size(), kHistoryLimit);
    QCOMPARE(kept.front().text(), QStringLiteral("1000"));
    QCOMPARE(kept.back().text(), QStringLiteral("1"));
    // Same times keep the order they came in.
    const Entries same{HistoryEntry(kNow, "a"), HistoryEntry(kNow, "b"), HistoryEntry(kNow, "c")};
    // The sort must be stable. Two dictations within the same clock reading would otherwise change
    // places from one load to the next.
    QCOMPARE(textsOf(applyRetention(same, HistoryRetention::day, kNow)),
             QStringList({"a", "b", "c"}));
  }

  void theFileHoldsUtcTimesAndTextsOnlyItsOwnerCanRead() {
    QTemporaryDir dir;
    // Neither a nor b exists yet, so the save has to make the folders too.
    const QString path = dir.filePath(QStringLiteral("a/b/history.json"));
    FileHistoryStore store(path);
    // 21:00:00.250 at nine hours ahead of UTC is 12:00:00.250 UTC, the time expected in the file.
    // The 250 ms show that fractions of a second survive.
    const QDateTime inTokyo(QDate(2031, 5, 20), QTime(21, 0, 0, 250), QTimeZone(9 * 3600));
    const Entries entries{HistoryEntry(inTokyo, QStringLiteral("  Grüße, 世界 \n")),
                          HistoryEntry(kNow.addDays(-1), QStringLiteral("\"quoted\""))};
    tavisor::waitFor(store.save(entries));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Comparing parsed JSON leaves spacing free, but an ordered_json object also compares the
    // order of its keys, so "at" must come before "text".
    QCOMPARE(Json::parse(file.readAll().toStdString()),
             Json::parse("[{\"at\":\"2031-05-20T12:00:00.250Z\",\"text\":\"  Grüße, 世界 \\n\"},"
                         "{\"at\":\"2031-05-19T12:00:00.000Z\",\"text\":\"\\\"quoted\\\"\"}]"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    // The mask strips the file type from st_mode and leaves the permission bits: read and write
    // for the owner, nothing for group or others.
    QCOMPARE(info.st_mode & 0777, 0600u);

    const Entries loaded = tavisor::waitFor(store.load());
    // The first entry was made with a +9 h offset and comes back from a UTC text, so what has to
    // match is the instant. The next check fixes that loaded times are in UTC.
    QCOMPARE(loaded, entries);
    QCOMPARE(loaded.front().at().timeSpec(), Qt::UTC);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files),
             QStringList({"history.json"}));

    tavisor::waitFor(store.clear());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(tavisor::waitFor(store.load()), Entries());
    tavisor::waitFor(store.clear());  // nothing there: nothing to do
  }

  // Two kinds of damage give two warnings. If the bytes are not a JSON array in valid UTF-8, the
  // whole file counts as unreadable; if the array is sound, the bad entries are counted one by
  // one.
  void anUnreadableFileIsEmptyAndKeptAsideAtTheNextSave_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("warning");
    const QString whole = QStringLiteral("could not read history: FormatException");
    const QString one = QStringLiteral("left out history entries that could not be read: 1");
    QTest::newRow("not JSON") << QByteArray("[{\"at\": ") << whole;
    QTest::newRow("an object") << QByteArray("{\"at\":\"2031-05-20T12:00:00Z\",\"text\":\"x\"}")
                               << whole;
    QTest::newRow("an array of numbers") << QByteArray("[1, 2]")
                                         << QStringLiteral(
                                                "left out history entries that could "
                                                "not be read: 2");
    QTest::newRow("a text that is a number")
        << QByteArray("[{\"at\":\"2031-05-20T12:00:00Z\",\"text\":5}]") << one;
    QTest::newRow("no time") << QByteArray("[{\"text\":\"x\"}]") << one;
    QTest::newRow("a time that does not parse")
        << QByteArray("[{\"at\":\"yesterday\",\"text\":\"x\"}]") << one;
    // 23:30 at one hour behind UTC is 00:30 UTC on 1 January 10000, a year that no longer fits
    // four digits. The time is valid as written and is refused after the conversion.
    QTest::newRow("a time past 9999 in UTC")
        << QByteArray("[{\"at\":\"9999-12-31T23:30:00-01:00\",\"text\":\"x\"}]") << one;
    // C3 opens a two-byte sequence, and 28 is not a valid second byte.
    QTest::newRow("malformed UTF-8")
        << QByteArray("[{\"at\":\"2031-05-20T12:00:00Z\",\"text\":\"\xC3\x28\"}]") << whole;
  }
  void anUnreadableFileIsEmptyAndKeptAsideAtTheNextSave() {
    QFETCH(QByteArray, bytes);
    QFETCH(QString, warning);
    testing::LogCapture log;
    Fixture f;
    f.writeFile(bytes);

    QCOMPARE(loadOf(*f.scope), Entries());
    // value(0) gives an empty string if nothing was logged, so a missing warning fails the
    // comparison instead of reading past the end of the list.
    QCOMPARE(log.lines(LogLevel::warn).value(0),
             formatLogLine(LogLevel::warn, QStringLiteral("history"), warning));

    f.add(QStringLiteral("after"));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"after"}));
    QFile aside(f.file + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    // The copy holds the original bytes and not a re-encoding, so whatever could not be parsed is
    // still there to recover.
    QCOMPARE(aside.readAll(), bytes);
    f.add(QStringLiteral("again"));
    // The clock has not moved, so both entries have the same time. The later add comes first
    // because it is put in front and the sort keeps that order.
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"again", "after"}));
    // The second add finds a file the store wrote itself, so there is nothing more to set aside.
    QVERIFY(!QFile::exists(f.file + QStringLiteral(".unreadable.1")));

    // Forgetting the history forgets the copy too.
    tavisor::waitFor(f.notifier().clearAll());
    QVERIFY(!QFile::exists(f.file));
    QVERIFY(!QFile::exists(aside.fileName()));
  }

  void aSecondUnreadableFileDoesNotReplaceTheFirstCopy() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    for (const QByteArray& bytes : {QByteArray("first"), QByteArray("second")}) {
      QFile out(path);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(bytes);
      // QFile buffers its writes. Without the close, the store could read the file before the
      // bytes reach it.
      out.close();
      testing::LogCapture log;
      FileHistoryStore store(path);
      QCOMPARE(tavisor::waitFor(store.load()), Entries());
      tavisor::waitFor(store.save({HistoryEntry(kNow, QStringLiteral("x"))}));
    }
    QFile first(path + QStringLiteral(".unreadable"));
    // The first name is taken in the second round, so the copy gets a number. Overwriting would
    // lose "first" for good.
    QFile second(path + QStringLiteral(".unreadable.1"));
    QVERIFY(first.open(QIODevice::ReadOnly) && second.open(QIODevice::ReadOnly));
    QCOMPARE(first.readAll(), QByteArray("first"));
    QCOMPARE(second.readAll(), QByteArray("second"));
  }

  void byDefaultADictationLeavesNoFile() {
    Fixture f(std::nullopt);
    QCOMPARE(f.scope->read(historyRetentionProvider), HistoryRetention::never);
    f.add(QStringLiteral("hello"));
    QCOMPARE(loadOf(*f.scope), Entries());
    QVERIFY(!QFile::exists(f.file));
    // Not even the folder is made, so with history off a dictation leaves no trace on the disk.
    QVERIFY(!QDir(f.dir.filePath(QStringLiteral("support"))).exists());
  }

  void addsKeepTheTextAsDeliveredButNotBlanks() {
    Fixture f;
    f.add(QStringLiteral(" \t\n "));
    f.add(QString());
    // Blank texts are dropped before any save; otherwise a file with an empty list would be here.
    QVERIFY(!QFile::exists(f.file));
    f.add(QStringLiteral("  spaced out  "));
    f.now = kNow.addSecs(5);
    f.add(QStringLiteral("second"));
    const Entries expected{HistoryEntry(kNow.addSecs(5), QStringLiteral("second")),
                           HistoryEntry(kNow, QStringLiteral("  spaced out  "))};
    QCOMPARE(loadOf(*f.scope), expected);
    // The outer spaces are still there: trimming decides whether a text is blank, not what is
    // stored.
    QCOMPARE(f.fileEntries(), expected);
  }

  void aDayOldEntryGoesAtTheNextBuildOrAdd() {
    Fixture f(HistoryRetention::day);
    f.writeFile(encodeHistory({HistoryEntry(hoursAgo(24), QStringLiteral("exactly a day")),
                               HistoryEntry(hoursAgo(25), QStringLiteral("older"))}));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"exactly a day"}));
    // The build saved what it dropped.
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"exactly a day"}));

    f.now = kNow.addSecs(1);
    // One second later the kept entry is 24 h and 1 s old. The add applies the retention to the
    // whole list, so the old entry leaves memory and file in the same save.
    f.add(QStringLiteral("new"));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"new"}));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"new"}));
  }

  void aBuildThatDropsNothingDoesNotWrite() {
    auto store = std::make_shared<HeldStore>();
    store->kept = {HistoryEntry(hoursAgo(1), QStringLiteral("a"))};
    Fixture f(HistoryRetention::week, store);
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"a"}));
    // Counting the saves shows this directly; the content of a file would look the same after a
    // needless rewrite.
    QCOMPARE(store->saves, 0);
  }

  void theThousandAndFirstDictationPushesOutTheOldest() {
    Fixture f;
    Entries thousand;
    for (int i = 0; i < 1000; ++i)
      thousand << HistoryEntry(kNow.addSecs(-1000 + i), QString::number(i));
    f.writeFile(encodeHistory(thousand));
    f.add(QStringLiteral("newest"));
    const Entries file = f.fileEntries();
    QCOMPARE(file.size(), kHistoryLimit);
    QCOMPARE(file.front().text(), QStringLiteral("newest"));
    // The thousand entries plus the new one make 1001, so "0", the oldest, falls out and "1"
    // becomes the last.
    QCOMPARE(file.back().text(), QStringLiteral("1"));
    QCOMPARE(loadOf(*f.scope), file);
  }

  void switchingToNeverDeletesTheFileAndBackStartsEmpty() {
    Fixture f;
    QList<Entries> heard;
    auto listening = f.scope->listen(historyProvider, [&](const AsyncValue<Entries>& value) {
      // Loading and error states carry no list, so only data states are recorded.
      if (value.kind() == AsyncValue<Entries>::Kind::data)
        heard << value.value();
    });
    f.add(QStringLiteral("kept"));
    QVERIFY(QFile::exists(f.file));

    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::never);
    QTRY_VERIFY(!QFile::exists(f.file));  // at once: the history is being watched
    QCOMPARE(loadOf(*f.scope), Entries());

    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::forever_);
    // The list in memory must be gone as well as the file. If "kept" were still held there, the
    // next save would write it back.
    QCOMPARE(loadOf(*f.scope), Entries());
    f.add(QStringLiteral("fresh"));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"fresh"}));
    QCOMPARE(textsOf(heard.back()), QStringList({"fresh"}));
  }

  void addsInQuickSuccessionKeepEachOther() {
    auto store = std::make_shared<HeldStore>();
    Fixture f(HistoryRetention::forever_, store);
    QCOMPARE(loadOf(*f.scope), Entries());
    // Set after the first load, so that only the saves of the two adds are held.
    store->hold = true;
    bool firstDone = false, secondDone = false;
    auto first = noteEnd(f.notifier().add(QStringLiteral("first")), &firstDone);
    f.now = kNow.addSecs(1);
    auto second = noteEnd(f.notifier().add(QStringLiteral("second")), &secondDone);
    QTRY_COMPARE(store->gates.size(), 1);  // the second waits for the first
    // Runs the event loop a little longer, giving a second save that wrongly overlaps the first
    // the time to show up as a second gate.
    QTest::qWait(20);
    QCOMPARE(store->gates.size(), 1);
    store->release();
    // The first save is over and the second has now reached its own gate, since hold is still
    // true. The count is 1 again, but it is a different gate.
    QTRY_COMPARE(store->gates.size(), 1);
    QVERIFY(firstDone);
    store->release();
    QTRY_VERIFY(secondDone);
    // The second add must start from the list the first one left. Working from the list as it was
    // when the add was called, it would save "second" alone.
    QCOMPARE(textsOf(store->kept), QStringList({"second", "first"}));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"second", "first"}));
  }

  void anAddDuringTheFirstLoadAppendsToWhatWasLoaded() {
    Fixture f;
    f.writeFile(encodeHistory({HistoryEntry(hoursAgo(2), QStringLiteral("old"))}));
    // No load has started yet: the add starts it and waits for it.
    f.add(QStringLiteral("new"));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"new", "old"}));
  }

  void aClearIsNotUndoneByASaveUnderWay() {
    auto store = std::make_shared<HeldStore>();
    Fixture f(HistoryRetention::forever_, store);
    QCOMPARE(loadOf(*f.scope), Entries());
    store->hold = true;
    bool added = false;
    auto adding = noteEnd(f.notifier().add(QStringLiteral("late")), &added);
    QTRY_COMPARE(store->gates.size(), 1);
    bool cleared = false;
    auto clearing = noteEnd(f.notifier().clearAll(), &cleared);
    QTest::qWait(20);
    // The clear waits its turn behind the held save. Had it run at once, the save would resume
    // afterwards and put "late" back into an emptied store.
    QCOMPARE(store->clears, 0);
    store->release();
    QTRY_VERIFY(cleared);
    QVERIFY(added);
    QCOMPARE(store->kept, Entries());
    QCOMPARE(loadOf(*f.scope), Entries());
  }

  void switchingToNeverWhileAnAddSavesEndsWithNoHistory() {
    auto store = std::make_shared<HeldStore>();
    Fixture f(HistoryRetention::forever_, store);
    // With a listener the provider rebuilds as soon as the retention changes, so the test can wait
    // for the clear without reading the history itself.
    auto listening = f.scope->listen(historyProvider, [](const AsyncValue<Entries>&) {});
    QCOMPARE(loadOf(*f.scope), Entries());
    store->hold = true;
    auto adding = f.notifier().add(QStringLiteral("late"));
    QTRY_COMPARE(store->gates.size(), 1);
    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::never);
    store->release();
    // On release the held save first writes "late" into the store, and the clear that follows
    // removes it. In the opposite order the entry would outlive the switch to never.
    QTRY_COMPARE(store->clears, 1);
    QCOMPARE(store->kept, Entries());
    QCOMPARE(loadOf(*f.scope), Entries());
  }

  void aFailedSaveKeepsTheDictationAndSaysWhy() {
    QTemporaryDir dir;
    // The folder cannot be made: a file stands in its place.
    QFile blocker(dir.filePath(QStringLiteral("support")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store =
        std::make_shared<FileHistoryStore>(dir.filePath(QStringLiteral("support/history.json")));
    Fixture f(HistoryRetention::forever_, store);
    QCOMPARE(loadOf(*f.scope), Entries());
    // Begins after the first load, so the warnings counted below come from the saves alone.
    testing::LogCapture log;
    f.add(QStringLiteral("kept"));
    f.now = f.now.addSecs(1);
    f.add(QStringLiteral("kept too"));
    // A failed save does not throw out of add(). The entries stay in the list, and the failure is
    // told through the notice and the log.
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"kept too", "kept"}));
    QVERIFY(f.scope->read(historyNoticeProvider).saveFailure.has_value());
    // Two saves failed but one line is expected: the same failure is not logged again at each
    // dictation.
    QCOMPARE(log.lines(LogLevel::warn),
             QStringList{formatLogLine(LogLevel::warn, QStringLiteral("history"),
                                       QStringLiteral("could not save the history: "
                                                      "FileSystemException"))});
    // A build (the setting changed) keeps what is not saved yet; once the folder can be
    // made, everything reaches the file and the notice goes.
    QVERIFY(QFile::remove(blocker.fileName()));
    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::month);
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"kept too", "kept"}));
    QCOMPARE(textsOf(decodeHistory([&] {
               // Reads the path of the given store, because the fixture's own file lies in another
               // folder and is not used here.
               QFile in(store->path());
               return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
             }())),
             QStringList({"kept too", "kept"}));
    QCOMPARE(f.scope->read(historyNoticeProvider).saveFailure, std::optional<QString>());
  }

  // A full disk fails the save at its last flush. The file keeps what it held, the
  // dictation stays in memory and is saved with the next one; the store's save fails.
  void aFullDiskKeepsTheFileAndTheDictation() {
    Fixture f;
    f.add(QStringLiteral("first"));
    const QByteArray before = f.fileBytes();
    {
      SimulatedFullDisk full;
      FileHistoryStore store(f.file);
      // Saving an empty list would show at once if the old file were cut before the new content is
      // complete. The store throws, while the notifier's add further down takes the same failure
      // without throwing.
      QVERIFY_THROWS_EXCEPTION(FileSystemException, tavisor::waitFor(store.save({})));
    }
    QCOMPARE(f.fileBytes(), before);
    // The failed save must also clean up its own unfinished copy.
    QCOMPARE(QDir(QFileInfo(f.file).path()).entryList(QDir::Files), QStringList{"history.json"});
    testing::LogCapture log;
    {
      SimulatedFullDisk full;
      f.add(QStringLiteral("second"));
    }
    QCOMPARE(f.fileBytes(), before);
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"second", "first"}));
    QCOMPARE(log.lines(LogLevel::warn).size(), 1);
    f.now = f.now.addSecs(1);
    // Each save writes the whole list, so this one also brings "second", which never reached the
    // disk, into the file.
    f.add(QStringLiteral("third"));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"third", "second", "first"}));
  }

  // One entry that cannot be read costs only itself: the others load, the file as it was is
  // kept aside, and how many were left out is said.
  void aBadEntryIsLeftOutAndTheOthersKept() {
    Fixture f;
    const QByteArray bytes =
        "[{\"at\":\"2031-05-20T11:00:00.000Z\",\"text\":\"good\"},{\"at\":\"soon\",\"text\":\"x\"},"
        "{\"at\":\"2031-05-20T10:00:00.000Z\",\"text\":\"also good\"}]";
    f.writeFile(bytes);
    testing::LogCapture log;
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"good", "also good"}));
    const HistoryNotice notice = f.scope->read(historyNoticeProvider);
    QCOMPARE(notice.load.skipped, 1);
    // The notice carries the bare file name, not the path.
    QCOMPARE(notice.load.keptAs, QStringLiteral("history.json.unreadable"));
    QFile aside(f.file + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), bytes);
    // No add was made: the load itself moved the damaged file aside and wrote the readable entries
    // back.
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"good", "also good"}));
  }

  // Copies a killed save left beside the file go at the first load and at "Delete all".
  void leftoverCopiesOfASaveAreRemoved() {
    Fixture f;
    f.writeFile(encodeHistory({HistoryEntry(kNow, QStringLiteral("kept"))}));
    const auto leave = [&](const QString& name) {
      QFile copy(QFileInfo(f.file).dir().filePath(name));
      QVERIFY(copy.open(QIODevice::WriteOnly));
      copy.write("[]");
    };
    leave(QStringLiteral("history.json.a1B2c3"));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"kept"}));
    QCOMPARE(QFileInfo(f.file).dir().entryList(QDir::Files), QStringList({"history.json"}));
    // Left after the load has already tidied up, so its removal can only come from clearAll().
    leave(QStringLiteral("history.json.Zz9Yy8"));
    tavisor::waitFor(f.notifier().clearAll());
    QCOMPARE(QFileInfo(f.file).dir().entryList(QDir::Files), QStringList());
  }

  // "Delete all" that cannot remove everything says so, and the list is what the disk
  // still holds; a later one that succeeds takes the notice away.
  void aDeleteAllThatFailsIsSaid() {
    Fixture f;
    f.add(QStringLiteral("gone"));
    // A folder where a kept copy would be cannot be removed as a file, by anyone.
    const QString inTheWay = f.file + QStringLiteral(".unreadable");
    // The inner folder makes sure that removing an empty directory would not work either.
    QVERIFY(QDir().mkpath(inTheWay + QStringLiteral("/inside")));
    // Unlike a failed save, a failed clear reaches the caller as an exception, besides being set
    // in the notice.
    QVERIFY_THROWS_EXCEPTION(FileSystemException, tavisor::waitFor(f.notifier().clearAll()));
    QVERIFY(f.scope->read(historyNoticeProvider).clearFailure.has_value());
    // The failure does not stop the rest: the history file is gone although the copy's name could
    // not be freed, and so the list is empty too.
    QVERIFY(!QFileInfo::exists(f.file));
    QCOMPARE(loadOf(*f.scope), Entries());
    QVERIFY(QDir(inTheWay).removeRecursively());
    tavisor::waitFor(f.notifier().clearAll());
    QCOMPARE(f.scope->read(historyNoticeProvider).clearFailure, std::optional<QString>());
  }

  // A preferences file damaged as disks and people damage files never deletes the history
  // beside it: the setting that cannot be read turns history off without deleting, and a
  // history whose owner cannot be told is set aside unshown. Choosing a keep time again
  // starts a new history beside it.
  void damagedPreferencesNeverDeleteTheHistory_data() {
    QTest::addColumn<QByteArray>("prefs");  // empty: a folder; "->": a symlink to nowhere
    QTest::newRow("cut short") << QByteArray("{\"settings.historyRetention\": \"forev");
    QTest::newRow("garbage") << QByteArray("\x00\x01\xff garbage");
    QTest::newRow("wrong types") << QByteArray(
        "{\"settings.historyRetention\": 5, \"history.owner\": 7}");
    QTest::newRow("a folder") << QByteArray();
    QTest::newRow("a symlink to nowhere") << QByteArray("->");
  }
  void damagedPreferencesNeverDeleteTheHistory() {
    QFETCH(QByteArray, prefs);
    QTemporaryDir dir;
    const QString prefsPath = dir.filePath(QStringLiteral("preferences.json"));
    if (prefs.isEmpty()) {
      QVERIFY(QDir().mkpath(prefsPath));
    } else if (prefs == "->") {
      // The target is never made, so the link exists as a directory entry but opening it fails.
      QVERIFY(QFile::link(dir.filePath(QStringLiteral("gone")), prefsPath));
    } else {
      QFile out(prefsPath);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(prefs);
    }
    const QString historyPath = dir.filePath(QStringLiteral("history.json"));
    const QByteArray history = encodeHistory({HistoryEntry(kNow, QStringLiteral("mine"))});
    {
      QFile out(historyPath);
      QVERIFY(out.open(QIODevice::WriteOnly));
      out.write(history);
    }
    testing::LogCapture log;
    // Opening must succeed in spite of the damage; an exception here would end the test before the
    // history is looked at.
    std::unique_ptr<Preferences> preferences = tavisor::waitFor(Preferences::open(prefsPath));
    ProviderScope scope(std::vector<Override>{
        preferencesProvider.overrideWithValue(preferences.get()),
        historyStoreProvider.overrideWithValue(
            std::shared_ptr<HistoryStore>(std::make_shared<FileHistoryStore>(historyPath))),
        clockProvider.overrideWithValue([] { return kNow; }),
        signedInUserIdProvider.overrideWithValue(std::optional<QString>(QStringLiteral("u-1"))),
    });
    QCOMPARE(scope.read(historyRetentionProvider), HistoryRetention::never);
    // The retention reads as never, which in a healthy setup deletes the file. Here the history
    // must move to another name with its bytes unchanged, and none of it may be shown.
    QCOMPARE(loadOf(scope), Entries());
    HistoryNotice notice = scope.read(historyNoticeProvider);
    QVERIFY(notice.settingUnreadable);
    QCOMPARE(notice.setAsideAs, QStringLiteral("history.json.set-aside"));
    const auto setAsideBytes = [&] {
      QFile aside(historyPath + QStringLiteral(".set-aside"));
      return aside.open(QIODevice::ReadOnly) ? aside.readAll() : QByteArray();
    };
    QCOMPARE(setAsideBytes(), history);
    // The signed-in user is recorded as the owner, so the history started from here on has one
    // that can be told.
    QCOMPARE(preferences->getString(HistoryNotifier::ownerKey),
             std::optional<QString>(QStringLiteral("u-1")));

    // A deliberate choice replaces the unreadable setting, which is why settingUnreadable goes.
    // The set-aside copy is neither merged into the new history nor deleted, and the notice goes
    // on naming it.
    scope.notifier(historyRetentionProvider).set(HistoryRetention::forever_);
    QCOMPARE(loadOf(scope), Entries());
    tavisor::waitFor(scope.notifier(historyProvider).add(QStringLiteral("new")));
    notice = scope.read(historyNoticeProvider);
    QVERIFY(!notice.settingUnreadable);
    QCOMPARE(notice.setAsideAs, QStringLiteral("history.json.set-aside"));
    QCOMPARE(setAsideBytes(), history);
    QCOMPARE(textsOf(loadOf(scope)), QStringList({"new"}));
  }

  void readingTheStoreWithoutAnOverrideFails() {
    ProviderScope scope;
    try {
      scope.read(historyStoreProvider);
      // Reached only if the read returns. QFAIL marks the test as failed, so a missing exception
      // cannot pass unnoticed.
      QFAIL("no store without an override");
    } catch (const StateError& error) {
      QCOMPARE(error.message(), QStringLiteral("historyStoreProvider must be overridden"));
    }
  }
};

// Runs with a QCoreApplication: the waits need an event loop, but no display. The moc file is
// included below because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(DictationHistoryTest)
#include "dictation_history_test.moc"
