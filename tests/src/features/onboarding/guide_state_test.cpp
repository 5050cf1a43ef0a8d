// What the setup guide keeps and decides without a window: the steps of each desktop, the
// stored names, the one-way flags, and the practice lines' checks on the texts a cleanup
// may give back.

#include "features/state/onboarding/onboarding_state.h"
#include "features/state/onboarding/practice_lines.h"

#include "guide_fixture.h"

#include <async/wait.h>

#include <QTest>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

using S = SetupStep;
using Steps = QList<SetupStep>;

// Spelled by its code point because a no-break space typed into a literal could not be told from
// an ordinary space.
const QString kNbsp = QString(QChar(0x00A0));

}  // namespace

// Each slot ending in _data fills the table for the slot of the same name, and Qt Test runs that
// slot once per row. The slots are found through the meta-object, so the class needs Q_OBJECT and
// the .moc include at the end.
class GuideStateTest : public QObject {
  Q_OBJECT

 private slots:
  void theDesktopDecidesTheSteps_data() {
    QTest::addColumn<DesktopFacts>("facts");
    QTest::addColumn<Steps>("steps");
    QTest::newRow("a Mac has all seven")
        << DesktopFacts::mac() << Steps{S::account, S::microphone, S::accessibility, S::globeKey,
                                        S::tryIt,   S::practice,   S::autopilot};
    QTest::newRow("X11 has the five of Windows")
        << x11Facts() << Steps{S::account, S::microphone, S::tryIt, S::practice, S::autopilot};
    // Facts built by hand with the key "Menu" still give the same five steps as X11.
    QTest::newRow("a key of the user's own choosing")
        << DesktopFacts{QStringLiteral("Menu"), QStringLiteral("Fedora"), QString(), false}
        << Steps{S::account, S::microphone, S::tryIt, S::practice, S::autopilot};
    QTest::newRow("no window system has four")
        << nullFacts() << Steps{S::account, S::microphone, S::tryIt, S::practice};
  }
  void theDesktopDecidesTheSteps() {
    QFETCH(DesktopFacts, facts);
    QFETCH(Steps, steps);
    // The facts are first reduced to a platform and the steps are chosen from that alone, so two
    // desktops with the same platform get the same list.
    QCOMPARE(stepsFor(setupPlatformOf(facts)), steps);
  }

  void stepNamesRoundTripAndUnknownOnesAreNone() {
    // The Mac's list is the one with all seven steps, so the round trip covers each step used in
    // the table above.
    for (SetupStep step : stepsFor(TargetPlatform::macOS))
      QCOMPARE(setupStepFromName(setupStepName(step)), step);
    QCOMPARE(setupStepName(S::globeKey), QStringLiteral("globeKey"));
    QCOMPARE(setupStepTitle(S::globeKey), QStringLiteral("The \U0001F310 key"));
    // Names are matched with their case: "globeKey" is a step, "GlobeKey" and an empty name are
    // none.
    QCOMPARE(setupStepFromName(QStringLiteral("GlobeKey")), std::nullopt);
    QCOMPARE(setupStepFromName(QString()), std::nullopt);
    // A stored number is not taken as a position in the list. The value 3 under the step's key
    // reads as no saved step at all.
    const auto preferences = Preferences::inMemory({{kOnboardingStepKey, qint64(3)}});
    QCOMPARE(savedSetupStep(*preferences), std::nullopt);
  }

  void passedFlagsAreOneWay() {
    DashboardScope fixture;
    PassedOnce& tried = fixture.scope.notifier(triedItProvider);
    QCOMPARE(fixture.scope.read(triedItProvider), false);
    // pass() finishes later, so the test waits for it before it looks at the stored value.
    tavisor::waitFor(tried.pass(), 5s);
    QCOMPARE(fixture.preferences->getBool(QStringLiteral("onboarding.triedIt")), true);
    // A second pass writes nothing, and the other flags stay as they were.
    tavisor::waitFor(fixture.preferences->remove(QStringLiteral("onboarding.triedIt")), 5s);
    tavisor::waitFor(tried.pass(), 5s);
    // The stored value was removed before the second pass, so a second write would have brought it
    // back. The flag in memory is still true, which is what stops the write.
    QCOMPARE(fixture.preferences->getBool(QStringLiteral("onboarding.triedIt")), std::nullopt);
    QCOMPARE(fixture.scope.read(triedItProvider), true);
    QCOMPARE(fixture.scope.read(practisedProvider), false);
    QCOMPARE(fixture.scope.read(autopilotTriedProvider), false);

    // Completing the guide must change both the value in the scope and the stored one.
    tavisor::waitFor(fixture.scope.notifier(onboardingDoneProvider).complete(), 5s);
    QCOMPARE(fixture.scope.read(onboardingDoneProvider), true);
    QCOMPARE(fixture.preferences->getBool(kOnboardingDoneKey), true);
  }

