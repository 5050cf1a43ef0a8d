/*
 * Builds the settings section for personalization and keeps it in step with the app's state. The
 * constructor lays out the widgets with no data, then creates the consumer; refresh() watches the
 * providers and writes their values into every widget that depends on them. User actions go the
 * other way: a control calls a provider's notifier through runChange(), with a message for
 * failure, and does not update the other widgets itself. Resetting first asks in a dialog, through
 * ResetQuestion and the coroutine confirmReset().
 */
#include "features/pages/personalization/personalization_section.h"

#include "features/pages/personalization/personalization_chart.h"
#include "features/pages/settings/settings_page.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/dashboard/dashboard_data.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/shortcut_lines.h"
#include "features/state/personalization/personalization.h"
#include "features/state/personalization/word_suggestions.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/shared_controls.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QCoreApplication>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QtMath>

#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>
#include <algorithm>

namespace tavisor {

namespace {

// Each message is handed to runChange() along with the change it belongs to.
const QString kToneFailed = QStringLiteral("Could not change the tone. Try again.");
const QString kResetFailed = QStringLiteral("Could not reset. Check your internet and try again.");
const QString kSuggestionsFailed = QStringLiteral("Could not change word suggestions.");

// Word counts stay on the machine: named as the desktop names it.
QString suggestionsLine(const DesktopFacts& facts) {
  return QStringLiteral("Notices names and terms you say often and offers to add them. Kept on ") +
         facts.thisComputer() + QStringLiteral(" only; turning this off deletes them.");
}

// A one-point line in the palette's line colour.
class Divider : public QWidget {
 public:
  // The height is fixed at 1, and the layout it sits in decides the width.
  explicit Divider(QWidget* parent) : QWidget(parent) { setFixedHeight(1); }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter(this).fillRect(rect(), tavisorPalette(this).line);
  }
};

// Three stages by count: none shows example apps, 1 to 4 shows progress, such as "Learning: 3 of 5
// dictations", and from 5 on the count is followed by the habits. With 12 dictations and no habits
// it reads "12 dictations · No strong habits yet".
QString subtitleOf(AppCategory category, const PersonalizationData& data) {
  const std::optional<StyleProfile> profile = data.profileFor(category);
  const qint64 dictations = profile ? profile->dictations() : 0;
  if (dictations <= 0)
    return examplesOf(category);
  if (dictations < 5)
    return QStringLiteral("Learning: %1 of 5 dictations before your habits apply").arg(dictations);
  // The count is at least 5 here, so the plural in the source text fits even without a
  // translation.
  QStringList parts{QCoreApplication::translate("tavisor::PersonalizationSection", "%n dictations",
                                                nullptr, static_cast<int>(dictations))};
  const QStringList habits = learnedHabits(profile);
  if (habits.isEmpty())
    parts << QStringLiteral("No strong habits yet");
  else
    parts << habits;
  return parts.join(QStringLiteral(" · "));
}

// Each item pairs the tone's wire name, which the dropdown's handler parses and setCurrent()
// selects by, with the label the user reads. The default differs by category, so the list is built
// for each one.
TavisorDropdown::Items toneItems(AppCategory category) {
  TavisorDropdown::Items items;
  for (Tone tone : {Tone::casual, Tone::neutral, Tone::formal}) {
    QString label = labelOf(tone);
    if (tone == defaultTone(category))
      label += QStringLiteral(" (default)");
    items.append({wireName(tone), label});
  }
  return items;
}

// Every tone box is as wide as the longest label of any ("Neutral (default)") needs, 150 at
// the least, so that none is cut and the boxes line up.
int toneBoxWidth() {
  // Must be the font the dropdown draws its label in, or the measured width does not fit.
  const QFontMetricsF metrics(uiFont(14.5));
  qreal widest = 0;
  // All categories are measured because "(default)" can lengthen a different label in each.
  for (AppCategory category : allAppCategories()) {
    for (const auto& [value, label] : toneItems(category))
      widest = std::max(widest, metrics.horizontalAdvance(label));
  }
  // The box's sides, its arrow and the gap before it.
  return std::max(150, qCeil(widest) + 14 + 8 + 18 + 14 + 2);
}

}  // namespace

// ---------------------------------------------------------------------------------------

