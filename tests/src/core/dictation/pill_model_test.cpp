#include "core/dictation/pill_model.h"

#include <QtTest>

#include <limits>

using namespace tavisor;

namespace tavisor {
char* toString(const PillModel& model) {
  return QTest::toString(model.toString());
}
}  // namespace tavisor

Q_DECLARE_METATYPE(tavisor::PillModel)
Q_DECLARE_METATYPE(tavisor::PillModelChanges)

namespace {

const LanguageChoice kGerman(QStringLiteral("de"), QStringLiteral("German"),
                             QStringLiteral("Deutsch"));
const LanguageChoice kJapanese(QStringLiteral("ja"), QStringLiteral("Japanese"),
                               QStringLiteral("日本語"));

PillModel model(QList<double> levels, std::optional<LanguageChoice> target = kGerman,
                std::optional<QString> message = QStringLiteral("Hello"), bool autopilot = true,
                bool rewriting = false, PillPhase phase = PillPhase::listening) {
  return PillModel(phase, std::move(levels), std::move(target), std::move(message), autopilot,
                   rewriting);
}

}  // namespace

class PillModelTest : public QObject {
  Q_OBJECT

 private slots:
  void phaseNamesTravelAsWritten() {
    QStringList names;
    for (const PillPhase phase : kPillPhases) {
      names << pillPhaseName(phase);
      QCOMPARE(pillPhaseFromName(pillPhaseName(phase)), phase);
    }
    QCOMPARE(names, (QStringList{"listening", "processing", "done", "error", "notice"}));
    for (const char* unknown : {"Listening", "", " done", "errors", "hud"})
      QVERIFY2(!pillPhaseFromName(QString::fromLatin1(unknown)), unknown);
  }

  void defaultModelIsAnEmptyListeningPill() {
    const PillModel pill;
    QCOMPARE(pill.phase(), PillPhase::listening);
    QVERIFY(pill.levels().isEmpty());
    QVERIFY(!pill.target());
    QVERIFY(!pill.message());
    QVERIFY(!pill.autopilot());
    QVERIFY(!pill.rewriting());
  }

  void equalityAndHash_data() {
    QTest::addColumn<PillModel>("a");
    QTest::addColumn<PillModel>("b");
    QTest::addColumn<bool>("equal");
    const double nan = std::numeric_limits<double>::quiet_NaN();
    QTest::newRow("same fields") << model({0.5, 0.25}) << model({0.5, 0.25}) << true;
    QTest::newRow("shorter levels") << model({0.5}) << model({0.5, 0.25}) << false;
    QTest::newRow("levels in another order") << model({0.25, 0.5}) << model({0.5, 0.25}) << false;
    QTest::newRow("signed zero") << model({-0.0, 1.0}) << model({0.0, 1.0}) << true;
    QTest::newRow("nan equals nothing") << model({nan}) << model({nan}) << false;
    QTest::newRow("no levels") << model({}) << model({}) << true;
    QTest::newRow("phase") << model({}, kGerman, QStringLiteral("Hello"), true, false,
                                    PillPhase::done)
                           << model({}) << false;
    QTest::newRow("target code") << model({}, kJapanese) << model({}) << false;
    QTest::newRow("target native name")
        << model({}, LanguageChoice(QStringLiteral("de"), QStringLiteral("German"),
                                    QStringLiteral("deutsch")))
        << model({}) << false;
    QTest::newRow("target none") << model({}, std::nullopt) << model({}) << false;
    QTest::newRow("no message vs empty message")
        << model({}, kGerman, std::nullopt) << model({}, kGerman, QString()) << false;
    QTest::newRow("message text") << model({}, kGerman, QStringLiteral("Hi")) << model({}) << false;
    QTest::newRow("autopilot") << model({}, kGerman, QStringLiteral("Hello"), false) << model({})
                               << false;
    QTest::newRow("rewriting") << model({}, kGerman, QStringLiteral("Hello"), true, true)
                               << model({}) << false;
  }
  void equalityAndHash() {
    QFETCH(PillModel, a);
    QFETCH(PillModel, b);
    QFETCH(bool, equal);
    QCOMPARE(a == b, equal);
    QCOMPARE(b == a, equal);
    QCOMPARE(a != b, !equal);
    if (equal) {
      QCOMPARE(qHash(a), qHash(b));
      QCOMPARE(qHash(a, 7), qHash(b, 7));
      QCOMPARE(std::hash<PillModel>()(a), std::hash<PillModel>()(b));
    }
  }

