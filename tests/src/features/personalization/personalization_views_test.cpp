// What personalization knows, as the user sees it: the percentages, the polar chart checked
// at its pixels, the home page's card and the settings section, in pictures and driven
// against the backend peer (reset with its question, suggestions switched off).

#include "features/pages/dashboard/home_page.h"
#include "features/pages/personalization/personalization_card.h"
#include "features/pages/personalization/personalization_chart.h"
#include "features/pages/personalization/personalization_section.h"
#include "features/state/personalization/personalization.h"
#include "features/state/personalization/word_suggestions.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/setting_controls.h"
#include "platform/ui/snack_bar.h"
#include "support/dashboard_scope.h"
#include "support/log_capture.h"
#include "support/settings_pictures.h"

#include "src/features/settings/account_harness.h"

#include <QtTest>

#include <cmath>
#include <limits>
#include <numbers>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using Profiles = QMap<AppCategory, StyleProfile>;

namespace {

// Unequal even to itself, so it serves as input and is not compared: the expected results are a
// dash or the absence of a wedge.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The overall figure is passed in and not worked out from the scores, so a test can pair any two.
// The scores keep their order, which decides the wedge each one gets in the chart.
PersonalizationReport reportOf(double overall, QList<double> scores) {
  PersonalizationReport report{overall, {}};
  for (double score : scores)
    report.categories.append({score});
  return report;
}

// Messaging learning (4 dictations), email with habits, code with many dictations and none.
Profiles learnedProfiles() {
  return {
      {AppCategory::messaging, StyleProfile(AppCategory::messaging, 4, 40, 8, 0, 0, 0, 0)},
      {AppCategory::email, StyleProfile(AppCategory::email, 12, 60, 10, 9, 8, 0, 3)},
      {AppCategory::code, StyleProfile(AppCategory::code, 12, 150, 10, 0, 0, 1, 0)},
  };
}

// Rows are found by object name, built from the category's wire name. A missing row gives null,
// which the helpers below do not check.
SettingRow* rowOf(QWidget* section, AppCategory category) {
  return section->findChild<SettingRow*>(QStringLiteral("category:") + wireName(category));
}

// The subtitle is found by position, as the second label directly under the row. Labels inside
// nested widgets are left out so that they cannot shift the index; a new direct label placed
// before it would.
QString subtitleOfRow(SettingRow* row) {
  return row->findChildren<PaletteLabel*>(QString(), Qt::FindDirectChildrenOnly).value(1)->text();
}

// A row without a score has no such label at all. The text "(none)" keeps that apart from a label
// that is empty.
QString scoreOfRow(SettingRow* row) {
  auto* score = row->findChild<PaletteLabel*>(QStringLiteral("score"));
  return score ? score->text() : QStringLiteral("(none)");
}

TavisorDropdown* toneOfRow(SettingRow* row) {
  return row->findChild<TavisorDropdown*>(QStringLiteral("tone"));
}

// Signs in to the peer in a scope that also has the dashboard's history.
QString signInWithHistory(AccountHarness& h) {
  // The override has to be in the list before makeScope() builds the scope from it. The returned
  // text is the user's id, which the tests use to find that user's rows on the peer.
  h.extra.push_back(
      historyStoreProvider.overrideWithValue(std::make_shared<CountingHistoryStore>()));
  h.makeScope();
  return h.signIn(QStringLiteral("ada@example.com"));
}

QString overallOf(QWidget* section) {
  return section->findChild<PaletteLabel*>(QStringLiteral("overall"))->text();
}

}  // namespace

// Tests that only look at widgets use DashboardScope and set its backend's fields directly. Those
// that must prove what gets stored use AccountHarness and read the peer's tables afterwards.
class PersonalizationViewsTest : public QObject {
  Q_OBJECT

