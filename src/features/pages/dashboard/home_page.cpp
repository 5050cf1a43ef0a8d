/*
 * Builds the home page: the shortcuts card, the insights tiles with the heatmap, and the version
 * footer. The shortcuts card, the footer and the page each hold a Consumer whose callback is their
 * refresh(), which watches the providers and pushes the values into widgets made in the
 * constructor; the insights section watches nothing and is fed by the page through showData().
 * Tiles are found by their label text. The page also moves its one shortcuts card between the
 * scrolled list and the right column as its width crosses a threshold.
 */
#include "features/pages/dashboard/home_page.h"

#include "features/pages/dashboard/activity_heatmap.h"
#include "features/pages/personalization/personalization_card.h"
#include "features/state/dashboard/dashboard_page.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "platform/updates/update_service.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QResizeEvent>
#include <QVBoxLayout>

namespace tavisor {

namespace {

void paintCard(QWidget* widget, PaletteColor fill, double radius) {
  QPainter painter(widget);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  // The fill is a pointer to a palette member, resolved at each paint, so the card follows the
  // palette in force for the widget.
  painter.setBrush(tavisorPalette(widget).*fill);
  painter.drawRoundedRect(QRectF(widget->rect()), radius, radius);
}

Metric::Pairs durationPairs(std::chrono::milliseconds duration) {
  Metric::Pairs pairs;
  for (const DurationPart& part : durationParts(duration))
    pairs.append({QString::number(part.number), part.unit});
  return pairs;
}

Metric::Pairs days(qint64 count) {
  // The figure is printed from the full 64-bit count; the cast to int serves only to pick the
  // plural form of the unit. The context is spelled out because a free function has no tr() of its
  // own.
  return {{QString::number(count),
           QCoreApplication::translate("tavisor::HomePage", "days", "after a count",
                                       static_cast<int>(count))}};
}

// Each text is both the caption of a tile and the key showData() passes to tile(), so the texts
// must differ from each other and each needs a tile made in the InsightsSection constructor.
const QString kWords = QStringLiteral("Words dictated");
const QString kTimeSaved = QStringLiteral("Time saved");
const QString kSpeed = QStringLiteral("Average speaking speed");
const QString kTotal = QStringLiteral("Total dictation time");
const QString kActiveDays = QStringLiteral("Active days");
const QString kCurrent = QStringLiteral("Current streak");
const QString kLongest = QStringLiteral("Longest streak");

}  // namespace

// ---------------------------------------------------------------------------------------

ShortcutsCard::ShortcutsCard(ProviderScope& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ShortcutsCard"));
  setAttribute(Qt::WA_StyledBackground, false);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 18, 20, 20);
  column->setSpacing(16);
  for (int i = 0; i < 3; ++i) {
    auto* block = new QVBoxLayout;
    block->setSpacing(8);
    Block b;
    b.label = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13.5, 500), this);
    b.caps = new QWidget(this);
    b.flow = new FlowLayout(b.caps, 6);
    b.note = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(12.5), this);
    b.note->setWordWrap(true);
    block->addWidget(b.label);
    block->addWidget(b.caps);
    block->addWidget(b.note);
    column->addLayout(block);
    blocks_.append(b);
  }
  // Made after the blocks, since refresh() needs both consumer_ and blocks_; the direct call below
  // gives the first fill.
  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  refresh();
}

void ShortcutsCard::refresh() {
  const DictationShortcuts shortcuts = consumer_->watch(shortcutsProvider);
  const TargetPlatform platform = consumer_->watch(hostPlatformProvider);
  const DesktopFacts desktop = desktopOrMac(consumer_->watch(desktopFactsProvider));
  lines_ = shortcutLines(shortcuts, platform, fnCaption(desktop), desktop.isMac);
  for (qsizetype i = 0; i < blocks_.size() && i < lines_.size(); ++i) {
    const ShortcutLine& line = lines_[i];
    Block& block = blocks_[i];
    block.label->setText(line.label);
    // The caps are kept and relabelled; only a change in their number adds or drops some.
    QList<KeyCap*> caps;
    // The list is a snapshot, so caps.size() stays fixed below: with two caps and three keys, k =
    // 0 and 1 relabel and k = 2 adds a cap.
    for (int c = 0; c < block.flow->count(); ++c)
      caps.append(qobject_cast<KeyCap*>(block.flow->itemAt(c)->widget()));
    for (qsizetype k = 0; k < line.keys.size(); ++k) {
      if (k < caps.size()) {
        caps[k]->setKey(line.keys[k]);
      } else {
        auto* cap = new KeyCap(line.keys[k], block.caps);
        block.flow->addWidget(cap);
      }
    }
    // With three caps and one key this drops caps 2 and 1. Taking a widget out of a layout does
    // not destroy it, so it is deleted as well.
    for (qsizetype k = caps.size() - 1; k >= line.keys.size(); --k) {
      block.flow->removeWidget(caps[k]);
      delete caps[k];
    }
    block.note->setVisible(line.note.has_value());
    block.note->setText(line.note.value_or(QString()));
  }
}

