// The dictation history: what the retention keeps, the file it lives in, and the notifier
// that the dictation controller adds to and the history page shows.

#include "features/history/history_notifier.h"
#include "features/settings/app_providers.h"
#include "support/log_capture.h"

#include <async/completer.h>
#include <async/wait.h>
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

Q_DECLARE_METATYPE(tavisor::HistoryRetention)

namespace {

const QDateTime kNow(QDate(2031, 5, 20), QTime(12, 0), QTimeZone::utc());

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
  QCoro::Task<void> save(Entries entries) override {
    if (hold) {
      Completer<void> gate;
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
    for (auto& gate : std::exchange(gates, {}))
      gate.complete();
  }

  Entries kept;
  bool hold = false;
  int saves = 0;
  int clears = 0;
  QList<Completer<void>> gates;
};

// A scope over a history file (or another store), a clock that stands still unless moved
// and a preferences store that holds the retention.
struct Fixture {
  explicit Fixture(std::optional<HistoryRetention> retention = HistoryRetention::forever_,
                   std::shared_ptr<HistoryStore> given = {})
      : preferences(Preferences::inMemory()),
        file(dir.filePath(QStringLiteral("support/history.json"))),
        store(given ? given : std::make_shared<FileHistoryStore>(file)) {
    if (retention)
      tavisor::waitFor(
          preferences->setString(HistoryRetentionSetting::preferenceKey, nameOf(*retention)));
    scope = std::make_unique<ProviderScope>(std::vector<Override>{
        preferencesProvider.overrideWithValue(preferences.get()),
        historyStoreProvider.overrideWithValue(store),
        clockProvider.overrideWithValue([this] { return now; }),
    });
  }

  HistoryNotifier& notifier() { return scope->notifier(historyProvider); }
  void add(const QString& text) { tavisor::waitFor(notifier().add(text), 5s); }

  void writeFile(const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(file).absolutePath());
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(bytes);
  }
  QByteArray fileBytes() const {
    QFile in(file);
    return in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray();
  }
  Entries fileEntries() const { return decodeHistory(fileBytes()); }

