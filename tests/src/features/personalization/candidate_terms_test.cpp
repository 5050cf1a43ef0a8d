// Picking the terms worth suggesting out of a dictated text.

#include "features/state/personalization/candidate_terms.h"

#include <QtTest/QTest>

using namespace tavisor;

// Feeds short dictated texts to candidateTerms() and compares the whole result, so the order and
// number of terms matter as much as the words. Qt Test calls candidates_data() first and then runs
// candidates() once for each row, fetching the columns by name. The rows go from sentence position
// and run length through lists and punctuation to scripts without capitals. A separate test pins
// the letter case that isStopWord() expects.
class CandidateTermsTest : public QObject {
  Q_OBJECT

 private slots:
  void candidates_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("terms");

    QTest::newRow("lone opener and stop word")
        << QStringLiteral("Yesterday I walked through Green Park with Lumen.")
        << QStringList{QStringLiteral("Green Park"), QStringLiteral("Lumen")};
    // iPhone and Figma2 both open a sentence and still count, because an inner capital or a digit
    // marks a term without help from its position.
    QTest::newRow("inner capital and digit anywhere")
        << QStringLiteral("iPhone users love macOS and GPT4o. Figma2 is out.")
        << QStringList{QStringLiteral("iPhone"), QStringLiteral("macOS"), QStringLiteral("GPT4o"),
                       QStringLiteral("Figma2")};
    // ABCDEFG is longer than six capitals but stands inside the sentence, where a capitalised word
    // counts anyway. The single letter X does not.
    QTest::newRow("acronyms of two to six capitals")
        << QStringLiteral("the NASA team met the UN and ABCDEFG folks about X")
        << QStringList{QStringLiteral("NASA"), QStringLiteral("UN"), QStringLiteral("ABCDEFG")};
    // It and Later open their sentences alone and are dropped; a run of two words is kept even
    // there.
    QTest::newRow("two capitalised words after a full stop")
        << QStringLiteral("It rained. Anna Berg came. Later we left.")
        << QStringList{QStringLiteral("Anna Berg")};
    QTest::newRow("a comma breaks the run")
        << QStringLiteral("we invited Anna, Berg and others")
        << QStringList{QStringLiteral("Anna"), QStringLiteral("Berg")};
    QTest::newRow("two blanks break the run")
        << QStringLiteral("we invited Anna  Berg today")
        << QStringList{QStringLiteral("Anna"), QStringLiteral("Berg")};
    // A run of four is dropped whole, not cut down to its first words. Three still pass, as Carl
    // Dahl Emil shows in the next row.
    QTest::newRow("four capitalised words give nothing")
        << QStringLiteral("we read Lord Of Rings Saga today") << QStringList{};
    // Counted through, this would be a run of six. The stop word And cuts it into two and three
    // words, both short enough.
    QTest::newRow("a stop word splits a long run")
        << QStringLiteral("call Anna Berg And Carl Dahl Emil soon")
        << QStringList{QStringLiteral("Anna Berg"), QStringLiteral("Carl Dahl Emil")};
    QTest::newRow("stop words are never terms")
        << QStringLiteral("see you Monday in March, Dr Who. OK, Thanks!")
        << QStringList{QStringLiteral("Who")};
    // The word after a list marker still counts as a sentence opener, so Budget, Hiring, Roadmap
    // and Lunch drop out and Kim stays.
    QTest::newRow("numbered list items")
        << QStringLiteral("Agenda:\n1. Budget\n2) Hiring\n- Roadmap\n\u2022 Lunch with Kim")
        << QStringList{QStringLiteral("Kim")};
    QTest::newRow("a line break starts a sentence")
        << QStringLiteral("notes\nMaria called\n  Oslo Office")
        << QStringList{QStringLiteral("Oslo Office")};
    QTest::newRow("a dash inside a line is no list marker")
        << QStringLiteral("price - Acme said") << QStringList{QStringLiteral("Acme")};
    QTest::newRow("question and colon end a sentence")
        << QStringLiteral("Why? Because: Reasons. fine") << QStringList{};
    // Jack's keeps its ending, and node.js is absent because it has neither a capital nor a digit.
    QTest::newRow("apostrophes, hyphens and dots stay inside")
        << QStringLiteral("ask O\u2019Brien about Coca-Cola and node.js at Jack's")
        << QStringList{QStringLiteral("O\u2019Brien"), QStringLiteral("Coca-Cola"),
                       QStringLiteral("Jack's")};
    QTest::newRow("accented Latin names are whole")
        << QStringLiteral("ayer vi a José García en Łódź con Zoë y Ærø")
        << QStringList{QStringLiteral("José García"), QStringLiteral("Łódź"), QStringLiteral("Zoë"),
                       QStringLiteral("Ærø")};
    // The input holds e followed by U+0308, the expected term the single letter U+00EB. QString
    // compares code units, so the term has to come back composed.
    QTest::newRow("a separate accent is the same letter")
        << QStringLiteral("met Zoe\u0308 today") << QStringList{QStringLiteral("Zo\u00eb")};
    QTest::newRow("Cyrillic and Greek capitals")
        << QStringLiteral("встреча с Иван Петров и ООН, μετά Αθήνα")
        << QStringList{QStringLiteral("Иван Петров"), QStringLiteral("ООН"),
                       QStringLiteral("Αθήνα")};
    QTest::newRow("caseless scripts give only their digits")
        << QStringLiteral("東京で会議 हिन्दी में बात और A380") << QStringList{QStringLiteral("A380")};
    // Scripts written without blanks: a Latin name ends where they begin again.
    QTest::newRow("Japanese around a name")
        << QStringLiteral("明日はSlackで送って") << QStringList{QStringLiteral("Slack")};
    QTest::newRow("Korean particle after a name")
        << QStringLiteral("오늘 Kubernetes를 배웠다") << QStringList{QStringLiteral("Kubernetes")};
    QTest::newRow("Thai around a name")
        << QStringLiteral("ประชุมZoomพรุ่งนี้") << QStringList{QStringLiteral("Zoom")};
    QTest::newRow("Katakana, acronym and inner capital")
        << QStringLiteral("このAPIはGitHubにある")
        << QStringList{QStringLiteral("API"), QStringLiteral("GitHub")};
    QTest::newRow("two words between Han")
        << QStringLiteral("昨日Green Parkで散歩") << QStringList{QStringLiteral("Green Park")};
    // The digits belong to the Latin name, and the Korean particle straight after them ends it.
    // Compare the row below on digits among uncased letters, where 3 and 15 make no term.
    QTest::newRow("a digit stays with the Latin letters before it")
        << QStringLiteral("新しいiPhone15를 샀다") << QStringList{QStringLiteral("iPhone15")};
    QTest::newRow("a full stop between name and Han is not part of the name")
        << QStringLiteral("使うのはNotion.明日") << QStringList{QStringLiteral("Notion")};
    QTest::newRow("digits among uncased letters are no inner mark")
        << QStringLiteral("第3回の会議と아이폰15") << QStringList{};
    // Both mentions come back in text order, so a caller that wants distinct terms has to merge
    // them itself.
    QTest::newRow("repeats are kept")
        << QStringLiteral("ping Lumen, then Lumen again")
        << QStringList{QStringLiteral("Lumen"), QStringLiteral("Lumen")};
    QTest::newRow("empty") << QString() << QStringList{};
  }

  void candidates() {
    QFETCH(QString, text);
    QFETCH(QStringList, terms);
    QCOMPARE(candidateTerms(text), terms);
  }

  // The lookup is case-sensitive with lower-case entries: dr is found and Dr is not. Lower a word
  // before asking.
  void stopListIsLowered() {
    QVERIFY(isStopWord(QStringLiteral("i'm")));
    QVERIFY(isStopWord(QStringLiteral("dr")));
    QVERIFY(!isStopWord(QStringLiteral("Dr")));
    QVERIFY(!isStopWord(QStringLiteral("lumen")));
  }
};

QTEST_GUILESS_MAIN(CandidateTermsTest)
#include "candidate_terms_test.moc"
