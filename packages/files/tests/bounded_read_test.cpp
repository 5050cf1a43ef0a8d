#include <files/bounded_read.h>

#include <QBuffer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace tavisor;

class BoundedReadTest : public QObject {
  Q_OBJECT

 private slots:
  // The same reads from memory and from a file on disk.
  void readsAtMostTheLimit_data() {
    QTest::addColumn<bool>("onDisk");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<qint64>("most");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray text("a few words of text\n");
    QByteArray large(200 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < large.size(); ++i)
      large[i] = char('a' + i % 23);
    const qint64 huge = qint64(1) << 40;
    const struct {
      const char* name;
      QByteArray data;
      qint64 most;
      QByteArray expected;
    } cases[] = {
        {"small text, a huge limit", text, huge, text},
        {"larger text, a huge limit", large, huge, large},
        {"less than there is", text, 5, text.left(5)},
        {"less than there is, of a larger one", large, 70000, large.left(70000)},
        {"exactly what there is", text, text.size(), text},
        {"empty", QByteArray(), huge, QByteArray()},
        {"no room", text, 0, QByteArray()},
    };
    for (const bool onDisk : {false, true}) {
      for (const auto& c : cases) {
        QTest::addRow("%s, %s", onDisk ? "file" : "buffer", c.name)
            << onDisk << c.data << c.most << c.expected;
      }
    }
  }
  void readsAtMostTheLimit() {
    QFETCH(bool, onDisk);
    QFETCH(QByteArray, data);
    QFETCH(qint64, most);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QBuffer buffer(&data);
    QFile file(dir.filePath(QStringLiteral("f")));
    QIODevice* device = &buffer;
    if (onDisk) {
      QVERIFY(file.open(QIODevice::WriteOnly));
      QCOMPARE(file.write(data), data.size());
      file.close();
      device = &file;
    }
    QVERIFY(device->open(QIODevice::ReadOnly));
    QCOMPARE(readAtMost(*device, most), expected);
    // What was not taken is still there to read.
    QCOMPARE(device->readAll(), data.mid(expected.size()));
  }
};

QTEST_GUILESS_MAIN(BoundedReadTest)
#include "bounded_read_test.moc"
