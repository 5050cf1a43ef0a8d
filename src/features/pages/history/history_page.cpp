/*
 * Shows the kept dictations as a lazily built list, with a choice of how long to keep them and a
 * button to delete them all. State reaches the screen through refresh alone: it reads the
 * providers, fills entries_ and dated_ as a pair matched by index, and then resets the list, whose
 * delegate reads both. chooseRetention and deleteAll go the other way: they ask first, then change
 * the state through a notifier. A tile's height is worked out from its text and width, so the
 * measuring functions and the tile's hand-made layout have to use the same fonts, paddings and
 * gaps.
 */
#include "features/pages/history/history_page.h"

#include "features/pages/history/wrapped_text.h"
#include "features/state/device/app_providers.h"
#include "features/state/history/history_notifier.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/confirm_dialog.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QPainter>
#include <QPointer>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("history");

// The tile's inner layout: padding, the time column, the copy button and the gaps.
constexpr int kPadLeft = 16;
constexpr int kPadRight = 10;
constexpr int kPadY = 14;
constexpr int kGap = 12;
constexpr int kCopy = 32;

// The text gets what the fixed parts leave: with a time column of 72, a tile 600 wide leaves 600 -
// 16 - 72 - 12 - 12 - 32 - 10 = 446. The floor of 40 keeps the width positive on a very narrow
// tile, where the copy button then runs past the right edge. Measuring and placing both go through
// here, so a change reaches both.
int textWidthFor(int tileWidth) {
  return std::max(
      40, tileWidth - kPadLeft - HistoryTile::timeColumn() - kGap - kGap - kCopy - kPadRight);
}

// The tile draws with this font and both height functions measure with it; a different font in one
// place would cut the text or leave a gap.
QFont textFont() {
  return uiFont(14.5);
}

// A height depends on the width, on whether a date is shown and on the text, so the key holds all
// three: "Hi" with a date at 600 gives "600dHi". The letter also ends the number, so a text that
// starts with a digit cannot be taken for part of the width. heightOf builds its key in the same
// form; if the two differ, the estimate no longer finds measured heights.
QString keyOf(const QString& text, bool dated, int width) {
  return QString::number(width) + (dated ? QLatin1Char('d') : QLatin1Char('t')) + text;
}

}  // namespace

// ---------------------------------------------------------------------------------------

EmptyState::EmptyState(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("EmptyState"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 40, 0, 40);
  column->setSpacing(8);
  title_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(22, 600), this);
  title_->setObjectName(QStringLiteral("emptyTitle"));
  title_->setAlignment(Qt::AlignCenter);
  title_->setWordWrap(true);
  text_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(14.5), this);
  text_->setObjectName(QStringLiteral("emptyText"));
  text_->setAlignment(Qt::AlignCenter);
  text_->setWordWrap(true);
  auto* inner = new QWidget(this);
  inner->setMaximumWidth(380);
  inner->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* innerColumn = new QVBoxLayout(inner);
  innerColumn->setContentsMargins(0, 0, 0, 0);
  innerColumn->setSpacing(8);
  title_->setParent(inner);
  text_->setParent(inner);
  innerColumn->addWidget(title_);
  innerColumn->addWidget(text_);
  // Centred by stretches, not by alignment: an aligned item would not wrap its text to the
  // width it gets.
  auto* row = new QHBoxLayout;
  row->addStretch(1);
  // A stretch of 100 against 1 on each side gives the texts nearly all the width up to their
  // maximum of 380; past that, the two side stretches share the rest evenly.
  row->addWidget(inner, 100);
  row->addStretch(1);
  column->addLayout(row);
}

void EmptyState::setTexts(const QString& title, const QString& text) {
  title_->setText(title);
  text_->setText(text);
}

QString EmptyState::title() const {
  return title_->text();
}

QString EmptyState::text() const {
  return text_->text();
}

// ---------------------------------------------------------------------------------------

HistoryTile::HistoryTile(QWidget* parent) : QWidget(parent) {
  // The children get no layout; resizeEvent places them.
  setObjectName(QStringLiteral("HistoryTile"));
  time_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(13.5, 600), this);
  time_->setObjectName(QStringLiteral("time"));
  date_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(12.5), this);
  date_->setObjectName(QStringLiteral("date"));
  text_ = new WrappedText(textFont(), this);
  text_->setObjectName(QStringLiteral("text"));
  // Reads entry_ when pressed, not when built, so a tile that was given another entry copies the
  // one it shows now.
  copy_ = new GlyphButton(Glyph::copy, QStringLiteral("Copy"),
                          [this] { QGuiApplication::clipboard()->setText(entry_.text()); });
  copy_->setParent(this);
  copy_->setObjectName(QStringLiteral("copy"));
}