 private slots:
  void percentTexts_data() {
    QTest::addColumn<double>("score");
    QTest::addColumn<QString>("text");
    QTest::newRow("zero") << 0.0 << "0%";
    // Below ten a decimal is shown only when it is not zero, so this is not "5.0%".
    QTest::newRow("whole below ten") << 5.0 << "5%";
    QTest::newRow("one decimal below ten") << 7.24 << "7.2%";
    // 7.25 is exact in binary, so this is a true tie. Rounding half to even would give 7.2.
    QTest::newRow("a half below ten goes up") << 7.25 << "7.3%";
    // Rounding to one decimal gives 10.0, which must then read like the other values from ten up,
    // not as "10.0%".
    QTest::newRow("rounds up to ten") << 9.96 << "10%";
    QTest::newRow("whole from ten") << 58.0 << "58%";
    // Another exact tie: half to even would give 74.
    QTest::newRow("a half goes up") << 74.5 << "75%";
    QTest::newRow("above a half") << 74.6 << "75%";
    QTest::newRow("below a half") << 74.4 << "74%";
    QTest::newRow("full") << 100.0 << "100%";
    QTest::newRow("not a number") << kNaN << "—";
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << "—";
  }
  void percentTexts() {
    QFETCH(double, score);
    QFETCH(QString, text);
    QCOMPARE(formatPercent(score), text);
  }

  void wedgeRadii_data() {
    QTest::addColumn<double>("score");
    QTest::addColumn<double>("radius");  // -1: no accent wedge
    QTest::newRow("zero draws none") << 0.0 << -1.0;
    QTest::newRow("below zero draws none") << -3.0 << -1.0;
    QTest::newRow("not a number draws none") << kNaN << -1.0;
    // Infinity is not treated as a very large score: 180 is clamped to the full radius, this draws
    // nothing.
    QTest::newRow("infinite draws none") << std::numeric_limits<double>::infinity() << -1.0;
    // The root alone would give √0.001 × 100 = 3.2, so the lower limit of 5 takes over.
    QTest::newRow("tiny is raised to 5") << 0.1 << 5.0;
    // √0.25 × 100 = 50. With the root it is the wedge's area, not its radius, that grows in step
    // with the score.
    QTest::newRow("a quarter has half the radius") << 25.0 << 50.0;
    QTest::newRow("full") << 100.0 << 100.0;
    // Unclamped, √1.8 × 100 = 134 would reach beyond the circle.
    QTest::newRow("above full is clamped") << 180.0 << 100.0;
  }
  void wedgeRadii() {
    QFETCH(double, score);
    QFETCH(double, radius);
    const std::optional<double> r = PersonalizationChart::wedgeRadius(score, 100);
    // No radius is negative, so -1 can stand for the empty result in the table.
    QCOMPARE(r.value_or(-1.0), radius);
  }

