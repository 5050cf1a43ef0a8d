/*
 * Checks how long the cleanup of a dictated text may take: the words of the text are counted, and
 * the deadline grows with that count from a base for each quality up to a cap. The first table
 * fixes the counting, and the second builds on it, since its expected times follow from the
 * counts.
 */
#include "features/state/dictation/cleanup_deadline.h"

#include <QtTest>

#include <chrono>

using namespace tavisor;
using std::chrono::milliseconds;

Q_DECLARE_METATYPE(tavisor::CleanupQuality)

namespace {

QString words(int n) {
  QStringList out;
  for (int i = 0; i < n; ++i)
    out << QStringLiteral("word");
  return out.join(QLatin1Char(' '));
}

}  // namespace

class CleanupDeadlineTest : public QObject {
  Q_OBJECT

 private slots:
  // Text is counted in two ways, by pieces between white space and by single CJK characters, and
  // the larger count wins. The Chinese row is one piece but five characters, so it gives 5.
  void countsWords_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("count");
    QTest::newRow("empty") << QString() << 0;
    QTest::newRow("blank") << QStringLiteral(" \t\n ") << 0;
    QTest::newRow("runs of white space") << QStringLiteral("  one \t two\n\nthree  ") << 3;
    QTest::newRow("eight kana and kanji") << QStringLiteral("今日は良い天気です") << 9;
    QTest::newRow("Japanese without spaces") << QStringLiteral("東京へ行きました") << 8;
    QTest::newRow("Chinese") << QStringLiteral("我们明天见") << 5;
    QTest::newRow("extension A ideograph") << QString(QChar(0x3400)) << 1;
    // The larger of the two, never their sum.
    QTest::newRow("mixed, more CJK") << QStringLiteral("Tavisor で日本語を話す") << 7;
    // Six spaced pieces outweigh the two kanji; adding both would give 8.
    QTest::newRow("mixed, more spaced") << QStringLiteral("see 東京 and then more words") << 6;
    QTest::newRow("Hangul is spaced") << QStringLiteral("안녕하세요 세계") << 2;
    // A piece needs no letter to count.
    QTest::newRow("punctuation alone") << QStringLiteral("- , .") << 3;
  }
  void countsWords() {
    QFETCH(QString, text);
    QFETCH(int, count);
    QCOMPARE(wordCount(text), count);
  }

  void growsTheDeadlineUpToItsCap_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<CleanupQuality>("quality");
    QTest::addColumn<qint64>("milliseconds");
    // Standard allows 3000 ms plus 12 ms a word up to 8000 ms: 416 words give 7992, while 417
    // would give 8004 and are capped. High allows 5000 ms plus 25 ms a word up to 14000 ms,
    // reached exactly at 360 words.
    const auto standard = CleanupQuality::standard;
    const auto high = CleanupQuality::high;
    QTest::newRow("blank, standard") << QStringLiteral("  ") << standard << qint64(3000);
    QTest::newRow("blank, high") << QString() << high << qint64(5000);
    QTest::newRow("100 words, standard") << words(100) << standard << qint64(4200);
    QTest::newRow("100 words, high") << words(100) << high << qint64(7500);
    QTest::newRow("416 words, standard, under the cap") << words(416) << standard << qint64(7992);
    QTest::newRow("417 words, standard, capped") << words(417) << standard << qint64(8000);
    QTest::newRow("500 words, standard") << words(500) << standard << qint64(8000);
    QTest::newRow("360 words, high, at the cap") << words(360) << high << qint64(14000);
    QTest::newRow("5000 words, high") << words(5000) << high << qint64(14000);
    QTest::newRow("8 kanji, standard")
        << QStringLiteral("東京へ行きました") << standard << qint64(3096);
  }
  void growsTheDeadlineUpToItsCap() {
    QFETCH(QString, text);
    QFETCH(CleanupQuality, quality);
    QFETCH(qint64, milliseconds);
    QCOMPARE(cleanupDeadline(text, quality).count(), milliseconds);
  }
};

QTEST_GUILESS_MAIN(CleanupDeadlineTest)
#include "cleanup_deadline_test.moc"
