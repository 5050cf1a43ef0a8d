/*
 * Builds small wave files in memory to check which ones WavFileCapture accepts, then plays one
 * from disk to check its pacing. The helpers nest: le() writes numbers, chunk() wraps a body,
 * format() makes the "fmt " chunk and riff() puts the file header in front.
 */
#include "platform/app/wav_file_capture.h"

#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

using namespace tavisor;

namespace {

// Writes the low byte first: le(400, 4) gives 90 01 00 00.
QByteArray le(quint32 value, int bytes) {
  QByteArray out(bytes, '\0');
  for (int i = 0; i < bytes; ++i)
    out[i] = char((value >> (8 * i)) & 0xff);
  return out;
}

// The size field counts the body without its padding. "abc" is stored with size 3 and one zero
// byte after it, so the next chunk starts at an even offset.
QByteArray chunk(const QByteArray& id, const QByteArray& body) {
  QByteArray out = id + le(quint32(body.size()), 4) + body;
  if (body.size() % 2)
    out.append('\0');
  return out;
}

// Encoding 1 is integer PCM and 3 is floating point. One channel at 16000 Hz with 16 bits gives
// 32000 bytes a second and 2 bytes per sample frame.
QByteArray format(int channels, int rate, int bits, int encoding = 1) {
  return chunk("fmt ", le(encoding, 2) + le(channels, 2) + le(rate, 4) +
                           le(rate * channels * bits / 8, 4) + le(channels * bits / 8, 2) +
                           le(bits, 2));
}

QByteArray riff(const QByteArray& chunks) {
  // The size counts the four letters of "WAVE" and the chunks, but not the eight bytes before
  // them.
  return "RIFF" + le(quint32(4 + chunks.size()), 4) + "WAVE" + chunks;
}

}  // namespace

class WavFileCaptureTest : public QObject {
  Q_OBJECT

 private slots:
  void readsOnlyThePcmOfItsFormat_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("pcm");
    const QByteArray samples("\x01\x02\x03\x04", 4);
    QTest::newRow("16 kHz mono 16-bit")
        << riff(format(1, 16000, 16) + chunk("data", samples)) << samples;
    QTest::newRow("other chunks before the data, one of odd size")
        << riff(format(1, 16000, 16) + chunk("LIST", "abc") + chunk("data", samples)) << samples;
    QTest::newRow("stereo") << riff(format(2, 16000, 16) + chunk("data", samples)) << QByteArray();
    QTest::newRow("44.1 kHz") << riff(format(1, 44100, 16) + chunk("data", samples))
                              << QByteArray();
    QTest::newRow("8-bit") << riff(format(1, 16000, 8) + chunk("data", samples)) << QByteArray();
    QTest::newRow("floating point")
        << riff(format(1, 16000, 16, 3) + chunk("data", samples)) << QByteArray();
    QTest::newRow("data before its format")
        << riff(chunk("data", samples) + format(1, 16000, 16)) << QByteArray();
    // Written without chunk() so that the header can promise 400 bytes while only 4 follow.
    QTest::newRow("data longer than the file")
        << riff(format(1, 16000, 16) + "data" + le(400, 4) + samples) << QByteArray();
    QTest::newRow("not a wave file") << QByteArray("RIFX0000WAVE") << QByteArray();
    QTest::newRow("empty") << QByteArray() << QByteArray();
  }

  void readsOnlyThePcmOfItsFormat() {
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, pcm);
    // An absent result becomes the empty array, which is how the rows write a refusal.
    QCOMPARE(WavFileCapture::readPcm(file).value_or(QByteArray()), pcm);
  }

  void playsTheFileThenSilenceInChunksOfTheMicrophonesPace() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("a.wav"));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(riff(format(1, 16000, 16) + chunk("data", QByteArray(500, '\x7f'))));
    // Closing flushes the data to disk before the capture reads the file.
    file.close();

    WavFileCapture capture(path, std::chrono::milliseconds(10));
    QList<QByteArray> chunks;
    capture.start({}, {[&](QByteArrayView bytes) { chunks << bytes.toByteArray(); }, {}, {}});
    QTRY_VERIFY(chunks.size() >= 3);
    capture.stop();
    const qsizetype seen = chunks.size();
    QTest::qWait(40);
    QCOMPARE(chunks.size(), seen);
    // 10 ms at 16000 samples a second and 2 bytes each are 320 bytes. The 500 bytes of the file
    // fill the first chunk and 180 bytes of the second; 140 zeros complete it, and silence
    // follows.
    QCOMPARE(chunks.at(0), QByteArray(320, '\x7f'));
    QCOMPARE(chunks.at(1), QByteArray(180, '\x7f') + QByteArray(140, '\0'));
    QCOMPARE(chunks.at(2), QByteArray(320, '\0'));
  }

  void aFileThatCannotBePlayedFailsTheStart() {
    WavFileCapture capture(QStringLiteral("/nonexistent/a.wav"));
    QVERIFY_THROWS_EXCEPTION(MicrophoneException, capture.start({}, {}));
  }
};

QTEST_GUILESS_MAIN(WavFileCaptureTest)
#include "wav_file_capture_test.moc"
