/*
 * Checks the analyzer that turns frames of 16 kHz, 16-bit sound into eleven levels from 0 to 1. A
 * raw measurement of one frame leaves the analyzer's state alone; adding a frame measures it and
 * then moves the kept levels towards the result, quickly upwards and slowly downwards, until a
 * reset clears them. The signals are generated sines, silence and seeded noise, and a slow
 * reference transform supplies the expected values for the noise.
 */
#include "features/state/dictation/spectrum_analyzer.h"

#include <QtTest>

#include <cmath>
#include <numbers>
#include <random>
#include <vector>

using namespace tavisor;

namespace {

std::vector<qint16> tone(double hz, int count, double amplitude = 32767.0, int offset = 0) {
  std::vector<qint16> samples(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    // At 16 kHz a 1000 Hz tone repeats after 16 samples, so 512 samples hold 32 full periods and
    // the tone falls exactly on bin 32.
    samples[std::size_t(i)] = qint16(
        std::lround(amplitude * std::sin(2.0 * std::numbers::pi * hz * (i + offset) / 16000.0)));
  }
  return samples;
}

int loudestBand(const std::array<double, SpectrumAnalyzer::kBandCount>& raw) {
  return int(std::max_element(raw.begin(), raw.end()) - raw.begin());
}

// The band levels of one frame by the textbook definition: a plain DFT of the windowed,
// zero-padded samples.
std::array<double, SpectrumAnalyzer::kBandCount> referenceLevels(const std::vector<qint16>& frame,
                                                                 const std::array<int, 12>& edges) {
  constexpr int n = 512;
  std::vector<double> x(n, 0.0);
  // A frame longer than 512 gives its last 512 samples; a shorter one fills the start of x and
  // leaves zeros after it.
  const std::size_t taken = std::min<std::size_t>(frame.size(), n);
  for (std::size_t k = 0; k < taken; ++k) {
    // Hann window, spread over 512 points whatever the frame's length, so a frame of 200 samples
    // meets just its rising part.
    const double w = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * double(k) / 511.0);
    x[k] = frame[frame.size() - taken + k] / 32768.0 * w;
  }
  std::array<double, SpectrumAnalyzer::kBandCount> out{};
  for (int b = 0; b < 11; ++b) {
    double peak = 0;
    for (int bin = edges[b]; bin < edges[b + 1]; ++bin) {
      double re = 0, im = 0;
      for (int t = 0; t < n; ++t) {
        re += x[t] * std::cos(2.0 * std::numbers::pi * bin * t / n);
        im -= x[t] * std::sin(2.0 * std::numbers::pi * bin * t / n);
      }
      peak = std::max(peak, std::hypot(re, im));
    }
    // A full-scale sine on a bin centre peaks near 128, half the window's sum of about 256; that
    // is 0 dB and level 1, while −60 dB is level 0. The 1e-9 keeps log10 finite for silence, where
    // −180 dB clamps to 0.
    out[b] = std::clamp((20.0 * std::log10(peak / 128.0 + 1e-9) + 60.0) / 60.0, 0.0, 1.0);
  }
  return out;
}

}  // namespace

class SpectrumAnalyzerTest : public QObject {
  Q_OBJECT

 private slots:
  void bandEdgesRiseLogarithmically() {
    SpectrumAnalyzer analyzer;
    // Twelve edges bound eleven bands, each running up to but not including the next edge. A bin
    // is 16000 / 512 = 31.25 Hz wide, so the bands span 93.75 Hz to 4 kHz.
    const std::array<int, 12> expected = {3, 4, 5, 8, 11, 16, 22, 32, 45, 64, 90, 128};
    QCOMPARE(analyzer.bandEdges(), expected);
  }

  void silenceStaysAtZero_data() {
    QTest::addColumn<int>("length");
    QTest::newRow("empty frame") << 0;
    QTest::newRow("short frame") << 100;
    QTest::newRow("one transform") << 512;
    QTest::newRow("long frame") << 1600;
  }
  void silenceStaysAtZero() {
    QFETCH(int, length);
    SpectrumAnalyzer analyzer;
    const std::vector<qint16> silence(static_cast<std::size_t>(length), 0);
    for (int i = 0; i < 5; ++i) {
      const QList<double> levels = analyzer.addFrame(silence);
      QCOMPARE(levels, QList<double>(11, 0.0));
    }
  }