int HistoryTile::timeColumn() {
  // Measured once per locale: every hour of the day and a late day of every month, in the
  // short forms the tiles show.
  static QString measuredFor;
  static int width = 0;
  const QLocale locale;
  // The statics are shared by all tiles. When the default locale changes, its name no longer
  // matches and the column is measured again.
  if (measuredFor == locale.name() && width > 0)
    return width;
  const QFontMetrics time(uiFont(13.5, 600));
  const QFontMetrics date(uiFont(12.5));
  int widest = 0;
  for (int hour = 0; hour < 24; ++hour)
    widest = std::max(
        widest, time.horizontalAdvance(locale.toString(QTime(hour, 58, 58), QLocale::ShortFormat)));
  for (int month = 1; month <= 12; ++month)
    widest = std::max(widest, date.horizontalAdvance(
                                  locale.toString(QDate(2028, month, 28), QLocale::ShortFormat)));
  measuredFor = locale.name();
  // The column is at least 72 wide: a widest text of 65 gives 72, one of 80 gives 82.
  width = std::max(72, widest + 2);  // a little air for rounding of the advances
  return width;
}

// A cheap guess without wrapping the text: characters times the average width, rounded up to whole
// lines, plus one line for each line break. At 7 per character, 200 characters on lines of 446
// come to 1400, which makes 4 lines. An empty text counts as one line.
int HistoryTile::estimateFor(const QString& text, bool dated, int width) {
  static const QFontMetrics metrics(textFont());
  static const int perChar = metrics.averageCharWidth();
  const int lineWidth = std::max(1, textWidthFor(width));
  const int lines = std::max<qsizetype>(1, (text.size() * perChar + lineWidth - 1) / lineWidth) +
                    text.count(QLatin1Char('\n'));
  const QFontMetrics time(uiFont(13.5, 600));
  const QFontMetrics date(uiFont(12.5));
  const int column = time.height() + (dated ? 2 + date.height() : 0);
  return std::max({lines * metrics.lineSpacing(), column, kCopy}) + 2 * kPadY;
}

// The exact height, for which the text is measured at the very width resizeEvent gives it. The
// tallest of the text, the time column and the copy button decides, so a tile is never lower than
// 32 + 28 = 60.
int HistoryTile::heightFor(const QString& text, bool dated, int width) {
  const int textHeight = WrappedText::heightFor(text, textFont(), textWidthFor(width));
  const QFontMetrics time(uiFont(13.5, 600));
  const QFontMetrics date(uiFont(12.5));
  // The 2 is the gap resizeEvent leaves between the time and the date; change both together.
  const int column = time.height() + (dated ? 2 + date.height() : 0);
  return std::max({textHeight, column, kCopy}) + 2 * kPadY;
}

void HistoryTile::setEntry(const HistoryEntry& entry, bool dated) {
  entry_ = entry;
  const QDateTime local = entry.at().toLocalTime();
  const QLocale locale;
  time_->setText(locale.toString(local.time(), QLocale::ShortFormat));
  // The date is cleared as well as hidden, so that dateText is empty for an undated entry and no
  // earlier date stays behind.
  date_->setText(dated ? locale.toString(local.date(), QLocale::ShortFormat) : QString());
  date_->setVisible(dated);
  text_->setText(entry.text());
  setAccessibleName(time_->text());
  // New content at an unchanged size brings no resize event, so the children are placed here. The
  // handler ignores its argument, which makes null fine.
  resizeEvent(nullptr);
}

QString HistoryTile::timeText() const {
  return time_->text();
}

QString HistoryTile::dateText() const {
  return date_->text();
}

void HistoryTile::resizeEvent(QResizeEvent*) {
  // Placed by hand, so that the text gets exactly the width its height was measured for.
  const int textWidth = textWidthFor(width());
  const int timeHeight = time_->sizeHint().height();
  const int column = timeColumn();
  time_->setGeometry(kPadLeft, kPadY, column, timeHeight);
  date_->setGeometry(kPadLeft, kPadY + timeHeight + 2, column, date_->sizeHint().height());
  const int textLeft = kPadLeft + column + kGap;
  // The maximum keeps the height from going negative while the tile is lower than its two
  // paddings.
  text_->setGeometry(textLeft, kPadY, textWidth, std::max(0, height() - 2 * kPadY));
  // Raised by 4 above the text's top, the button spans 10 to 42, which fits even the lowest tile
  // of 60.
  copy_->setGeometry(textLeft + textWidth + kGap, kPadY - 4, kCopy, kCopy);
}