  // The wedges where they belong: each wedge i spans from
  // i * 72° - 90° + 0.01 rad, clockwise, with its accent out to √(score/100) of the radius.
  void theChartDrawsItsWedgesWhereTheyBelong() {
    QWidget host;
    applyLook(&host, TavisorPalette::light());
    // The host paints the window colour behind the chart, which the translucent track and the
    // corner are later compared with.
    host.setAutoFillBackground(true);
    host.resize(200, 200);
    // One score for each case: full, none, a quarter, one below the smallest radius, and one that
    // is no number.
    auto* chart = new PersonalizationChart(reportOf(50, {100, 0, 25, 0.1, kNaN}), &host);
    // A square of 150 puts the centre at (75, 75) and the edge at radius 75. The samples below use
    // these units as image pixels, so they hold at a device pixel ratio of 1.
    chart->setGeometry(25, 25, 150, 150);
    host.show();
    QVERIFY(QTest::qWaitForWindowExposed(&host));
    const QImage image = chart->grab().toImage();
    // Saving an image does not create its folder. The path is relative to the directory the test
    // runs in.
    QDir().mkpath(QStringLiteral("screenshots"));
    QVERIFY(image.save(QStringLiteral("screenshots/personalization_chart_wedges.png")));
    const TavisorPalette& p = TavisorPalette::light();
    // What the track should look like once painted: the line colour without its own alpha, mixed
    // 55% into the window colour.
    const QColor trackOnWindow = lerpColor(p.window, QColor(p.line.rgb()), 0.55);
    const QPointF centre(75, 75);
    // The pixel at a fraction of a wedge's sweep and a distance from the centre. Since y points
    // down, growing angles run clockwise. Wedge 0 at fraction 0.5 is -54°, so radius 72 lands on
    // (117, 17).
    const auto at = [&](int wedge, double fraction, double radius) {
      const double start = wedge * 2 * std::numbers::pi / 5 - std::numbers::pi / 2 + 0.01;
      const double angle = start + fraction * (2 * std::numbers::pi / 5 - 0.02);
      const QPointF point = centre + QPointF(std::cos(angle), std::sin(angle)) * radius;
      return image.pixelColor(point.toPoint());
    };
    // A tolerance of 6 absorbs the rounding of blended colours.
    const auto isAccent = [&](QColor c) { return nearColor(c, p.accent, 6); };
    const auto isTrack = [&](QColor c) { return nearColor(c, trackOnWindow, 6); };
    // The centre dot.
    QVERIFY(isAccent(image.pixelColor(75, 75)));
    // 100: accent out to the edge.
    QVERIFY(isAccent(at(0, 0.5, 72)));
    // 0: the track alone.
    QVERIFY(isTrack(at(1, 0.5, 40)));
    // Close to the centre but clear of the dot's radius of 7, so the dot cannot be taken for a
    // wedge.
    QVERIFY(isTrack(at(1, 0.5, 12)));
    // 25: accent to half the radius (37.5), track beyond.
    QVERIFY(isAccent(at(2, 0.5, 33)));
    // 33 and 42 lie 4.5 to either side of the expected edge at 37.5, which keeps both samples off
    // its smoothed pixels.
    QVERIFY(isTrack(at(2, 0.5, 42)));
    // 0.1: raised to 5 (the dot covers 7; the wedge stays within 5 along its sides).
    QVERIFY(isTrack(at(3, 0.5, 12)));
    // Not a number: no accent wedge.
    QVERIFY(isTrack(at(4, 0.5, 20)));
    // Twelve o'clock parts the last wedge from the first.
    QVERIFY(isAccent(at(0, 0.05, 60)));
    // The two samples lie about 4° to either side of twelve o'clock. Wedges numbered the other way
    // round, or starting at another angle, would swap or lose these colours.
    QVERIFY(isTrack(at(4, 0.95, 60)));
    // Outside the circle nothing is drawn.
    QCOMPARE(image.pixelColor(2, 2), p.window);
  }

  void theCardShowsTheScoreOrItsHint() {
    DashboardScope fixture;
    int opened = 0;
    // Without a report the card reads "0%", where the settings section shows a dash.
    PersonalizationCard card(std::nullopt, [&opened] { ++opened; });
    QCOMPARE(card.score()->text(), QStringLiteral("0%"));
    // The card itself is not shown in this test, so isVisible() would be false whatever the hint's
    // state. isVisibleTo() asks whether it would appear along with the card.
    QVERIFY(card.hint()->isVisibleTo(&card));
    // Five zeros keep the chart's five wedges in place, each with its track alone.
    QCOMPARE(card.chart()->values(), (QList<double>{0, 0, 0, 0, 0}));
    card.setReport(reportOf(74.5, {58, 80, 0, 0, 0}));
    QCOMPARE(card.score()->text(), QStringLiteral("75%"));
    QVERIFY(!card.hint()->isVisibleTo(&card));
    card.viewReport()->setFocus();
    // The keyboard has to reach the button too; the home page test below covers the mouse.
    QTest::keyClick(card.viewReport(), Qt::Key_Return);
    QCOMPARE(opened, 1);
    // Without a callback there is nothing to open, so the button is disabled and not left as a
    // dead control.
    card.setOnViewReport(nullptr);
    QVERIFY(!card.viewReport()->isEnabled());
  }

  void theHomePageOpensTheReportFromItsCard() {
    // The opener keeps a reference to this list, so it is declared before the scope and the page
    // and outlives both.
    QList<QWidget*> contexts;
    DashboardScopeOptions options;
    // Replaces the opener with one that records its argument, so no report is really opened.
    options.extra.push_back(reportOpenerProvider.overrideWithValue(
        ReportOpener([&contexts](QWidget* context) { contexts << context; })));
    DashboardScope fixture(std::move(options));
    HomePage page(fixture.scope);
    auto* card = page.findChild<PersonalizationCard*>();
    QVERIFY(card);
    QVERIFY(page.insights()->isAncestorOf(card));
    QCOMPARE(card->score()->text(), QStringLiteral("0%"));
    QTest::mouseClick(card->viewReport(), Qt::LeftButton);
    // Exactly one call, with the page itself as the context and not the card or its button.
    QCOMPARE(contexts, QList<QWidget*>{&page});
  }