void ShortcutsCard::paintEvent(QPaintEvent*) {
  paintCard(this, &TavisorPalette::surface, 16);
}

// ---------------------------------------------------------------------------------------

StatTile::StatTile(const QString& label, const QString& tooltip, bool bare, QWidget* parent)
    : QWidget(parent), bare_(bare) {
  setObjectName(QStringLiteral("tile"));
  auto* column = new QVBoxLayout(this);
  // A bare tile has neither padding nor a background, as it stands inside the activity card.
  column->setContentsMargins(bare ? QMargins() : QMargins(18, 16, 18, 16));
  column->setSpacing(4);
  metric_ = new Metric({}, this);
  label_ = new PaletteLabel(label, &TavisorPalette::muted, uiFont(13.5), this);
  label_->setWordWrap(true);
  column->addWidget(metric_);
  column->addWidget(label_);
  column->addStretch(1);
  if (!tooltip.isEmpty())
    setToolTip(tooltip);
  setAccessibleName(label);
}

QString StatTile::label() const {
  return label_->text();
}

void StatTile::paintEvent(QPaintEvent*) {
  if (!bare_)
    paintCard(this, &TavisorPalette::card, 14);
}

// ---------------------------------------------------------------------------------------

InsightsSection::InsightsSection(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("InsightsSection"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(22, 0, 22, 22);
  column->setSpacing(14);
  column->addWidget(new SectionHeading(Icon::insights, QStringLiteral("Insights"), this));

  // Equal stretch makes the two tiles share the row evenly; adding them to tiles_ is what lets
  // tile() find them.
  const auto pair = [this, column](StatTile* a, StatTile* b) {
    auto* row = new QHBoxLayout;
    row->setSpacing(14);
    row->addWidget(a, 1);
    row->addWidget(b, 1);
    column->addLayout(row);
    tiles_ << a << b;
  };
  pair(new StatTile(kWords, QString(), false, this),
       new StatTile(kTimeSaved, QStringLiteral("Based on typing at 40 words per minute."), false,
                    this));
  pair(new StatTile(kSpeed, QString(), false, this), new StatTile(kTotal, QString(), false, this));

  auto* activity = new QWidget;
  auto* inner = new QVBoxLayout(activity);
  inner->setContentsMargins(0, 0, 0, 0);
  inner->setSpacing(16);
  auto* streaks = new QHBoxLayout;
  streaks->setSpacing(14);
  for (const QString& label : {kActiveDays, kCurrent, kLongest}) {
    auto* tile = new StatTile(label, QString(), true, activity);
    streaks->addWidget(tile, 1);
    tiles_ << tile;
  }
  inner->addLayout(streaks);
  heatmap_ = new ActivityHeatmap(activity);
  inner->addWidget(heatmap_);
  inner->addWidget(new HeatmapLegend(activity), 0, Qt::AlignLeft);
  auto* card = new Panel(activity, std::nullopt, QMargins(20, 20, 20, 18), 14, this);
  card->setObjectName(QStringLiteral("activityCard"));
  column->addWidget(card);
}

StatTile* InsightsSection::tile(const QString& label) const {
  for (StatTile* tile : tiles_) {
    if (tile->label() == label)
      return tile;
  }
  return nullptr;
}

void InsightsSection::showData(const DashboardData& data, const QDateTime& now) {
  const Insights& insights = data.insights;
  // The streaks and the heatmap get the same moment, so both agree on which day is today even
  // around midnight.
  const Streaks streaks = insights.streaks(now);
  tile(kWords)->figure()->setPairs({{formatCount(insights.words), QStringLiteral("words")}});
  tile(kTimeSaved)->figure()->setPairs(durationPairs(insights.timeSaved()));
  tile(kSpeed)->figure()->setPairs(
      {{QString::number(insights.averageWpm().value_or(0)), QStringLiteral("WPM")}});
  tile(kTotal)->figure()->setPairs(durationPairs(insights.dictationTime));
  tile(kActiveDays)->figure()->setPairs(days(streaks.activeDayCount));
  tile(kCurrent)->figure()->setPairs(days(streaks.current));
  tile(kLongest)->figure()->setPairs(days(streaks.longest));
  // An unknown creation time is passed on as it is: the heatmap then starts at the earliest active
  // day.
  heatmap_->setInputs(insights, now, data.createdAt);
}

void InsightsSection::paintEvent(QPaintEvent*) {
  paintCard(this, &TavisorPalette::surface, 18);
}

// ---------------------------------------------------------------------------------------

VersionFooter::VersionFooter(ProviderScope& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("VersionFooter"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(2);
  version_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13), this);
  version_->setObjectName(QStringLiteral("version"));
  version_->setAlignment(Qt::AlignRight);
  column->addWidget(version_, 0, Qt::AlignRight);
  // The lambda uses consumer_ only at a click, after the assignment further down, and looks the
  // service up then instead of keeping one from construction. Without a service the click does
  // nothing.
  check_ = new LinkButton(
      QStringLiteral("Check for updates"), &TavisorPalette::muted, uiFont(13), [this] {
        std::shared_ptr<UpdateService> service = consumer_->read(updateServiceProvider);
        if (service)
          unawaited(service->checkNow(), QStringLiteral("updates"));
      });
  check_->setObjectName(QStringLiteral("checkForUpdates"));
  column->addWidget(check_, 0, Qt::AlignRight);
  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  refresh();
}

