// Sorting front applications into categories, scoring how well each is personalised and the
// habits shown for a category.

#include "features/state/personalization/personalization_report.h"
#include "features/state/personalization/app_categories.h"

#include <QtTest/QTest>

using namespace tavisor;

// Checks how application identifiers map to categories, how a category is scored, how the scores
// combine into one report and which habits a learned profile shows. The table-driven tests pass
// optionals through QTest columns, which is why these types are declared as meta-types at global
// scope. The scoring and report tests build a PersonalizationData by hand from tones and profiles,
// then read back scores and tones.
Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(std::optional<AppCategory>)
Q_DECLARE_METATYPE(std::optional<StyleProfile>)

namespace {

// The five zeros are words, sentences, greetings, sign-offs and lists, in constructor order. They
// are all plain counters, so a swapped argument would still compile.
StyleProfile profile(AppCategory category, qint64 dictations, qint64 vocabularyHits = 0) {
  return StyleProfile(category, dictations, 0, 0, 0, 0, 0, vocabularyHits);
}

}  // namespace

class PersonalizationReportTest : public QObject {
  Q_OBJECT

 private slots:
  void categoryOfApp_data() {
    QTest::addColumn<std::optional<QString>>("identifier");
    QTest::addColumn<std::optional<AppCategory>>("category");
    // These two lambdas wrap plain values, since the type streamed into a row must match the type
    // of its column exactly.
    const auto is = [](AppCategory c) { return std::optional<AppCategory>(c); };
    const auto id = [](const char* text) {
      return std::optional<QString>(QString::fromUtf8(text));
    };

    QTest::newRow("none") << std::optional<QString>() << std::optional<AppCategory>();
    // An empty identifier is a filled optional, unlike the row above, yet both expect no category
    // at all. That differs from AppCategory::other, which an unlisted application gets.
    QTest::newRow("empty") << id("") << std::optional<AppCategory>();
    QTest::newRow("this program") << id("io.pemro.tavisor") << std::optional<AppCategory>();
    QTest::newRow("mail") << id("com.apple.mail") << is(AppCategory::email);
    QTest::newRow("slack") << id("com.tinyspeck.slackmacgap") << is(AppCategory::messaging);
    QTest::newRow("notion") << id("notion.id") << is(AppCategory::documents);
    QTest::newRow("cursor") << id("com.todesktop.230313mzl4w4u92") << is(AppCategory::code);
    QTest::newRow("claude") << id("com.anthropic.claudefordesktop") << is(AppCategory::ai);
    QTest::newRow("windows process") << id("code - insiders.exe") << is(AppCategory::code);
    QTest::newRow("windows outlook") << id("olk.exe") << is(AppCategory::email);
    QTest::newRow("jetbrains prefix") << id("com.jetbrains.intellij") << is(AppCategory::code);
    // The part after the prefix is free, including its letter case; the prefix itself must match
    // exactly, as the com.JetBrains row shows.
    QTest::newRow("android studio prefix")
        << id("com.google.android.studio-EAP") << is(AppCategory::code);
    QTest::newRow("unknown") << id("org.mozilla.firefox") << is(AppCategory::other);
    QTest::newRow("upper-cased") << id("COM.APPLE.MAIL") << is(AppCategory::other);
    // Slack.exe falls to other while Slack, further down, is messaging: an entry counts only in
    // the spelling it is listed with.
    QTest::newRow("other letter case") << id("Slack.exe") << is(AppCategory::other);
    QTest::newRow("prefix in other case") << id("com.JetBrains.goland") << is(AppCategory::other);
    // What the X11 desktop reports as the front application: a GTK application id, a KDE
    // desktop file, a Flatpak id, or the WM_CLASS class in the letter case the program uses.
    QTest::newRow("x11 evolution") << id("org.gnome.Evolution") << is(AppCategory::email);
    QTest::newRow("x11 kmail") << id("org.kde.kmail2") << is(AppCategory::email);
    QTest::newRow("x11 thunderbird") << id("thunderbird") << is(AppCategory::email);
    QTest::newRow("x11 old thunderbird") << id("Thunderbird") << is(AppCategory::email);
    QTest::newRow("x11 slack") << id("Slack") << is(AppCategory::messaging);
    QTest::newRow("x11 telegram") << id("TelegramDesktop") << is(AppCategory::messaging);
    QTest::newRow("x11 flatpak element") << id("im.riot.Riot") << is(AppCategory::messaging);
    QTest::newRow("x11 writer") << id("libreoffice-writer") << is(AppCategory::documents);
    QTest::newRow("x11 text editor") << id("org.gnome.TextEditor") << is(AppCategory::documents);
    QTest::newRow("x11 mousepad") << id("org.xfce.mousepad") << is(AppCategory::documents);
    QTest::newRow("x11 vs code") << id("Code") << is(AppCategory::code);
    QTest::newRow("x11 kate") << id("org.kde.kate") << is(AppCategory::code);
    QTest::newRow("x11 xterm") << id("XTerm") << is(AppCategory::code);
    QTest::newRow("x11 gnome terminal") << id("org.gnome.Terminal") << is(AppCategory::code);
    QTest::newRow("x11 konsole") << id("org.kde.konsole") << is(AppCategory::code);
    QTest::newRow("x11 jetbrains class") << id("jetbrains-pycharm") << is(AppCategory::code);
    QTest::newRow("x11 browser") << id("firefox") << is(AppCategory::other);
  }