  void pictures_data() {
    QTest::addColumn<QString>("state");
    QTest::addColumn<bool>("signedIn");
    QTest::addColumn<Profiles>("profiles");
    QTest::addColumn<QString>("overall");
    QTest::newRow("no report, signed out") << "signed_out" << false << Profiles() << "—";
    // The same dash as signed out; only the hint tells the two states apart.
    QTest::newRow("no report yet") << "no_report" << true << Profiles() << "—";
    // With a single category the weighted mean is that category's own score: 12 × 4 / 4 = 12.
    QTest::newRow("learning") << "learning" << true
                              << Profiles{{AppCategory::messaging,
                                           StyleProfile(AppCategory::messaging, 4, 40, 8, 0, 0, 0,
                                                        0)}}
                              << "12%";
    // Messaging 12 over 4 dictations, email 36 + 12 = 48 and code 36 over 12 each:
    // (12 x 4 + 48 x 12 + 36 x 12) / 28 = 37.7.
    QTest::newRow("full report with habits") << "full_report" << true << learnedProfiles() << "38%";
  }
  // Each look and window size gets a new section on the same scope, once for the section in its
  // page and once for the card on its own surface.
  void pictures() {
    QFETCH(QString, state);
    QFETCH(bool, signedIn);
    QFETCH(Profiles, profiles);
    QFETCH(QString, overall);
    DashboardScopeOptions options;
    if (signedIn)
      options.user = dashboardUser();
    DashboardScope fixture(std::move(options));
    fixture.backend->profiles = profiles;
    for (const auto& [look, colors] : kLooks) {
      for (const QSize& size : kWindowSizes) {
        auto* section = new PersonalizationSection(fixture.scope);
        PageWindow w(section, *colors, size);
        QVERIFY(w.show());
        // The profiles load asynchronously; a picture taken earlier could show the state before
        // they arrive.
        QTRY_COMPARE(overallOf(section), overall);
        const QString name = QStringLiteral("personalization_section_%1_%2_%3x%4")
                                 .arg(state, look)
                                 .arg(size.width())
                                 .arg(size.height());
        QVERIFY(savePictures(w, name));
        const QStringList faults = pageLayoutFaults(w.window.get());
        QVERIFY2(faults.isEmpty(), qPrintable(name + QStringLiteral(": ") + faults.join('\n')));
        auto* hint = section->findChild<PaletteLabel*>(QStringLiteral("hint"));
        // The hint and a score exclude each other: it shows when there is no profile or the
        // overall figure is a dash.
        QCOMPARE(hint->isVisible(), profiles.isEmpty() || overall == QStringLiteral("—"));
        if (hint->isVisible())
          QCOMPARE(hint->text(), signedIn ? QStringLiteral("Your score shows here once you dictate "
                                                           "into an app.")
                                          : QStringLiteral("Sign in to personalize Tavisor."));
        QCOMPARE(w.at(w.scroll->viewport(), QPoint(10, 10)), colors->window);
        auto* panel = section->findChild<Panel*>();
        // 12 points in from the right edge at half height, a spot where the panel's own fill is
        // expected and not a control.
        QCOMPARE(w.at(panel, QPoint(panel->width() - 12, panel->height() / 2)), colors->card);

        // The card on a surface, as the home page's insights hold it, as wide as they are
        // in a window of this size.
        QWidget surface;
        applyLook(&surface, *colors);
        auto* fill = new PaletteBackground(&TavisorPalette::surface, &surface);
        auto* layout = new QVBoxLayout(&surface);
        layout->setContentsMargins(22, 22, 22, 22);
        // The report is worked out here from the same profiles, with no tones chosen, so the card
        // does not depend on the scope.
        auto* card = new PersonalizationCard(
            personalizationReport({{}, profiles}), [] {}, &surface);
        layout->addWidget(card);
        // The width drops at the threshold: a window of 1136 gives 1136 - 236 - 72 - 260 = 568,
        // one of 1135 still gives 827.
        surface.resize(size.width() - 236 - 72 - (size.width() >= 1136 ? 260 : 0), 234);
        // The background is not part of the layout, so it does not follow the surface's size by
        // itself.
        fill->resize(surface.size());
        surface.show();
        QVERIFY(QTest::qWaitForWindowExposed(&surface));
        QVERIFY(surface.grab().save(QStringLiteral("screenshots/personalization_card_%1_%2_%3.png")
                                        .arg(state, look)
                                        .arg(size.width())));
        const QStringList cardFaults = pageLayoutFaults(&surface);
        QVERIFY2(cardFaults.isEmpty(), qPrintable(cardFaults.join('\n')));
        const QImage shot = surface.grab().toImage();
        // Half way along the card and 4 points below its top, away from the corners. mapTo() turns
        // the card's point into one of the grabbed surface.
        QCOMPARE(shot.pixelColor(card->mapTo(&surface, QPoint(card->width() / 2, 4))),
                 colors->card);
        // Within the 22-point margin, so this is the surface and not the card.
        QCOMPARE(shot.pixelColor(4, 4), colors->surface);
      }
    }
  }