void VersionFooter::refresh() {
  const AsyncValue<QString> version = consumer_->watch(appVersionProvider);
  // While there is no version value the line is hidden and its text empty.
  version_->setVisible(version.hasValue());
  version_->setText(version.hasValue() ? QStringLiteral("Version ") + version.value() : QString());
  const std::shared_ptr<UpdateService> service = consumer_->watch(updateServiceProvider);
  // The button needs a service that can check; the null test comes first because canCheck() is
  // called through the pointer.
  check_->setVisible(service && service->canCheck());
}

// ---------------------------------------------------------------------------------------

HomePage::HomePage(ProviderScope& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HomePage"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);

  auto* content = new QWidget;
  list_ = new QVBoxLayout(content);
  list_->setContentsMargins(36, 44, 36, 32);
  list_->setSpacing(24);
  list_->addWidget(new PageTitle(QStringLiteral("Just say it"), nullptr, content));
  shortcuts_ = new ShortcutsCard(scope, content);
  // This is index 1, between the title and the insights. applyWidth() puts the card back at that
  // index, so keep the two in step when adding items above it.
  list_->addWidget(shortcuts_);
  insights_ = new InsightsSection(content);
  list_->addWidget(insights_);
  // The personalization card closes the insights.
  insights_->layout()->addWidget(new PersonalizationCard(std::nullopt, nullptr, insights_));
  list_->addStretch(1);
  scroll_ = new ScrollPage(content, this);
  row->addWidget(scroll_, 1);

  column_ = new QWidget(this);
  column_->setObjectName(QStringLiteral("rightColumn"));
  column_->setFixedWidth(kColumnWidth);
  columnLayout_ = new QVBoxLayout(column_);
  columnLayout_->setContentsMargins(0, 44, 28, 24);
  columnLayout_->setSpacing(0);
  columnLayout_->addStretch(1);
  footer_ = new VersionFooter(scope, column_);
  columnLayout_->addWidget(footer_, 0, Qt::AlignRight | Qt::AlignBottom);
  row->addWidget(column_);

  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  // refresh() uses insights_ and its card, list_ and columnLayout_, so it runs once they are
  // built; it also replaces the top margins of 44 set above. applyWidth() then makes the first
  // placement.
  refresh();
  applyWidth(width());
}

void HomePage::refresh() {
  const DashboardData data = consumer_->watch(dashboardDataProvider);
  const Clock clock = consumer_->watch(clockProvider);
  insights_->showData(data, clock());
  // Finds the card the constructor added; the pointer is used directly, so the card must remain a
  // descendant of insights_.
  auto* card = insights_->findChild<PersonalizationCard*>();
  card->setReport(data.report);
  const ReportOpener open = consumer_->watch(reportOpenerProvider);
  // The opener is copied into the lambda, so the handler can run after this call has ended; an
  // empty opener hands over an empty function.
  card->setOnViewReport(open ? std::function<void()>([this, open] { open(this); }) : nullptr);
  // The room left for a Mac's window buttons; elsewhere the desktop's title bar is above.
  const int top = dashboardTopInset(desktopOrMac(consumer_->watch(desktopFactsProvider)));
  for (QVBoxLayout* layout : {list_, columnLayout_}) {
    QMargins margins = layout->contentsMargins();
    margins.setTop(top);
    layout->setContentsMargins(margins);
  }
}

void HomePage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  applyWidth(event->size().width());
}

void HomePage::applyWidth(int width) {
  wide_ = width >= kWideFrom;
  // placed_ starts empty, and an empty optional equals neither true nor false, so the first call
  // always places the card. Afterwards only crossing the threshold does work: 950 to 1000 returns
  // here, 899 to 900 goes on.
  if (placed_ == wide_)
    return;
  placed_ = wide_;
  // The card moves between the list and the column; it is the same widget either way.
  if (wide_) {
    list_->removeWidget(shortcuts_);
    columnLayout_->insertWidget(0, shortcuts_);
  } else {
    columnLayout_->removeWidget(shortcuts_);
    list_->insertWidget(1, shortcuts_);
  }
  // Inserting into the other layout changes the card's parent, and Qt hides a widget when its
  // parent changes, so it must be shown again.
  shortcuts_->show();
  // On a narrow page the whole column goes, and the version footer with it.
  column_->setVisible(wide_);
}

}  // namespace tavisor