ResetQuestion::ResetQuestion(QWidget* parent) : QWidget(parent) {
  // The dialog's content: it only reports that an answer was given, through answered(), and leaves
  // closing to whoever shows it. The listener then asks answeredYes() which button it was.
  setObjectName(QStringLiteral("resetQuestion"));
  setFixedWidth(440);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 26, 28, 24);
  column->setSpacing(10);
  column->addWidget(new PaletteLabel(QStringLiteral("Reset what Tavisor learned?"),
                                     &TavisorPalette::foreground, uiFont(19, 600), this));
  auto* text = new PaletteLabel(QStringLiteral("Tavisor forgets your habits in every app and "
                                               "starts learning again. Your tones and your "
                                               "Dictionary stay."),
                                &TavisorPalette::muted, uiFont(14), this);
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(12);
  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  // Cancel emits the same signal but leaves yes_ alone.
  auto* cancel = new PillButton(
      QStringLiteral("Cancel"), [this] { emit answered(); }, std::nullopt, false, this);
  cancel->setObjectName(QStringLiteral("cancel"));
  auto* reset = new PillButton(
      QStringLiteral("Reset"),
      [this] {
        // Set before the signal, because the listener reads the answer while the signal is being
        // emitted.
        yes_ = true;
        emit answered();
      },
      std::nullopt, true, this);
  reset->setObjectName(QStringLiteral("reset"));
  buttons->addWidget(cancel);
  buttons->addWidget(reset);
  column->addLayout(buttons);
  setAccessibleName(QStringLiteral("Reset what Tavisor learned?"));
}

void ResetQuestion::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).card);
  painter.drawRoundedRect(QRectF(rect()), 18, 18);
}

// ---------------------------------------------------------------------------------------

PersonalizationSection::PersonalizationSection(ProviderScope& scope, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("PersonalizationSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(settingsHeading(QStringLiteral("Personalization"), this));

  // The overall score beside the chart.
  auto* summary = new QWidget;
  auto* summaryRow = new QHBoxLayout(summary);
  summaryRow->setContentsMargins(0, 0, 0, 0);
  summaryRow->setSpacing(20);
  // Starts without a report; refresh() at the end of the constructor supplies the real one.
  chart_ = new PersonalizationChart(std::nullopt, summary);
  chart_->setFixedSize(150, 150);
  summaryRow->addWidget(chart_, 0, Qt::AlignVCenter);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(8);
  texts->addStretch(1);
  auto* overallLine = new QHBoxLayout;
  overallLine->setSpacing(0);
  overallLine->addWidget(new PaletteLabel(QStringLiteral("Overall personalization: "),
                                          &TavisorPalette::foreground, uiFont(16), summary));
  overall_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(16, 700), summary);
  overall_->setObjectName(QStringLiteral("overall"));
  overallLine->addWidget(overall_);
  overallLine->addStretch(1);
  texts->addLayout(overallLine);
  auto* about = new PaletteLabel(
      QStringLiteral("Tavisor writes to fit the app you dictate into, in the tone you choose for "
                     "it, and learns your habits there as you go. It keeps counts, never your "
                     "words."),
      &TavisorPalette::muted, uiFont(13.5), summary);
  about->setWordWrap(true);
  texts->addWidget(about);
  hint_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13.5), summary);
  hint_->setObjectName(QStringLiteral("hint"));
  hint_->setWordWrap(true);
  texts->addWidget(hint_);
  texts->addStretch(1);
  summaryRow->addLayout(texts, 1);
  layout->addWidget(new Panel(summary, std::nullopt, QMargins(20, 20, 20, 20), 16, this));

  layout->addWidget(new SectionHeading(Icon::insights, QStringLiteral("By app"), this));
  for (AppCategory category : allAppCategories()) {
    auto* trailing = new QWidget;
    auto* row = new QHBoxLayout(trailing);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    // Stays null for the category "other", which shows no score; refresh() checks for that.
    PaletteLabel* score = nullptr;
    if (category != AppCategory::other) {
      score = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(14.5, 600), trailing);
      // A fixed width, aligned right, keeps the scores and the tone boxes beside them in line from
      // row to row.
      score->setFixedWidth(56);
      score->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
      score->setObjectName(QStringLiteral("score"));
      row->addWidget(score);
    }
    // No tone is selected yet: refresh() sets it from the stored data. The handler uses consumer_,
    // which exists only from the end of the constructor, so it must not run before then.
    auto* tone = new TavisorDropdown(
        std::nullopt, toneItems(category),
        [this, category](const QString& name) {
          // A name that is not a known tone is ignored.
          if (const std::optional<Tone> chosen = toneFromWire(name))
            runChange(this, consumer_->notifier(personalizationProvider).setTone(category, *chosen),
                      kToneFailed);
        },
        toneBoxWidth(), trailing);
    tone->setObjectName(QStringLiteral("tone"));
    row->addWidget(tone);
    auto* settingRow = new SettingRow(labelOf(category), QString(), trailing, this);
    settingRow->setObjectName(QStringLiteral("category:") + wireName(category));
    layout->addWidget(settingRow);
    layout->addWidget(new Divider(this));
    // Kept so that refresh() can update each row without searching for its widgets. The widgets
    // belong to their Qt parents, not to this list.
    rows_.append({category, settingRow, score, tone});
  }

  suggestions_ = new ToggleSwitch(
      [this](bool on) {
        runChange(this, consumer_->notifier(wordSuggestionsEnabledProvider).set(on),
                  kSuggestionsFailed);
      },
      this);
  suggestions_->setObjectName(QStringLiteral("suggestions"));
  suggestions_->setAccessibleName(QStringLiteral("Suggest words for my Dictionary"));
  layout->addSpacing(12);
  // The Mac wording stands in until refresh() writes the line for the actual desktop.
  suggestionsRow_ = new SettingRow(QStringLiteral("Suggest words for my Dictionary"),
                                   suggestionsLine(DesktopFacts::mac()), suggestions_, this);
  suggestionsRow_->setObjectName(QStringLiteral("suggestionsRow"));
  layout->addWidget(suggestionsRow_);
  // A press handler cannot wait for the dialog, so the coroutine is started and left to run by
  // itself.
  reset_ = new PillButton(
      QStringLiteral("Reset"),
      [this] { unawaited(confirmReset(), QStringLiteral("personalization")); }, std::nullopt, false,
      this);
  reset_->setObjectName(QStringLiteral("resetLearned"));
  layout->addWidget(new SettingRow(QStringLiteral("Reset what Tavisor learned"),
                                   QStringLiteral("Forgets your habits in every app. The tones "
                                                  "you chose stay."),
                                   reset_, this));
  layout->addStretch(1);

  // Comes last because refresh() writes to the widgets made above and reads through consumer_. The
  // direct call after it fills the section for the first time.
  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  refresh();
}