  void rowsSayWhatWasLearned() {
    DashboardScopeOptions options;
    options.user = dashboardUser();
    DashboardScope fixture(std::move(options));
    // Set before the section is built, so its first load already finds the profiles.
    fixture.backend->profiles = learnedProfiles();
    PersonalizationSection section(fixture.scope);
    // Only this first check waits: the rows come from one load, so the others are filled once this
    // one is. Four dictations are one short of the five that let habits apply.
    QTRY_COMPARE(subtitleOfRow(rowOf(&section, AppCategory::messaging)),
                 QStringLiteral("Learning: 4 of 5 dictations before your habits apply"));
    QCOMPARE(subtitleOfRow(rowOf(&section, AppCategory::email)),
             QStringLiteral("12 dictations · Short sentences · Opens with a greeting · Closes "
                            "with a sign-off"));
    // Enough dictations to apply habits, but none stands out, so the row says so and does not
    // leave the list empty.
    QCOMPARE(subtitleOfRow(rowOf(&section, AppCategory::code)),
             QStringLiteral("12 dictations · No strong habits yet"));
    // A category without a profile falls back to examples of the apps it covers.
    QCOMPARE(subtitleOfRow(rowOf(&section, AppCategory::documents)),
             examplesOf(AppCategory::documents));
    QCOMPARE(scoreOfRow(rowOf(&section, AppCategory::email)), QStringLiteral("48%"));
    QCOMPARE(scoreOfRow(rowOf(&section, AppCategory::messaging)), QStringLiteral("12%"));
    // Neither dictations nor a chosen tone: the score is left out and not shown as 0%.
    QCOMPARE(scoreOfRow(rowOf(&section, AppCategory::other)), QStringLiteral("(none)"));
    // The default tone carries its suffix: neutral for other, formal for email.
    TavisorDropdown* other = toneOfRow(rowOf(&section, AppCategory::other));
    QCOMPARE(other->itemText(1), QStringLiteral("Neutral (default)"));
    QCOMPARE(other->itemText(2), QStringLiteral("Formal"));
    TavisorDropdown* email = toneOfRow(rowOf(&section, AppCategory::email));
    QCOMPARE(email->itemText(2), QStringLiteral("Formal (default)"));
    // No tone has been chosen, so the default is the one selected.
    QCOMPARE(email->currentText(), QStringLiteral("Formal (default)"));
    QVERIFY(email->isEnabled());
    QVERIFY(section.findChild<PillButton*>(QStringLiteral("resetLearned"))->isEnabled());
  }