void HistoryTile::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).card);
  painter.drawRoundedRect(QRectF(rect()), 14, 14);
}

// ---------------------------------------------------------------------------------------

HistoryPage::HistoryPage(ProviderScope& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("HistoryPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(36, 44, 36, 32);
  column->setSpacing(24);
  column->addWidget(new PageTitle(QStringLiteral("History"), nullptr, content));

  // The keep-history setting and the privacy note.
  auto* settings = new QWidget;
  auto* rows = new QVBoxLayout(settings);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(0);
  TavisorDropdown::Items items;
  for (HistoryRetention r : kHistoryRetentions)
    items.append({nameOf(r), labelOf(r)});
  retention_ = new TavisorDropdown(
      std::nullopt, items,
      [this](const QString& name) {
        // The dropdown reports a name, not a value; one that stands for no retention is ignored.
        // The callback cannot wait, so the coroutine runs on unawaited.
        if (const auto chosen = historyRetentionFromName(name))
          unawaited(chooseRetention(*chosen), kTag);
      },
      150);
  retention_->setObjectName(QStringLiteral("keepHistory"));
  retention_->setAccessibleName(QStringLiteral("Keep history"));
  rows->addWidget(new SettingRow(QStringLiteral("Keep history"),
                                 QStringLiteral("How long to save dictations on this device."),
                                 retention_));
  auto* divider = new PaletteBackground(&TavisorPalette::line);
  divider->setFixedHeight(1);
  rows->addWidget(divider);
  rows->addWidget(
      new SettingRow(QStringLiteral("Your history stays private"),
                     QStringLiteral("Saved only on this device. Never uploaded or shared.")));
  auto* settingsPanel = new Panel(settings, &TavisorPalette::surface, QMargins(20, 4, 20, 4), 16);
  settingsPanel->setObjectName(QStringLiteral("settingsPanel"));
  column->addWidget(settingsPanel);

  notice_ = new PaletteLabel(QString(), &TavisorPalette::foreground, uiFont(13.5), content);
  notice_->setObjectName(QStringLiteral("historyNotice"));
  notice_->setWordWrap(true);
  notice_->hide();
  column->addWidget(notice_);

  empty_ = new EmptyState(content);
  column->addWidget(empty_);

  // The entries, under "Delete all".
  list_ = new QWidget;
  auto* listColumn = new QVBoxLayout(list_);
  listColumn->setContentsMargins(0, 0, 0, 0);
  listColumn->setSpacing(14);
  deleteAll_ = new GlyphPillButton(
      QStringLiteral("Delete all"), [this] { unawaited(deleteAll(), kTag); }, Glyph::trash, false);
  deleteAll_->setObjectName(QStringLiteral("deleteAll"));
  listColumn->addWidget(deleteAll_, 0, Qt::AlignRight);
  LazyTiles::Delegate delegate;
  delegate.make = [](QWidget* parent) { return new HistoryTile(parent); };
  // Index and lists belong together: entries_ and dated_ must both hold at least as many items as
  // the count last given to reset. The cast holds because make creates nothing but HistoryTile.
  delegate.bind = [this](QWidget* tile, int index) {
    const HistoryEntry& entry = entries_[index];
    static_cast<HistoryTile*>(tile)->setEntry(entry, dated_[index]);
  };
  delegate.height = [this](int index, int width) { return heightOf(index, width); };
  delegate.estimate = [this](int index, int width) {
    const HistoryEntry& entry = entries_[index];
    const bool dated = dated_[index];
    // A height already measured is preferred to the guess. Nothing is stored here, so a guess
    // never ends up among the measured heights.
    return heights_.value(keyOf(entry.text(), dated, width),
                          HistoryTile::estimateFor(entry.text(), dated, width));
  };
  tiles_ = new LazyTiles(std::move(delegate));
  tiles_->setObjectName(QStringLiteral("entries"));
  listColumn->addWidget(tiles_);
  auto* listPanel = new Panel(list_, &TavisorPalette::surface, QMargins(16, 16, 16, 16), 18);
  listPanel->setObjectName(QStringLiteral("historyList"));
  column->addWidget(listPanel);
  column->addStretch(1);

  scroll_ = new ScrollPage(content, this);
  outer->addWidget(scroll_);

  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  // The first run fills the page and makes the first watch calls. It needs consumer_ and the
  // widgets above, so it stays last.
  refresh();
}

HistoryTile* HistoryPage::tileAt(int index) const {
  return static_cast<HistoryTile*>(tiles_->tileFor(index));
}

int HistoryPage::heightOf(int index, int width) {
  const HistoryEntry& entry = entries_[index];
  const bool dated = dated_[index];
  // Entries keep their heights across changes of the list: a new dictation measures one.
  QString key =
      QString::number(width) + (dated ? QLatin1Char('d') : QLatin1Char('t')) + entry.text();
  // The text itself is part of the key, so two entries with the same text share one height, and an
  // entry that moves to another index keeps its own.
  if (auto found = heights_.constFind(key); found != heights_.constEnd())
    return *found;
  // Each new width adds a fresh set of keys, so resizing the window would grow the map without
  // end. Past the bound it is emptied whole; the cost is measuring again when a height is next
  // asked for.
  if (heights_.size() > 8 * kHistoryLimit)
    heights_.clear();
  const int height = HistoryTile::heightFor(entry.text(), dated, width);
  heights_.insert(std::move(key), height);
  return height;
}

// The four watch calls run ahead of any branch, so each pass reads all the providers whichever
// text is shown in the end.
void HistoryPage::refresh() {
  const HistoryRetention retention = consumer_->watch(historyRetentionProvider);
  const AsyncValue<QList<HistoryEntry>> history = consumer_->watch(historyProvider);
  const Clock clock = consumer_->watch(clockProvider);
  const QDate today = clock().toLocalTime().date();
  retention_->setCurrent(nameOf(retention));

  const HistoryNotice notice = consumer_->watch(historyNoticeProvider);
  // While history is off the list is empty even if the provider still has entries. Without a
  // value, as during loading, it is empty too.
  entries_ = retention == HistoryRetention::never ? QList<HistoryEntry>()
                                                  : history.valueOr(QList<HistoryEntry>());
  QStringList problems;
  if (notice.saveFailure)
    problems << QStringLiteral(
                    "Your latest dictations could not be saved (%1). They stay here "
                    "until Tavisor quits and are saved with the next dictation.")
                    .arg(*notice.saveFailure);
  if (notice.clearFailure)
    problems << QStringLiteral(
                    "The history could not be deleted (%1). What is listed is still "
                    "on this device.")
                    .arg(*notice.clearFailure);
  // Kept apart from problems because its place is decided below: in the empty state if there are
  // no entries, otherwise in the notice.
  QStringList setAside;
  // Only one of the two is told: a history that could not be read at all goes before a count of
  // skipped entries. The name of the kept file is added only when there is one.
  if (notice.load.unreadable) {
    setAside << (notice.load.keptAs.isEmpty()
                     ? QStringLiteral("Your earlier history could not be read and is left as it "
                                      "was.")
                     : QStringLiteral("Your earlier history could not be read. It is kept as "
                                      "%1 beside the new one.")
                           .arg(notice.load.keptAs));
  } else if (notice.load.skipped > 0) {
    QString text = tr("%n saved dictations could not be read and are left out.", nullptr,
                      static_cast<int>(notice.load.skipped));
    if (!notice.load.keptAs.isEmpty())
      text += QStringLiteral(" The file as it was is kept as %1.").arg(notice.load.keptAs);
    setAside << text;
  }
  if (!notice.setAsideAs.isEmpty())
    setAside << QStringLiteral(
                    "An earlier history that may be another account's was set aside "
                    "unshown, as %1.")
                    .arg(notice.setAsideAs);
  // The order of the cases matters: the unreadable setting also has the retention never, so it
  // must be tested before the plain "off" text, which would otherwise hide it.
  if (retention == HistoryRetention::never && notice.settingUnreadable) {
    empty_->setTexts(QStringLiteral("History is off"),
                     QStringLiteral("Your settings could not be read, so history is off until "
                                    "you choose again above. What was kept is still on this "
                                    "device."));
  } else if (retention == HistoryRetention::never) {
    empty_->setTexts(QStringLiteral("History is off"),
                     QStringLiteral("Choose how long to keep history above. Nothing is saved "
                                    "until you do."));
  } else if (!setAside.isEmpty() && entries_.isEmpty()) {
    empty_->setTexts(QStringLiteral("Earlier history set aside"),
                     setAside.join(QLatin1Char(' ')) +
                         QStringLiteral(" Your next dictation will show up here."));
    // The empty state now says this, so it is cleared to keep the notice from saying it a second
    // time.
    setAside.clear();
  } else {
    empty_->setTexts(QStringLiteral("Nothing here yet"),
                     QStringLiteral("Your next dictation will show up here."));
  }
  // With history off the set-aside notes appear nowhere, while failures to save or delete are
  // still told in the notice.
  if (retention != HistoryRetention::never)
    problems << setAside;
  notice_->setText(problems.join(QLatin1Char('\n')));
  notice_->setVisible(!problems.isEmpty());
  // Once per change, as instants: converting every entry to local time on each measuring
  // pass would cost more than the measuring.
  const qint64 dayStart = QDateTime(today, QTime(0, 0)).toMSecsSinceEpoch();
  // Taken from the next date's midnight, not by adding 24 hours, because a day on which the clocks
  // change is 23 or 25 hours long.
  const qint64 dayEnd = QDateTime(today.addDays(1), QTime(0, 0)).toMSecsSinceEpoch();
  dated_.assign(static_cast<std::size_t>(entries_.size()), false);
  for (qsizetype i = 0; i < entries_.size(); ++i) {
    const qint64 at = entries_[i].at().toMSecsSinceEpoch();
    // The day runs from its midnight up to, but not including, the next one: an entry at 00:00
    // today shows only its time, one at 23:59 yesterday gets a date. So does one that lies after
    // today, as can happen when the clock was set back.
    dated_[i] = at < dayStart || at >= dayEnd;
  }
  // The empty state and the list exclude each other. The list's parent is hidden rather than the
  // list, so that what surrounds it goes too.
  empty_->setVisible(entries_.isEmpty());
  list_->parentWidget()->setVisible(!entries_.isEmpty());
  // Comes last, because the delegate reads entries_ and dated_ by index and both must be complete
  // and of equal length by then.
  tiles_->reset(static_cast<int>(entries_.size()));
}

// Sets the retention at once if nothing would be lost and otherwise only after a yes. It suspends
// just for the question, during which the page may be destroyed.
QCoro::Task<void> HistoryPage::chooseRetention(HistoryRetention retention) {
  QPointer<HistoryPage> self(this);
  const HistoryRetention current = consumer_->read(historyRetentionProvider);
  if (retention == current)
    co_return;
  // A choice that would throw kept dictations away is asked about first.
  std::optional<Confirmation> question;
  const qsizetype kept = entries_.size();
  if (kept > 0 && retention == HistoryRetention::never) {
    question = Confirmation{
        QStringLiteral("Turn history off?"),
        tr("All %n saved dictations on this device are deleted.", nullptr, static_cast<int>(kept)) +
            QStringLiteral(" This cannot be undone."),
        QStringLiteral("Turn off")};
  } else if (kept > 0) {
    const Clock clock = consumer_->read(clockProvider);
    // Counts the loss by trying the new retention on the shown entries: if 12 are kept and 9 would
    // remain, the question speaks of 3. If none would go, no question is asked.
    const qsizetype dropped = kept - applyRetention(entries_, retention, clock()).size();
    if (dropped > 0) {
      question = Confirmation{
          QStringLiteral("Delete older dictations?"),
          tr("%n saved dictations older than %1 are deleted from this device. This cannot be "
             "undone.",
             nullptr, static_cast<int>(dropped))
              .arg(labelOf(retention).toLower()),
          QStringLiteral("Delete")};
    }
  }
  if (question) {
    const bool yes = co_await confirm(this, *question);
    // The page may have gone while the question was open; no member may be touched before this
    // check.
    if (!self)
      co_return;
    if (!yes) {
      // Puts the dropdown back after a refusal. The state is read again instead of using current,
      // since it may have changed while the question was open.
      retention_->setCurrent(nameOf(consumer_->read(historyRetentionProvider)));
      co_return;
    }
  }
  consumer_->notifier(historyRetentionProvider).set(retention);
}

QCoro::Task<void> HistoryPage::deleteAll() {
  QPointer<HistoryPage> self(this);
  const bool yes = co_await confirm(
      this, {QStringLiteral("Delete all history?"),
             QStringLiteral("Every saved dictation is removed from this device. This cannot be "
                            "undone."),
             QStringLiteral("Delete all")});
  // Leaves on a refusal, and also when the page went away during the question, before consumer_ is
  // used.
  if (!yes || !self)
    co_return;
  // This runs unawaited from the button, so no caller is there to handle a failed delete; it ends
  // here. No member is used after the wait, so self needs no second check.
  try {
    co_await consumer_->notifier(historyProvider).clearAll();
  } catch (const std::exception&) {
    // Said on the page (historyNoticeProvider) and logged by the history.
  }
}

}  // namespace tavisor