  void categoryOfApp() {
    QFETCH(std::optional<QString>, identifier);
    QFETCH(std::optional<AppCategory>, category);
    QCOMPARE(categoryForApp(identifier), category);
  }

  void scores_data() {
    QTest::addColumn<qint64>("dictations");
    QTest::addColumn<bool>("toneChosen");
    QTest::addColumn<qint64>("hits");
    QTest::addColumn<double>("score");
    // The rows fit 60 points for dictations, full at 20, then 20 for a chosen tone and 20 for
    // vocabulary hits, full at 5. Here that is 30 + 20 + 8 = 58.
    QTest::newRow("10, tone, 2 hits") << qint64(10) << true << qint64(2) << 58.0;
    // Both counters are past their limits, so the score stops at 60 + 20 = 80 without a tone.
    QTest::newRow("40, no tone, 9 hits") << qint64(40) << false << qint64(9) << 80.0;
    QTest::newRow("nothing") << qint64(0) << false << qint64(0) << 0.0;
    QTest::newRow("only a tone") << qint64(0) << true << qint64(0) << 20.0;
    QTest::newRow("full") << qint64(20) << true << qint64(5) << 100.0;
    // Counters below zero count as zero; by the same weights, -3 and -1 would otherwise give -9
    // and -4 points.
    QTest::newRow("negative counters") << qint64(-3) << false << qint64(-1) << 0.0;
  }

  void scores() {
    QFETCH(qint64, dictations);
    QFETCH(bool, toneChosen);
    QFETCH(qint64, hits);
    QFETCH(double, score);
    PersonalizationData data;
    data.profiles.insert(AppCategory::code, profile(AppCategory::code, dictations, hits));
    if (toneChosen)
      data.tones.insert(AppCategory::code, Tone::neutral);  // the default, chosen on purpose
    QCOMPARE(categoryScore(AppCategory::code, data), score);
    // Neutral is expected with and without an entry in tones. The 20 points therefore depend on
    // the entry being there, not on the tone differing from the default.
    QCOMPARE(data.toneFor(AppCategory::code), Tone::neutral);
  }