  void toneLandsInItsBand_data() {
    QTest::addColumn<double>("hz");
    QTest::addColumn<int>("band");
    // Frequency over 31.25 gives the bin: 200 Hz is 6.4, between edges 5 and 8, so band 2; 3000 Hz
    // is 96, so band 10.
    QTest::newRow("100 Hz, bin 3") << 100.0 << 0;
    QTest::newRow("200 Hz, bins 5-7") << 200.0 << 2;
    QTest::newRow("1 kHz, bins 32-44") << 1000.0 << 7;
    QTest::newRow("1.3 kHz, bins 32-44") << 1300.0 << 7;
    QTest::newRow("3 kHz, bins 90-127") << 3000.0 << 10;
  }
  void toneLandsInItsBand() {
    QFETCH(double, hz);
    QFETCH(int, band);
    SpectrumAnalyzer analyzer;
    const auto raw = analyzer.measure(tone(hz, 512));
    QCOMPARE(loudestBand(raw), band);
    // A tone between two bins reads up to about 1.4 dB low, some 0.02 on this scale, so the limit
    // is 0.95 and not 1.
    QVERIFY2(raw[std::size_t(band)] > 0.95, qPrintable(QString::number(raw[std::size_t(band)])));
  }

  void fullScaleToneAtBinCentreReadsAsOne() {
    SpectrumAnalyzer analyzer;
    const auto raw = analyzer.measure(tone(1000.0, 512));
    // The window sums to 255.5 rather than 256, so the level comes out near 0.9997.
    QVERIFY(std::abs(raw[7] - 1.0) < 1e-3);
    // 40 dB down is two thirds of the way from -60 dB.
    const auto quiet = analyzer.measure(tone(1000.0, 512, 327.67));
    QVERIFY(std::abs(quiet[7] - 1.0 / 3.0) < 1e-3);
  }

  void transformMatchesPlainDft_data() {
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("seed");
    QTest::newRow("noise, one transform") << 512 << 1;
    QTest::newRow("noise, long frame") << 900 << 2;
    QTest::newRow("noise, short frame") << 200 << 3;
  }
  void transformMatchesPlainDft() {
    QFETCH(int, length);
    QFETCH(int, seed);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> sample(-20000, 20000);
    std::vector<qint16> frame(static_cast<std::size_t>(length));
    for (auto& s : frame)
      s = qint16(sample(random));
    SpectrumAnalyzer analyzer;
    const auto raw = analyzer.measure(frame);
    // The reference borrows the analyzer's own edges, so wrong edges would go unseen here;
    // bandEdgesRiseLogarithmically pins them.
    const auto expected = referenceLevels(frame, analyzer.bandEdges());
    for (int b = 0; b < 11; ++b) {
      QVERIFY2(std::abs(raw[std::size_t(b)] - expected[std::size_t(b)]) < 1e-9,
               qPrintable(QStringLiteral("band %1: %2 vs %3")
                              .arg(b)
                              .arg(raw[std::size_t(b)])
                              .arg(expected[std::size_t(b)])));
    }
  }

  void longFrameIsMeasuredOnItsLast512Samples() {
    SpectrumAnalyzer analyzer;
    std::vector<qint16> toneThenSilence = tone(1000.0, 512);
    // The zeros added here are the last 512 samples; measuring part of the tone before them would
    // lift band 7 above 0.
    toneThenSilence.resize(1024, 0);
    QCOMPARE(analyzer.measure(toneThenSilence)[7], 0.0);

    std::vector<qint16> silenceThenTone(512, 0);
    const auto loud = tone(1000.0, 512);
    silenceThenTone.insert(silenceThenTone.end(), loud.begin(), loud.end());
    QVERIFY(analyzer.measure(silenceThenTone)[7] > 0.99);
  }

  void shortFrameIsZeroPaddedAfterItsSamples() {
    SpectrumAnalyzer analyzer;
    const auto shortTone = tone(1000.0, 100);
    std::vector<qint16> padded = shortTone;
    padded.resize(512, 0);
    const auto fromShort = analyzer.measure(shortTone);
    const auto fromPadded = analyzer.measure(padded);
    QCOMPARE(fromShort, fromPadded);
    // The 100 samples meet the low start of the window, so the level is about 0.55; a window
    // squeezed to their length would give about 0.76.
    QVERIFY(fromShort[7] > 0.5);
    QVERIFY(fromShort[7] < 0.95);
  }