  // Every tone label, "(default)" too, gets the room it needs in its box: the text drawn
  // beside the arrow is never cut, and the boxes line up.
  void toneBoxesShowEveryLabelWhole() {
    DashboardScope fixture;
    PersonalizationSection section(fixture.scope);
    // Empty for the first box, which is then compared with itself; each later box has to match the
    // one before it.
    std::optional<int> width;
    for (AppCategory category : allAppCategories()) {
      TavisorDropdown* tone = toneOfRow(rowOf(&section, category));
      // The text's room: the box less its 14-point sides, the 18-point arrow and 8 before it.
      const qreal room = tone->width() - 14 - 18 - 8 - 14;
      for (int i = 0; i < tone->count(); ++i) {
        // Every entry is measured, not just the selected one, since the user can pick any of them.
        // A box 154 wide leaves 154 - 54 = 100 for its text.
        const qreal needed = QFontMetricsF(tone->font()).horizontalAdvance(tone->itemText(i));
        QVERIFY2(needed <= room, qPrintable(tone->itemText(i)));
      }
      QCOMPARE(tone->width(), width.value_or(tone->width()));
      width = tone->width();
    }
  }

  void signedOutTheTonesAreInertAndResetIsOff() {
    DashboardScope fixture;
    PersonalizationSection section(fixture.scope);
    QTRY_COMPARE(section.findChild<PaletteLabel*>(QStringLiteral("hint"))->text(),
                 QStringLiteral("Sign in to personalize Tavisor."));
    QCOMPARE(overallOf(&section), QStringLiteral("—"));
    for (AppCategory category : allAppCategories()) {
      TavisorDropdown* tone = toneOfRow(rowOf(&section, category));
      QVERIFY(!tone->isEnabled());
      // Being disabled is not enough: the effect is what makes the box look inert.
      QVERIFY(tone->graphicsEffect());
    }
    QVERIFY(!section.findChild<PillButton*>(QStringLiteral("resetLearned"))->isEnabled());
  }

  void resetAsksFirstAndThenForgetsOnThePeer() {
    // Takes in the log lines that the failing request below is bound to cause. Declared first, it
    // outlives the harness.
    LogCapture quiet;
    AccountHarness h;
    const QString ada = signInWithHistory(h);
    for (const StyleProfile& profile : learnedProfiles()) {
      // The rows go straight into the peer's table, so each needs the user's id to count as hers.
      Json row = profile.toRow();
      row["user_id"] = ada.toStdString();
      h.peer.insertRow(QStringLiteral("style_profiles"), row);
    }
    // Signing in may already have loaded an empty result; this makes the next read fetch the new
    // rows.
    h.scope->invalidate(personalizationProvider);
    // Declared after the harness, so the window and the section in it are destroyed before the
    // scope the section refers to.
    QWidget window;
    window.resize(900, 700);
    auto* section = new PersonalizationSection(*h.scope, &window);
    section->resize(900, 700);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(overallOf(section), QStringLiteral("38%"));
    auto* reset = section->findChild<PillButton*>(QStringLiteral("resetLearned"));
    QTRY_VERIFY(reset->isEnabled());

    // Cancel keeps everything.
    QTest::mouseClick(reset, Qt::LeftButton);
    auto* question = window.findChild<ResetQuestion*>();
    QVERIFY(question);
    QTest::mouseClick(question->findChild<PillButton*>(QStringLiteral("cancel")), Qt::LeftButton);
    // The question closes with a delay, so its absence is awaited. The next findChild() would
    // otherwise return the old one.
    QTRY_VERIFY(!window.findChild<ResetQuestion*>());
    // A request sent by mistake would need a moment to reach the peer; counting at once could miss
    // the deletion.
    QTest::qWait(30);
    QCOMPARE(h.peer.rowsOf(QStringLiteral("style_profiles"), ada).size(), 3u);

    // Escape is a no too.
    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_VERIFY(window.findChild<ResetQuestion*>());
    QTest::keyClick(window.findChild<ResetQuestion*>(), Qt::Key_Escape);
    QTRY_VERIFY(!window.findChild<ResetQuestion*>());
    QCOMPARE(h.peer.rowsOf(QStringLiteral("style_profiles"), ada).size(), 3u);

    // The backend cannot be reached: the message, and what was learned stays shown.
    h.peer.setFault(QStringLiteral("/rest/v1/style_profiles"), BackendFault::serverError);
    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_VERIFY(window.findChild<ResetQuestion*>());
    QTest::mouseClick(window.findChild<ResetQuestion*>()->findChild<PillButton*>("reset"),
                      Qt::LeftButton);
    QTRY_COMPARE(SnackBarHost::of(section)->message(),
                 QStringLiteral("Could not reset. Check your internet and try again."));
    // The score is not cleared in advance: the section changes only once the peer has confirmed
    // the deletion.
    QCOMPARE(overallOf(section), QStringLiteral("38%"));
    // Without this the next attempt would fail as well.
    h.peer.clearFaults();

    QTest::mouseClick(reset, Qt::LeftButton);
    QTRY_VERIFY(window.findChild<ResetQuestion*>());
    QTest::mouseClick(window.findChild<ResetQuestion*>()->findChild<PillButton*>("reset"),
                      Qt::LeftButton);
    QTRY_COMPARE(overallOf(section), QStringLiteral("—"));
    QTRY_COMPARE(h.peer.rowsOf(QStringLiteral("style_profiles"), ada).size(), 0u);
    for (AppCategory category : allAppCategories())
      QCOMPARE(subtitleOfRow(rowOf(section, category)), examplesOf(category));
    // With nothing left to forget, the button goes off again.
    QTRY_VERIFY(!reset->isEnabled());
  }