  void reportWeighsByDictations() {
    PersonalizationData data;
    data.tones.insert(AppCategory::messaging, Tone::formal);
    data.tones.insert(AppCategory::ai, Tone::casual);
    data.profiles.insert(AppCategory::messaging, profile(AppCategory::messaging, 10, 2));
    data.profiles.insert(AppCategory::email, profile(AppCategory::email, 30, 9));
    // Learned without dictations: not used for the overall score.
    data.profiles.insert(AppCategory::documents, profile(AppCategory::documents, 0, 5));
    // Never scored, whatever it holds.
    data.profiles.insert(AppCategory::other, profile(AppCategory::other, 500, 5));

    const auto report = personalizationReport(data);
    // QVERIFY leaves the test function on failure, so the report is dereferenced below only when
    // it holds a value.
    QVERIFY(report);
    // Messaging scores 58 with 10 dictations and email 80 with 30: (58 * 10 + 80 * 30) / 40 =
    // 74.5. Counting other with its 500 would swamp both.
    QCOMPARE(report->overall, 74.5);
    QList<double> scores;
    for (const auto& category : report->categories)
      scores << category.score;
    // Five categories appear, including code with nothing learned at 0. Documents gets 20 from
    // hits alone and ai 20 from its tone alone.
    QCOMPARE(scores, (QList<double>{58.0, 80.0, 20.0, 0.0, 20.0}));
    QCOMPARE(data.toneFor(AppCategory::messaging), Tone::formal);
    // No tone was stored for email, so formal is its default, while documents falls back to
    // neutral.
    QCOMPARE(data.toneFor(AppCategory::email), Tone::formal);
    QCOMPARE(data.toneFor(AppCategory::documents), Tone::neutral);
  }

  void noReportWithoutDictations() {
    PersonalizationData data;
    QCOMPARE(personalizationReport(data), std::optional<PersonalizationReport>());
    // Every scored category now has a tone and hits, so each would score above zero, but the total
    // weight is still no dictations.
    for (AppCategory category : scoredAppCategories()) {
      data.tones.insert(category, Tone::casual);
      data.profiles.insert(category, profile(category, 0, 3));
    }
    // Twelve dictations in other do not count towards the weight, so there is still no report.
    data.profiles.insert(AppCategory::other, profile(AppCategory::other, 12));
    QCOMPARE(personalizationReport(data), std::optional<PersonalizationReport>());
  }

  void habits_data() {
    QTest::addColumn<std::optional<StyleProfile>>("learned");
    QTest::addColumn<QStringList>("habits");
    const auto p = [](qint64 dictations, qint64 words, qint64 sentences, qint64 greetings,
                      qint64 signoffs, qint64 lists) {
      return std::optional<StyleProfile>(StyleProfile(AppCategory::email, dictations, words,
                                                      sentences, greetings, signoffs, lists, 0));
    };
    QTest::newRow("none") << std::optional<StyleProfile>() << QStringList{};
    // Every counter is high for four dictations, yet nothing shows: habits need at least five.
    QTest::newRow("four dictations") << p(4, 40, 10, 4, 4, 4) << QStringList{};
    // 50 words in 10 sentences average 5, which is short, and 3 greetings in 5 dictations are more
    // than half.
    QTest::newRow("short sentences and greetings")
        << p(5, 50, 10, 3, 0, 0)
        << QStringList{QStringLiteral("Short sentences"), QStringLiteral("Opens with a greeting")};
    QTest::newRow("fifteen words a sentence") << p(5, 150, 10, 0, 0, 0) << QStringList{};
    // The average is 20 words, which is long. Greetings in 5 of 10 dictations are exactly half and
    // not enough, 6 sign-offs are, and for lists 3 of 10 already suffice.
    QTest::newRow("long sentences, sign-offs and lists")
        << p(10, 200, 10, 5, 6, 3)
        << QStringList{QStringLiteral("Long, flowing sentences"),
                       QStringLiteral("Closes with a sign-off"),
                       QStringLiteral("Often dictates lists")};
    // With no sentences there is no average to judge, so 80 words give no length habit and no
    // division by zero. One list in 5 dictations is too few.
    QTest::newRow("no sentences") << p(5, 80, 0, 0, 0, 1) << QStringList{};
  }

  void habits() {
    QFETCH(std::optional<StyleProfile>, learned);
    QFETCH(QStringList, habits);
    QCOMPARE(learnedHabits(learned), habits);
  }
};

QTEST_GUILESS_MAIN(PersonalizationReportTest)
#include "personalization_report_test.moc"