void PersonalizationSection::refresh() {
  const std::optional<PersonalizationReport> report =
      consumer_->watch(dashboardDataProvider).report;
  // Without a value to show, the rows are filled from empty data instead of being left blank.
  const PersonalizationData data = consumer_->watch(personalizationProvider).valueOr({});
  const bool signedIn = signedInUser(consumer_->watch(currentUserProvider)).has_value();

  chart_->setReport(report);
  // A missing report reads as a dash here, where the home page's card shows "0%".
  overall_->setText(report ? formatPercent(report->overall) : QStringLiteral("—"));
  hint_->setVisible(!report);
  // The text follows the sign-in state even while the hint is hidden, so it is right whenever it
  // appears.
  hint_->setText(signedIn ? QStringLiteral("Your score shows here once you dictate into an app.")
                          : QStringLiteral("Sign in to personalize Tavisor."));
  for (const CategoryRow& row : rows_) {
    setRowSubtitle(row.row, subtitleOf(row.category, data));
    if (row.score)
      row.score->setText(formatPercent(categoryScore(row.category, data)));
    // The tone is shown to a signed-out user too, but can be changed only when signed in.
    row.tone->setCurrent(wireName(data.toneFor(row.category)));
    setUsable(row.tone, signedIn);
  }
  suggestions_->setOn(consumer_->watch(wordSuggestionsEnabledProvider));
  setRowSubtitle(suggestionsRow_,
                 suggestionsLine(desktopOrMac(consumer_->watch(desktopFactsProvider))));
  // Needs a signed-in user and at least one profile; with none there is nothing to forget.
  reset_->setEnabled(signedIn && !data.profiles.isEmpty());
}

QCoro::Task<void> PersonalizationSection::confirmReset() {
  // The section can be destroyed while the dialog is open, and the coroutine would then resume
  // with a dangling this. The pointer becomes null in that case.
  QPointer<PersonalizationSection> self(this);
  DialogHost* host = DialogHost::of(this);
  auto* question = new ResetQuestion;
  // Shared between the handler and the coroutine, so the answer can be read after the dialog has
  // closed without touching the question. It starts false, so closing without a choice resets
  // nothing.
  auto yes = std::make_shared<bool>(false);
  // With the host as context, the connection ends if the host is destroyed, so the handler never
  // runs on a dead host.
  QObject::connect(question, &ResetQuestion::answered, host, [host, question, yes] {
    *yes = question->answeredYes();
    // Closed only after the answer has been copied out, so nothing needs the question from here
    // on.
    host->close(question);
  });
  // A click beside the question or Escape answers no.
  co_await host->exec(question, true);
  // Both checks come before any use of a member: a yes counts only while the section still exists.
  if (!*yes || !self)
    co_return;
  runChange(this, consumer_->notifier(personalizationProvider).resetLearned(), kResetFailed);
}

}  // namespace tavisor