  void attackThenRelease() {
    SpectrumAnalyzer analyzer;
    const auto loud = tone(1000.0, 512);
    // Measuring does not touch the kept levels, so the loop below still starts from 0.
    const double raw = analyzer.measure(loud)[7];
    // Each frame closes 60 % of the gap to the tone's level...
    double expected = 0.0;
    for (int frame = 1; frame <= 6; ++frame) {
      expected += (raw - expected) * 0.6;
      const double level = analyzer.addFrame(loud)[7];
      QVERIFY2(std::abs(level - expected) < 1e-12, qPrintable(QString::number(frame)));
    }
    // Six frames leave 0.4 to the sixth power, 0.004096, of the gap, hence 0.995904.
    QVERIFY(std::abs(analyzer.levels()[7] - 0.995904 * raw) < 1e-6);
    // ...and after it stops, the band loses 22 % of its value per frame.
    const std::vector<qint16> silence(512, 0);
    for (int frame = 1; frame <= 6; ++frame) {
      const double before = analyzer.levels()[7];
      const double level = analyzer.addFrame(silence)[7];
      QVERIFY2(std::abs(level - before * 0.78) < 1e-12, qPrintable(QString::number(frame)));
    }
  }

  void fallingRawLevelReleasesSlowly() {
    SpectrumAnalyzer analyzer;
    analyzer.addFrame(tone(1000.0, 512));  // band 7 at 0.6
    const double before = analyzer.levels()[7];
    const double quieter = analyzer.measure(tone(1000.0, 512, 327.67))[7];  // about 1/3
    QVERIFY(quieter < before);
    // The tone goes on, but its lower level uses the release rate: 0.6 + (0.333 − 0.6) × 0.22 is
    // about 0.54.
    const double level = analyzer.addFrame(tone(1000.0, 512, 327.67))[7];
    QVERIFY(std::abs(level - (before + (quieter - before) * 0.22)) < 1e-12);
  }

  void levelsCannotBeChangedByTheCaller() {
    SpectrumAnalyzer analyzer;
    QList<double> returned = analyzer.addFrame(tone(1000.0, 512));
    const QList<double> kept = analyzer.levels();
    returned[7] = 42.0;
    returned.clear();
    QList<double> read = analyzer.levels();
    read.fill(-1.0);
    QCOMPARE(analyzer.levels(), kept);
    // Keeps the comparison above from passing on two lists of zeros; one loud frame lifts band 7
    // to about 0.6.
    QVERIFY(kept[7] > 0.5);
  }

  void resetReturnsToZero() {
    SpectrumAnalyzer analyzer;
    // Lifts the levels first, so that reset has something to clear.
    analyzer.addFrame(tone(1000.0, 512));
    analyzer.reset();
    QCOMPARE(analyzer.levels(), QList<double>(11, 0.0));
  }

  void bytesReadAsLittleEndianSamples_data() {
    QTest::addColumn<int>("offset");
    QTest::newRow("aligned") << 0;
    QTest::newRow("odd offset") << 1;
  }
  void bytesReadAsLittleEndianSamples() {
    QFETCH(int, offset);
    const auto samples = tone(1300.0, 512, 20000.0);
    QByteArray buffer(offset, '\0');
    for (qint16 s : samples) {
      // Low byte first. The cast to quint16 makes the mask and shift work on the bit pattern: −2
      // is 0xfffe and becomes fe, ff.
      buffer.append(char(quint16(s) & 0xff));
      buffer.append(char(quint16(s) >> 8));
    }
    buffer.append('\x7f');  // an odd trailing byte is dropped
    // fromRawData does not copy, so with offset 1 the samples really start one byte into the
    // buffer; buffer must stay alive and unchanged while pcm is in use.
    const QByteArray pcm =
        QByteArray::fromRawData(buffer.constData() + offset, buffer.size() - offset);
    SpectrumAnalyzer fromBytes;
    SpectrumAnalyzer fromSamples;
    QCOMPARE(fromBytes.addFrame(pcm), fromSamples.addFrame(samples));
  }
};

QTEST_GUILESS_MAIN(SpectrumAnalyzerTest)
#include "spectrum_analyzer_test.moc"