  void aToneChosenReachesTheAccountRow() {
    LogCapture quiet;
    AccountHarness h;
    const QString ada = signInWithHistory(h);
    PersonalizationSection section(*h.scope);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    TavisorDropdown* email = toneOfRow(rowOf(&section, AppCategory::email));
    // The box stays inert until the account is ready, and a disabled widget would ignore the key.
    QTRY_VERIFY(email->isEnabled());
    email->setFocus(Qt::TabFocusReason);
    QTest::keyClick(email, Qt::Key_Up);  // from Formal (default) to Neutral
    QTRY_COMPARE(email->currentText(), QStringLiteral("Neutral"));
    // Gives an empty text while the row or its column is missing, so that the check below keeps
    // polling and does not fail on a key that is not there yet.
    const auto tones = [&] {
      const Json rows = h.peer.rowsOf(QStringLiteral("user_settings"), ada);
      return rows.empty() || !rows.front().contains("app_tones") ? std::string()
                                                                 : rows.front()["app_tones"].dump();
    };
    // Only the chosen tone is stored; the defaults of the other categories do not reach the
    // account.
    QTRY_COMPARE(tones(), std::string(R"({"email":"neutral"})"));
    // A chosen tone scores 20 even before any dictation.
    QTRY_COMPARE(scoreOfRow(rowOf(&section, AppCategory::email)), QStringLiteral("20%"));
  }

  void suggestionsOffForgetsTheCounts() {
    DashboardScopeOptions options;
    options.user = dashboardUser();
    DashboardScope fixture(std::move(options));
    // Both keys are written directly to the store before the section exists, so that switching off
    // has something to remove.
    QVERIFY(tavisor::waitFor(fixture.preferences->setString(WordSuggestions::countsKey,
                                                            QStringLiteral("{\"Lumen\":2}"))));
    QVERIFY(tavisor::waitFor(fixture.preferences->setStringList(WordSuggestions::dismissedKey,
                                                                {QStringLiteral("acme")})));
    PersonalizationSection section(fixture.scope);
    section.show();
    QVERIFY(QTest::qWaitForWindowExposed(&section));
    auto* toggle = section.findChild<ToggleSwitch*>(QStringLiteral("suggestions"));
    // No preference is stored yet, so this also shows that suggestions are on by default.
    QVERIFY(toggle->isOn());
    toggle->setFocus(Qt::TabFocusReason);
    QTest::keyClick(toggle, Qt::Key_Space);
    QTRY_VERIFY(!toggle->isOn());
    // The choice is kept as an explicit false. Removing the key would bring back the default,
    // which is on.
    QCOMPARE(fixture.preferences->getBool(WordSuggestionsEnabled::preferenceKey), false);
    QVERIFY(!fixture.preferences->containsKey(WordSuggestions::countsKey));
    QVERIFY(!fixture.preferences->containsKey(WordSuggestions::dismissedKey));
  }
};

// Widgets need a full application object, unlike the notifier tests in this folder.
QTEST_MAIN(PersonalizationViewsTest)
#include "personalization_views_test.moc"