  void practiceChecks_data() {
    // The column is an index into practiceLines(): 0 is the list, 1 the change of mind, 2 the name
    // read aloud, 3 the numbers.
    QTest::addColumn<int>("line");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("passes");
    QTest::newRow("list: two numbered lines") << 0 << "1. Buy milk.\n2. Call mom." << true;
    QTest::newRow("list: parentheses and indent")
        << 0 << "Today:\n  1) buy milk\n  2) call mom" << true;
    QTest::newRow("list: only one numbered line") << 0 << "1. Buy milk, call mom." << false;
    QTest::newRow("list: numbers inside a line") << 0 << "Buy 1. milk and 2. eggs" << false;
    QTest::newRow("list: a lone CR ends a line") << 0 << "1. Buy milk.\r2. Call mom." << true;
    QTest::newRow("list: CRLF") << 0 << "1. Buy milk.\r\n2. Call mom." << true;
    QTest::newRow("list: no-break space after the number")
        << 0 << "1." + kNbsp + "Buy milk.\n2." + kNbsp + "Call mom." << true;
    QTest::newRow("list: line separator") << 0 << QStringLiteral("1. a\u20282. b") << true;
    // U+0661 and U+0662 are Arabic-Indic digits. Unicode counts them as digits, but the check
    // accepts only numbering such as "1." and "2.".
    QTest::newRow("list: digits of another script")
        << 0 << QStringLiteral("\u0661. a\n\u0662. b") << false;
    QTest::newRow("mind: four") << 1 << "Let\u2019s meet at four." << true;
    QTest::newRow("mind: 4") << 1 << "Let's meet at 4 pm." << true;
    // The right word is not enough: "four" is there, but "three" was kept, so the line fails.
    QTest::newRow("mind: still three") << 1 << "Let's meet at three, no, at four." << false;
    QTest::newRow("mind: still 3") << 1 << "Meet at 3, at 4." << false;
    QTest::newRow("mind: leading Um") << 1 << "Um, let's meet at four." << false;
    QTest::newRow("mind: uhh after a no-break space") << 1 << "At" + kNbsp + "uhh four." << false;
    // The figure must stand alone. The 4 in "14" is part of a longer number and does not count,
    // just as "forty" does not count as "four".
    QTest::newRow("mind: 14 is no 4") << 1 << "Meet at 14:00." << false;
    QTest::newRow("mind: forty is no four") << 1 << "Meet at forty past." << false;
    QTest::newRow("aloud: any case") << 2 << "We met at BLUE BOTTLE." << true;
    QTest::newRow("aloud: kept called") << 2 << "The place called Blue Bottle." << false;
    QTest::newRow("aloud: no name") << 2 << "We met at the cafe." << false;
    QTest::newRow("numbers: break between parts") << 3 << "The total is $25.\nThanks." << true;
    QTest::newRow("numbers: lone CR") << 3 << "The total is $25.\rThanks." << true;
    QTest::newRow("numbers: only break at the end") << 3 << "The total is $25. Thanks.\n" << false;
    // A break counts only with text on both sides. Here a no-break space follows it, which is
    // blank too, so the result is the same as for a break at the very end.
    QTest::newRow("numbers: break before a no-break space")
        << 3 << "The total is $25. Thanks.\n" + kNbsp << false;
    QTest::newRow("numbers: words") << 3 << "The total is twenty five dollars.\nThanks." << false;
  }
  void practiceChecks() {
    QFETCH(int, line);
    QFETCH(QString, text);
    QFETCH(bool, passes);
    QCOMPARE(practiceLines().at(line).check(text), passes);
  }

  void trimmingKnowsTheUnicodeSpaces() {
    // The byte order mark and the ideographic space go from the front, the no-break space and the
    // paragraph separator from the end. The space between a and b stays.
    QCOMPARE(trimPracticeText(QStringLiteral("\uFEFF\u3000 a b\u00A0\u2029")),
             QStringLiteral("a b"));
    // Text made only of such spaces becomes empty, which QCOMPARE treats as equal to a null
    // QString.
    QCOMPARE(trimPracticeText(kNbsp + kNbsp), QString());
  }
};

QTEST_MAIN(GuideStateTest)
#include "guide_state_test.moc"