  void nanLevelIsUnequalEvenToItsOwnCopy() {
    const PillModel pill = model({std::numeric_limits<double>::quiet_NaN()});
    const PillModel copy = pill;  // shares the level storage
    QVERIFY(!(pill == copy));
  }

  void equalModelsFindEachOtherInAHashSet() {
    QSet<PillModel> set{model({0.0, 0.5}), model({0.5})};
    QVERIFY(set.contains(model({-0.0, 0.5})));
    QVERIFY(!set.contains(model({0.0, 0.5}, std::nullopt)));
  }

  void languageChoiceEquality_data() {
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("native");
    QTest::addColumn<bool>("equal");
    QTest::newRow("same") << "de"
                          << "German"
                          << "Deutsch" << true;
    QTest::newRow("code") << "de-AT"
                          << "German"
                          << "Deutsch" << false;
    QTest::newRow("label") << "de"
                           << "german"
                           << "Deutsch" << false;
    QTest::newRow("native") << "de"
                            << "German"
                            << "" << false;
  }
  void languageChoiceEquality() {
    QFETCH(QString, code);
    QFETCH(QString, label);
    QFETCH(QString, native);
    QFETCH(bool, equal);
    const LanguageChoice other(code, label, native);
    QCOMPARE(other == kGerman, equal);
    if (equal) {
      QCOMPARE(qHash(other), qHash(kGerman));
      QCOMPARE(std::hash<LanguageChoice>()(other), std::hash<LanguageChoice>()(kGerman));
    }
  }

  void textForms() {
    QCOMPARE(kGerman.toString(), QStringLiteral("LanguageChoice(de)"));
    QCOMPARE(model(QList<double>(11, 0.0)).toString(),
             QStringLiteral("PillModel(listening, bands: 11, target: de)"));
    QCOMPARE(PillModel(PillPhase::notice, {}, std::nullopt, QStringLiteral("Hi")).toString(),
             QStringLiteral("PillModel(notice, bands: 0, target: none)"));
  }

  void copyWith_data() {
    QTest::addColumn<PillModelChanges>("changes");
    QTest::addColumn<PillModel>("expected");
    const auto base = [](PillPhase phase, QList<double> levels,
                         std::optional<LanguageChoice> target) {
      return PillModel(phase, std::move(levels), std::move(target), QStringLiteral("Ask"), true,
                       true);
    };
    QTest::newRow("nothing") << PillModelChanges{} << base(PillPhase::listening, {0.5}, kGerman);
    QTest::newRow("phase only keeps message and flags")
        << PillModelChanges{.phase = PillPhase::done} << base(PillPhase::done, {0.5}, kGerman);
    QTest::newRow("levels") << PillModelChanges{.levels = QList<double>{0.1, 0.2}}
                            << base(PillPhase::listening, {0.1, 0.2}, kGerman);
    QTest::newRow("empty levels") << PillModelChanges{.levels = QList<double>{}}
                                  << base(PillPhase::listening, {}, kGerman);
    QTest::newRow("target") << PillModelChanges{.target = kJapanese}
                            << base(PillPhase::listening, {0.5}, kJapanese);
    QTest::newRow("clear target") << PillModelChanges{.clearTarget = true}
                                  << base(PillPhase::listening, {0.5}, std::nullopt);
    QTest::newRow("clear wins over a given target")
        << PillModelChanges{.target = kJapanese, .clearTarget = true}
        << base(PillPhase::listening, {0.5}, std::nullopt);
    QTest::newRow("everything") << PillModelChanges{.phase = PillPhase::processing,
                                                    .levels = QList<double>{1.0},
                                                    .target = kJapanese}
                                << base(PillPhase::processing, {1.0}, kJapanese);
  }
  void copyWith() {
    QFETCH(PillModelChanges, changes);
    QFETCH(PillModel, expected);
    const PillModel original(PillPhase::listening, {0.5}, kGerman, QStringLiteral("Ask"), true,
                             true);
    QCOMPARE(original.copyWith(changes), expected);
    // The original is a value: copying leaves it as it was.
    QCOMPARE(original,
             PillModel(PillPhase::listening, {0.5}, kGerman, QStringLiteral("Ask"), true, true));
  }
};

QTEST_GUILESS_MAIN(PillModelTest)
#include "pill_model_test.moc"
