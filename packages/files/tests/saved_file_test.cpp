#include <files/saved_file.h>
#include <files/simulated_full_disk.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tavisor;

namespace {

QByteArray contentsOf(const QString& path) {
  QFile file(path);
  return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

void writeRaw(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  QVERIFY(file.open(QIODevice::WriteOnly));
  QCOMPARE(file.write(bytes), bytes.size());
}

}  // namespace

class SavedFileTest : public QObject {
  Q_OBJECT

 private slots:
  void savesAndReplacesWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QCOMPARE(saveFile(path, "first", QFileDevice::ReadOwner | QFileDevice::WriteOwner),
             std::nullopt);
    QCOMPARE(saveFile(path, "second"), std::nullopt);
    QCOMPARE(contentsOf(path), QByteArray("second"));
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadOther | QFileDevice::ReadGroup),
             QFileDevice::Permissions());
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.json")});
  }

  // A full disk: whether the write itself or only the final flush fails, the save fails and
  // the old file stays as it was, with no copy left beside it.
  void fullDiskKeepsTheOldFile_data() {
    QTest::addColumn<int>("room");
    QTest::addColumn<int>("size");
    QTest::newRow("nothing fits, small write") << 0 << 200;
    QTest::newRow("part fits, small write") << 100 << 200;
    QTest::newRow("nothing fits, write past the buffer") << 0 << 300000;
    QTest::newRow("part fits, write past the buffer") << 70000 << 300000;
  }
  void fullDiskKeepsTheOldFile() {
    QFETCH(int, room);
    QFETCH(int, size);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    writeRaw(path, "old and whole");
    std::optional<QString> error;
    {
      SimulatedFullDisk full(static_cast<rlim_t>(room));
      error = saveFile(path, QByteArray(size, 'x'));
    }
    QVERIFY(error.has_value());
    QVERIFY(!error->isEmpty());
    QCOMPARE(contentsOf(path), QByteArray("old and whole"));
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("state.json")});
  }

  void aFolderInTheWayFails() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("state.json"));
    QVERIFY(QDir().mkpath(path));
    QVERIFY(saveFile(path, "text").has_value());
    QVERIFY(QFileInfo(path).isDir());
  }

  void removesOnlyLeftoverCopies() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("history.json"));
    const QStringList names{
        QStringLiteral("history.json"),        QStringLiteral("history.json.aB3dE9"),
        QStringLiteral("history.json.Zz0000"), QStringLiteral("history.json.unreadable"),
        QStringLiteral("history.json.bak"),    QStringLiteral("history.json.ab-def"),
        QStringLiteral("other.json.aB3dE9"),   QStringLiteral("history.json.aB3dE9x"),
        QStringLiteral("History.json.aB3dE9"),  // another file's copy, told apart by case
    };
    for (const QString& name : names)
      writeRaw(dir.filePath(name), "x");
    QVERIFY(QFile::link(dir.filePath(QStringLiteral("other.json.aB3dE9")),
                        dir.filePath(QStringLiteral("history.json.linked"))));
    bool failed = false;
    QCOMPARE(removeLeftoverCopies(path, &failed), 2);
    QVERIFY(!failed);
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::System);
    left.sort();
    QStringList expected{
        QStringLiteral("history.json"),        QStringLiteral("history.json.unreadable"),
        QStringLiteral("history.json.bak"),    QStringLiteral("history.json.ab-def"),
        QStringLiteral("other.json.aB3dE9"),   QStringLiteral("history.json.aB3dE9x"),
        QStringLiteral("history.json.linked"), QStringLiteral("History.json.aB3dE9")};
    expected.sort();
    QCOMPARE(left, expected);
  }

  void readsWithinTheLimit_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<qint64>("limit");
    QTest::addColumn<int>("status");
    QTest::newRow("empty") << 0 << qint64(10) << int(FileRead::Status::ok);
    QTest::newRow("at the limit") << 10 << qint64(10) << int(FileRead::Status::ok);
    QTest::newRow("one past") << 11 << qint64(10) << int(FileRead::Status::tooLarge);
    QTest::newRow("far past") << 1 << qint64(0) << int(FileRead::Status::tooLarge);
    QTest::newRow("far within") << 10 << (qint64(1) << 40) << int(FileRead::Status::ok);
  }
  void readsWithinTheLimit() {
    QFETCH(int, size);
    QFETCH(qint64, limit);
    QFETCH(int, status);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("f"));
    writeRaw(path, QByteArray(size, 'a'));
    const FileRead read = readFile(path, limit);
    QCOMPARE(int(read.status), status);
    if (read.status == FileRead::Status::ok)
      QCOMPARE(read.bytes, QByteArray(size, 'a'));
    else
      QVERIFY(read.bytes.isEmpty());
  }

  void readRefusesWhatIsNoFile() {
    QTemporaryDir dir;
    QCOMPARE(readFile(dir.filePath(QStringLiteral("none")), 10).status, FileRead::Status::missing);
    QCOMPARE(readFile(dir.path(), 10).status, FileRead::Status::unreadable);
    // A device may never end: it is not read at all.
    QCOMPARE(readFile(QStringLiteral("/dev/zero"), 1000).status, FileRead::Status::unreadable);
  }
};

QTEST_GUILESS_MAIN(SavedFileTest)
#include "saved_file_test.moc"