  QTemporaryDir dir;
  std::unique_ptr<Preferences> preferences;
  QString file;
  std::shared_ptr<HistoryStore> store;
  QDateTime now = kNow;
  std::unique_ptr<ProviderScope> scope;
};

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
    QCOMPARE(historyRetentionFromName(QStringLiteral("Forever")), std::nullopt);
  }

  void theSettingReadsItsKeyAndWritesTheName_data() {
    QTest::addColumn<std::optional<QString>>("stored");
    QTest::addColumn<HistoryRetention>("expected");
    QTest::newRow("absent") << std::optional<QString>() << HistoryRetention::never;
    QTest::newRow("week") << std::optional<QString>("week") << HistoryRetention::week;
    QTest::newRow("unknown name") << std::optional<QString>("fortnight") << HistoryRetention::never;
    QTest::newRow("label, not name") << std::optional<QString>("1 day") << HistoryRetention::never;
  }
  void theSettingReadsItsKeyAndWritesTheName() {
    QFETCH(std::optional<QString>, stored);
    QFETCH(HistoryRetention, expected);
    auto preferences = Preferences::inMemory();
    if (stored)
      tavisor::waitFor(preferences->setString(HistoryRetentionSetting::preferenceKey, *stored));
    ProviderScope scope({preferencesProvider.overrideWithValue(preferences.get())});
    QCOMPARE(scope.read(historyRetentionProvider), expected);
    scope.notifier(historyRetentionProvider).set(HistoryRetention::month);
    QCOMPARE(scope.read(historyRetentionProvider), HistoryRetention::month);
    QCOMPARE(preferences->getString(HistoryRetentionSetting::preferenceKey),
             QStringLiteral("month"));
  }

  void retentionKeepsWhatItAllows_data() {
    QTest::addColumn<HistoryRetention>("retention");
    QTest::addColumn<QList<double>>("ages");  // hours before now, in the given order
    QTest::addColumn<QStringList>("kept");    // the texts, "h<age>"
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
    for (double age : ages)
      entries << HistoryEntry(hoursAgo(age), QStringLiteral("h") + QString::number(age));
    QCOMPARE(textsOf(applyRetention(entries, retention, kNow)), kept);
  }

  void retentionKeepsTheNewestThousand() {
    Entries entries;
    for (int i = 0; i < 1001; ++i)  // oldest first
      entries << HistoryEntry(kNow.addSecs(-1001 + i), QString::number(i));
    const Entries kept = applyRetention(entries, HistoryRetention::forever_, kNow);
    QCOMPARE(kept.size(), kHistoryLimit);
    QCOMPARE(kept.front().text(), QStringLiteral("1000"));
    QCOMPARE(kept.back().text(), QStringLiteral("1"));
    // Same times keep the order they came in.
    const Entries same{HistoryEntry(kNow, "a"), HistoryEntry(kNow, "b"), HistoryEntry(kNow, "c")};
    QCOMPARE(textsOf(applyRetention(same, HistoryRetention::day, kNow)),
             QStringList({"a", "b", "c"}));
  }

  void theFileHoldsUtcTimesAndTextsOnlyItsOwnerCanRead() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a/b/history.json"));
    FileHistoryStore store(path);
    const QDateTime inTokyo(QDate(2031, 5, 20), QTime(21, 0, 0, 250), QTimeZone(9 * 3600));
    const Entries entries{HistoryEntry(inTokyo, QStringLiteral("  Grüße, 世界 \n")),
                          HistoryEntry(kNow.addDays(-1), QStringLiteral("\"quoted\""))};
    tavisor::waitFor(store.save(entries));

    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(Json::parse(file.readAll().toStdString()),
             Json::parse("[{\"at\":\"2031-05-20T12:00:00.250Z\",\"text\":\"  Grüße, 世界 \\n\"},"
                         "{\"at\":\"2031-05-19T12:00:00.000Z\",\"text\":\"\\\"quoted\\\"\"}]"));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &info), 0);
    QCOMPARE(info.st_mode & 0777, 0600u);

    const Entries loaded = tavisor::waitFor(store.load());
    QCOMPARE(loaded, entries);
    QCOMPARE(loaded.front().at().timeSpec(), Qt::UTC);
    QCOMPARE(QDir(dir.filePath(QStringLiteral("a/b"))).entryList(QDir::Files),
             QStringList({"history.json"}));

    tavisor::waitFor(store.clear());
    QVERIFY(!QFile::exists(path));
    QCOMPARE(tavisor::waitFor(store.load()), Entries());
    tavisor::waitFor(store.clear());  // nothing there: nothing to do
  }

  void anUnreadableFileIsEmptyAndKeptAsideAtTheNextSave_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("not JSON") << QByteArray("[{\"at\": ");
    QTest::newRow("an object") << QByteArray("{\"at\":\"2031-05-20T12:00:00Z\",\"text\":\"x\"}");
    QTest::newRow("an array of numbers") << QByteArray("[1, 2]");
    QTest::newRow("a text that is a number")
        << QByteArray("[{\"at\":\"2031-05-20T12:00:00Z\",\"text\":5}]");
    QTest::newRow("no time") << QByteArray("[{\"text\":\"x\"}]");
    QTest::newRow("a time that does not parse")
        << QByteArray("[{\"at\":\"yesterday\",\"text\":\"x\"}]");
    QTest::newRow("a time past 9999 in UTC")
        << QByteArray("[{\"at\":\"9999-12-31T23:30:00-01:00\",\"text\":\"x\"}]");
    QTest::newRow("malformed UTF-8")
        << QByteArray("[{\"at\":\"2031-05-20T12:00:00Z\",\"text\":\"\xC3\x28\"}]");
  }
  void anUnreadableFileIsEmptyAndKeptAsideAtTheNextSave() {
    QFETCH(QByteArray, bytes);
    testing::LogCapture log;
    Fixture f;
    f.writeFile(bytes);

    QCOMPARE(loadOf(*f.scope), Entries());
    QCOMPARE(log.lines(LogLevel::warn),
             QStringList({"WARN  [history] could not read history: FormatException"}));

    f.add(QStringLiteral("after"));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"after"}));
    QFile aside(f.file + QStringLiteral(".unreadable"));
    QVERIFY(aside.open(QIODevice::ReadOnly));
    QCOMPARE(aside.readAll(), bytes);
    f.add(QStringLiteral("again"));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"again", "after"}));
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
      out.close();
      testing::LogCapture log;
      FileHistoryStore store(path);
      QCOMPARE(tavisor::waitFor(store.load()), Entries());
      tavisor::waitFor(store.save({HistoryEntry(kNow, QStringLiteral("x"))}));
    }
    QFile first(path + QStringLiteral(".unreadable"));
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
    QVERIFY(!QDir(f.dir.filePath(QStringLiteral("support"))).exists());
  }

  void addsKeepTheTextAsDeliveredButNotBlanks() {
    Fixture f;
    f.add(QStringLiteral(" \t\n "));
    f.add(QString());
    QVERIFY(!QFile::exists(f.file));
    f.add(QStringLiteral("  spaced out  "));
    f.now = kNow.addSecs(5);
    f.add(QStringLiteral("second"));
    const Entries expected{HistoryEntry(kNow.addSecs(5), QStringLiteral("second")),
                           HistoryEntry(kNow, QStringLiteral("  spaced out  "))};
    QCOMPARE(loadOf(*f.scope), expected);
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
    f.add(QStringLiteral("new"));
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"new"}));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"new"}));
  }

  void aBuildThatDropsNothingDoesNotWrite() {
    auto store = std::make_shared<HeldStore>();
    store->kept = {HistoryEntry(hoursAgo(1), QStringLiteral("a"))};
    Fixture f(HistoryRetention::week, store);
    QCOMPARE(textsOf(loadOf(*f.scope)), QStringList({"a"}));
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
    QCOMPARE(file.back().text(), QStringLiteral("1"));
    QCOMPARE(loadOf(*f.scope), file);
  }

  void switchingToNeverDeletesTheFileAndBackStartsEmpty() {
    Fixture f;
    QList<Entries> heard;
    auto listening = f.scope->listen(historyProvider, [&](const AsyncValue<Entries>& value) {
      if (value.kind() == AsyncValue<Entries>::Kind::data)
        heard << value.value();
    });
    f.add(QStringLiteral("kept"));
    QVERIFY(QFile::exists(f.file));

    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::never);
    QTRY_VERIFY(!QFile::exists(f.file));  // at once: the history is being watched
    QCOMPARE(loadOf(*f.scope), Entries());

    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::forever_);
    QCOMPARE(loadOf(*f.scope), Entries());
    f.add(QStringLiteral("fresh"));
    QCOMPARE(textsOf(f.fileEntries()), QStringList({"fresh"}));
    QCOMPARE(textsOf(heard.back()), QStringList({"fresh"}));
  }

  void addsInQuickSuccessionKeepEachOther() {
    auto store = std::make_shared<HeldStore>();
    Fixture f(HistoryRetention::forever_, store);
    QCOMPARE(loadOf(*f.scope), Entries());
    store->hold = true;
    bool firstDone = false, secondDone = false;
    auto first = noteEnd(f.notifier().add(QStringLiteral("first")), &firstDone);
    f.now = kNow.addSecs(1);
    auto second = noteEnd(f.notifier().add(QStringLiteral("second")), &secondDone);
    QTRY_COMPARE(store->gates.size(), 1);  // the second waits for the first
    QTest::qWait(20);
    QCOMPARE(store->gates.size(), 1);
    store->release();
    QTRY_COMPARE(store->gates.size(), 1);
    QVERIFY(firstDone);
    store->release();
    QTRY_VERIFY(secondDone);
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
    auto listening = f.scope->listen(historyProvider, [](const AsyncValue<Entries>&) {});
    QCOMPARE(loadOf(*f.scope), Entries());
    store->hold = true;
    auto adding = f.notifier().add(QStringLiteral("late"));
    QTRY_COMPARE(store->gates.size(), 1);
    f.scope->notifier(historyRetentionProvider).set(HistoryRetention::never);
    store->release();
    QTRY_COMPARE(store->clears, 1);
    QCOMPARE(store->kept, Entries());
    QCOMPARE(loadOf(*f.scope), Entries());
  }

  void aFailedSaveFailsTheAdd() {
    QTemporaryDir dir;
    // The folder cannot be made: a file stands in its place.
    QFile blocker(dir.filePath(QStringLiteral("support")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    auto store =
        std::make_shared<FileHistoryStore>(dir.filePath(QStringLiteral("support/history.json")));
    Fixture f(HistoryRetention::forever_, store);
    QCOMPARE(loadOf(*f.scope), Entries());
    try {
      f.add(QStringLiteral("lost"));
      QFAIL("the add should fail");
    } catch (const FileSystemException&) {
    }
    QCOMPARE(loadOf(*f.scope), Entries());
  }

  void readingTheStoreWithoutAnOverrideFails() {
    ProviderScope scope;
    try {
      scope.read(historyStoreProvider);
      QFAIL("no store without an override");
    } catch (const StateError& error) {
      QCOMPARE(error.message(), QStringLiteral("historyStoreProvider must be overridden"));
    }
  }
};

QTEST_GUILESS_MAIN(DictationHistoryTest)
#include "dictation_history_test.moc"
