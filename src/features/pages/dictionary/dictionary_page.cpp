/*
 * Builds the dictionary page and keeps it in step with the app's providers. The constructor
 * creates the widgets once; refresh then reads the providers and the search text, fills the
 * suggestion chips, and rebuilds shown_, from which the grid binds its tiles. User actions take
 * the other direction: tiles, chips and the new-word dialog hand a coroutine to attempt, which
 * reports a refusal in the snack bar. consumer_ runs refresh again, so no action updates the
 * widgets itself.
 */
#include "features/pages/dictionary/dictionary_page.h"

#include "features/pages/dictionary/new_word_dialog.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictionary/vocabulary.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/lazy_tiles.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"
#include "platform/ui/snack_bar.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QAction>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("dictionary");
constexpr int kTileHeight = 48;
constexpr int kGridGap = 10;

// The change may finish after the page is gone, so the page comes as a QPointer and is tested
// before the snack bar is looked up. Both parameters are taken by value to live in the coroutine
// frame. Exceptions other than VocabularyException pass on to whoever holds the task.
QCoro::Task<void> attempted(QPointer<QWidget> page, QCoro::Task<void> action) {
  try {
    co_await std::move(action);
  } catch (const VocabularyException& refused) {
    if (page)
      SnackBarHost::of(page)->show(refused.message());
  }
}

QIcon glyphIcon(Glyph glyph, const QColor& color, qreal ratio) {
  // The pixmap is sized in device pixels but painted in logical ones: at a ratio of 2 it holds 36
  // by 36 pixels, while the glyph is still drawn into an 18 by 18 box.
  QPixmap pixmap(QSize(18, 18) * ratio);
  pixmap.setDevicePixelRatio(ratio);
  pixmap.fill(Qt::transparent);
  QPainter painter(&pixmap);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlyph(painter, QRectF(0, 0, 18, 18), glyph, color);
  // The painter has to let go of the pixmap before it is copied into the icon.
  painter.end();
  return QIcon(pixmap);
}

}  // namespace

int dictionaryColumnsFor(int width) {
  // Widest first, since the first match wins: 820 gives three columns, 819 and 520 give two, 519
  // gives one.
  if (width >= 820)
    return 3;
  if (width >= 520)
    return 2;
  return 1;
}

// ---------------------------------------------------------------------------------------

TermTile::TermTile(Actions actions, QWidget* parent)
    : QWidget(parent), actions_(std::move(actions)) {
  setObjectName(QStringLiteral("TermTile"));
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 0, 6, 0);
  row->setSpacing(10);
  mark_ = new GlyphMark(Glyph::label, &TavisorPalette::muted, 18, this);
  mark_->setObjectName(QStringLiteral("mark"));
  label_ = new ElidedLabel(QString(), &TavisorPalette::foreground, uiFont(14.5, 500), this);
  label_->setObjectName(QStringLiteral("term"));
  // Ignored keeps a long term from forcing the tile wider; the label takes the space the mark and
  // the button leave, and cuts its text to fit.
  label_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  label_->setProperty("elides", true);
  more_ = new GlyphButton(
      Glyph::more, QStringLiteral("More"), [this] { openMenu(); }, 32, true, this);
  more_->setObjectName(QStringLiteral("more"));
  row->addWidget(mark_, 0, Qt::AlignVCenter);
  row->addWidget(label_, 1, Qt::AlignVCenter);
  row->addWidget(more_, 0, Qt::AlignVCenter);
}

// Runs when the grid binds this tile to an index, so it sets the text, mark, accessible name and
// tooltip afresh and leaves nothing from an earlier term. An unsaved term shows the cloud mark
// even if it is also never translated, because that test comes first.
void TermTile::setTerm(const VocabularyTerm& term, bool saved) {
  term_ = term;
  saved_ = saved;
  label_->setText(term.term());
  if (!saved)
    mark_->setGlyph(Glyph::cloudOff, &TavisorPalette::muted,
                    QStringLiteral("Not saved: refused by the server"));
  else if (term.neverTranslate())
    mark_->setGlyph(Glyph::lock, &TavisorPalette::accent, QStringLiteral("Never translated"));
  else
    mark_->setGlyph(Glyph::label, &TavisorPalette::muted, QStringLiteral("Translated normally"));
  more_->setAccessibleName(QStringLiteral("More: ") + term.term());
  updateToolTip();
}

void TermTile::updateToolTip() {
  // A term cut short shows in full when hovered.
  const bool cut = label_->shownText() != label_->text();
  // Whether the text is cut depends on both the term and the tile's width, which is why setTerm
  // and resizeEvent both come through here. An empty tooltip turns the hover off for a term that
  // fits.
  label_->setToolTip(cut ? plainToolTip(term_.term()) : QString());
}

void TermTile::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  updateToolTip();
}

void TermTile::openMenu() {
  if (menu_)
    menu_->close();
  auto* menu = new QMenu(this);
  menu->setObjectName(QStringLiteral("termMenu"));
  menu->setAttribute(Qt::WA_DeleteOnClose);
  // A menu is a window of its own; this attribute lets it inherit font and palette from the tile.
  menu->setAttribute(Qt::WA_WindowPropagation);
  menu->setFont(uiFont(14));
  // Copied now and captured by the handlers: if the grid binds the tile to another term while the
  // menu is open, the choice still applies to the term it was opened for.
  const QString id = term_.id();
  QAction* never = menu->addAction(QStringLiteral("Never translate"));
  never->setObjectName(QStringLiteral("neverTranslate"));
  never->setCheckable(true);
  // Shows the present state only. The handler passes on the id and not the new check state, so the
  // flip itself is left to toggleNeverTranslate.
  never->setChecked(term_.neverTranslate());
  connect(never, &QAction::triggered, this, [this, id] {
    // Calling an empty std::function throws, so a tile built without this action ignores the
    // entry.
    if (actions_.toggleNeverTranslate)
      actions_.toggleNeverTranslate(id);
  });
  QAction* remove = menu->addAction(QStringLiteral("Delete"));
  remove->setObjectName(QStringLiteral("delete"));
  connect(remove, &QAction::triggered, this, [this, id] {
    if (actions_.remove)
      actions_.remove(id);
  });
  menu_ = menu;
  menu->popup(more_->mapToGlobal(QPoint(0, more_->height())));
  // Preselects the first entry, so the keyboard can act on the menu at once.
  menu->setActiveAction(never);
}

void TermTile::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(p.line, 1));
  painter.setBrush(p.card);
  // A pen 1 wide is centred on its path, so a path at 0.5 covers 0 to 1 and the border stays
  // inside the widget instead of being half clipped.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}

// ---------------------------------------------------------------------------------------

SuggestionChip::SuggestionChip(std::function<void(const QString&)> onAdd,
                               std::function<void(const QString&)> onDismiss, QWidget* parent)
    : QWidget(parent) {
  setObjectName(QStringLiteral("SuggestionChip"));
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(14, 3, 4, 3);
  row->setSpacing(6);
  word_ = new ElidedLabel(QString(), &TavisorPalette::foreground, uiFont(14, 600), this);
  word_->setObjectName(QStringLiteral("word"));
  word_->setProperty("elides", true);
  count_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13), this);
  count_->setObjectName(QStringLiteral("count"));
  // Both buttons read suggestion_ when clicked, not when built, so one chip can serve different
  // words over time. The callbacks are called without a test and must not be empty.
  add_ = new GlyphButton(
      Glyph::add, QString(), [this, onAdd] { onAdd(suggestion_.word); }, 28, true, this);
  add_->setObjectName(QStringLiteral("add"));
  dismiss_ = new GlyphButton(
      Glyph::close, QString(), [this, onDismiss] { onDismiss(suggestion_.word); }, 28, true, this);
  dismiss_->setObjectName(QStringLiteral("dismiss"));
  row->addWidget(word_);
  row->addWidget(count_);
  row->addSpacing(2);
  row->addWidget(add_);
  row->addWidget(dismiss_);
}

void SuggestionChip::setSuggestion(const WordSuggestion& suggestion) {
  suggestion_ = suggestion;
  word_->setText(suggestion.word);
  // The label's hint is in whole pixels; the word's own width may be a fraction more.
  const int wanted = static_cast<int>(
      std::ceil(QFontMetricsF(word_->font()).horizontalAdvance(suggestion.word)) + 1);
  // A word 63.2 wide gets 64 + 1 = 65. Beyond 240 the width is capped and the label cuts the word,
  // which the tooltip below still gives in full.
  word_->setFixedWidth(std::min(wanted, 240));
  word_->setToolTip(plainToolTip(suggestion.word));
  count_->setText(QStringLiteral("×") + QString::number(suggestion.count));
  // The button texts carry the word as well, so they have to be renewed whenever the suggestion
  // changes.
  add_->setGlyph(Glyph::add, QStringLiteral("Add ") + suggestion.word);
  dismiss_->setGlyph(Glyph::close, QStringLiteral("Dismiss ") + suggestion.word);
  updateGeometry();
}

QString SuggestionChip::shownWord() const {
  return word_->shownText();
}

QString SuggestionChip::countText() const {
  return count_->text();
}

void SuggestionChip::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(p.card);
  const QRectF box(rect());
  // Half the height as radius makes the ends full half circles: a chip 34 high gets 17.
  painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
}

// ---------------------------------------------------------------------------------------

Spinner::Spinner(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("Spinner"));
  setFixedSize(sizeHint());
  setAccessibleName(QStringLiteral("Loading"));
  timer_.setInterval(80);
  connect(&timer_, &QTimer::timeout, this, [this] {
    // Twelve steps of 80 ms make one turn in 960 ms; the wrap at 12 matches the 30 degrees per
    // step in paintEvent, as 12 * 30 = 360.
    step_ = (step_ + 1) % 12;
    update();
  });
}

void Spinner::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The timer runs only between show and hide, so a spinner that showBody has hidden causes no
  // wakeups or repaints.
  timer_.start();
}

void Spinner::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  timer_.stop();
}

void Spinner::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The pen is 3 wide and reaches 1.5 beyond its path, so an inset of 3 keeps the ring clear of
  // the widget's edge.
  const QRectF box = QRectF(rect()).adjusted(3, 3, -3, -3);
  painter.setPen(QPen(p.chip, 3));
  painter.drawEllipse(box);
  painter.setPen(QPen(p.accent, 3, Qt::SolidLine, Qt::RoundCap));
  // Qt counts arc angles in sixteenths of a degree, anticlockwise from three o'clock; the minus
  // sign makes the arc turn clockwise. Step 3 gives -3 * 30 * 16 = -1440, or -90 degrees, which is
  // six o'clock. The arc spans 100 degrees.
  painter.drawArc(box, -step_ * 30 * 16, 100 * 16);
}

// ---------------------------------------------------------------------------------------

DictionaryPage::DictionaryPage(ProviderScope& scope, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("DictionaryPage"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(36, 44, 36, 32);
  column->setSpacing(18);

  newWord_ = new GlyphPillButton(
      QStringLiteral("New word"), [this] { addWord(); }, Glyph::add, true);
  newWord_->setObjectName(QStringLiteral("newWord"));
  column->addWidget(new PageTitle(QStringLiteral("Dictionary"), newWord_, content));

  // What the page is for, and the search.
  auto* intro = new QHBoxLayout;
  intro->setSpacing(10);
  auto* introText = new PaletteLabel(
      QStringLiteral("Add names, products and words Tavisor should always spell your way."),
      &TavisorPalette::muted, uiFont(14.5), content);
  introText->setObjectName(QStringLiteral("intro"));
  introText->setWordWrap(true);
  intro->addWidget(introText, 1);
  search_ = new QLineEdit(content);
  search_->setObjectName(QStringLiteral("search"));
  search_->setFixedSize(220, 36);
  search_->setFont(uiFont(14.5));
  search_->setTextMargins(4, 0, 8, 0);
  search_->setPlaceholderText(QStringLiteral("Search"));
  search_->setAccessibleName(QStringLiteral("Search"));
  search_->setClearButtonEnabled(false);
  search_->hide();
  // refresh uses consumer_, which is created at the end of this constructor, so nothing before
  // that point may change the search text.
  connect(search_, &QLineEdit::textChanged, this, &DictionaryPage::refresh);
  auto* closeSearch = new QAction(search_);
  closeSearch->setShortcut(Qt::Key_Escape);
  // Limits Escape to the time the search field has the focus, so it stays free for the rest of the
  // window.
  closeSearch->setShortcutContext(Qt::WidgetShortcut);
  connect(closeSearch, &QAction::triggered, this, [this] { setSearchOpen(false); });
  // Added as a plain widget action, it works as a shortcut without a button in the field. It has
  // no icon, and setSearchOpen relies on that to keep it when it removes the search icon.
  search_->QWidget::addAction(closeSearch);
  intro->addWidget(search_, 0, Qt::AlignVCenter);
  searchToggle_ = new GlyphButton(
      Glyph::search, QStringLiteral("Search"), [this] { setSearchOpen(!searchOpen_); }, 36, true,
      content);
  searchToggle_->setObjectName(QStringLiteral("searchToggle"));
  intro->addWidget(searchToggle_, 0, Qt::AlignVCenter);
  column->addLayout(intro);

  // Changes that wait for the backend.
  pending_ = new QWidget(content);
  pending_->setObjectName(QStringLiteral("pending"));
  auto* pendingRow = new QHBoxLayout(pending_);
  pendingRow->setContentsMargins(0, 0, 0, 0);
  pendingRow->setSpacing(8);
  pendingRow->addWidget(new GlyphMark(Glyph::cloudOff, &TavisorPalette::muted, 18, pending_), 0,
                        Qt::AlignTop);
  pendingText_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13.5), pending_);
  pendingText_->setWordWrap(true);
  pendingRow->addWidget(pendingText_, 1);
  column->addWidget(pending_);

  // The suggestions.
  auto* suggestions = new QWidget;
  auto* suggestionsColumn = new QVBoxLayout(suggestions);
  suggestionsColumn->setContentsMargins(0, 0, 0, 0);
  suggestionsColumn->setSpacing(6);
  auto* heading = new QHBoxLayout;
  heading->setSpacing(8);
  heading->addWidget(new GlyphMark(Glyph::sparkle, &TavisorPalette::accent, 18, suggestions));
  heading->addWidget(new PaletteLabel(QStringLiteral("Suggested for you"),
                                      &TavisorPalette::foreground, uiFont(15, 600), suggestions),
                     1);
  suggestionsColumn->addLayout(heading);
  auto* why = new PaletteLabel(
      QStringLiteral("You say these often. Add them so Tavisor always spells them your way."),
      &TavisorPalette::muted, uiFont(13.5), suggestions);
  why->setWordWrap(true);
  suggestionsColumn->addWidget(why);
  chipRow_ = new QWidget(suggestions);
  chipFlow_ = new FlowLayout(chipRow_, 8);
  chipFlow_->setContentsMargins(0, 6, 0, 0);
  // A fixed set of chips is built once; refresh fills as many as there are suggestions and hides
  // the rest. Suggestions past kSuggestionChips are not shown. The handlers reach consumer_ only
  // on a click, after it has been set.
  for (int i = 0; i < kSuggestionChips; ++i) {
    auto* chip = new SuggestionChip(
        [this](const QString& word) {
          attempt(consumer_->notifier(wordSuggestionsProvider).accept(word));
        },
        [this](const QString& word) {
          attempt(consumer_->notifier(wordSuggestionsProvider).dismiss(word));
        },
        chipRow_);
    chipFlow_->addWidget(chip);
    chips_.append(chip);
  }
  suggestionsColumn->addWidget(chipRow_);
  suggestionsPanel_ =
      new Panel(suggestions, &TavisorPalette::surface, QMargins(18, 16, 18, 16), 16);
  suggestionsPanel_->setObjectName(QStringLiteral("suggestions"));
  column->addWidget(suggestionsPanel_);

  // The body: one of these at a time.
  spinner_ = new Spinner(content);
  column->addWidget(spinner_, 0, Qt::AlignHCenter);
  failed_ = new QWidget(content);
  failed_->setObjectName(QStringLiteral("failed"));
  auto* failedColumn = new QVBoxLayout(failed_);
  failedColumn->setContentsMargins(0, 32, 0, 0);
  failedColumn->setSpacing(12);
  auto* failedText = new PaletteLabel(QStringLiteral("Could not load your dictionary."),
                                      &TavisorPalette::muted, uiFont(14.5), failed_);
  failedText->setAlignment(Qt::AlignCenter);
  failedColumn->addWidget(failedText);
  // Retrying touches no widget: it invalidates the provider, and refresh picks the body to show
  // from the state that follows.
  tryAgain_ = new PillButton(QStringLiteral("Try again"),
                             [this] { consumer_->scope().invalidate(vocabularyProvider); });
  tryAgain_->setObjectName(QStringLiteral("tryAgain"));
  failedColumn->addWidget(tryAgain_, 0, Qt::AlignHCenter);
  column->addWidget(failed_);
  message_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(14.5), content);
  message_->setObjectName(QStringLiteral("message"));
  message_->setAlignment(Qt::AlignCenter);
  message_->setWordWrap(true);
  message_->setContentsMargins(0, 32, 0, 0);
  column->addWidget(message_);

  LazyTiles::Delegate delegate;
  TermTile::Actions actions;
  actions.toggleNeverTranslate = [this](const QString& id) {
    attempt(consumer_->notifier(vocabularyProvider).toggleNeverTranslate(id));
  };
  actions.remove = [this](const QString& id) {
    attempt(consumer_->notifier(vocabularyProvider).remove(id));
  };
  // The grid makes tiles through this function alone, which is what allows the static_cast in bind
  // and in tileAt.
  delegate.make = [actions](QWidget* parent) { return new TermTile(actions, parent); };
  delegate.bind = [this](QWidget* tile, int index) {
    // The index refers to shown_, so the count given to the grid must match that list; refresh
    // rebuilds shown_ and notSaved_ before it resets the grid.
    static_cast<TermTile*>(tile)->setTerm(shown_[index], !notSaved_.contains(shown_[index].id()));
  };
  grid_ = new LazyTiles(std::move(delegate), content);
  grid_->setObjectName(QStringLiteral("grid"));
  grid_->setRowHeight(kTileHeight);
  grid_->setSpacing(kGridGap);
  grid_->setColumnsFor(dictionaryColumnsFor);
  column->addWidget(grid_);
  column->addStretch(1);

  scroll_ = new ScrollPage(content, this);
  outer->addWidget(scroll_);

  // Created last because its callback runs refresh, which touches nearly all the widgets above.
  // The direct call after it fills the page for the first time.
  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  refresh();
}

QList<SuggestionChip*> DictionaryPage::chips() const {
  QList<SuggestionChip*> shown;
  for (SuggestionChip* chip : chips_) {
    // isVisibleTo asks whether a widget would show if its ancestor did, so the answer holds even
    // while the page itself is not on screen. The panel is tested too, because a search hides it
    // without hiding its chips.
    if (chip->isVisibleTo(suggestionsPanel_) && suggestionsPanel_->isVisibleTo(this))
      shown.append(chip);
  }
  return shown;
}

TermTile* DictionaryPage::tileAt(int index) const {
  return static_cast<TermTile*>(grid_->tileFor(index));
}

QString DictionaryPage::message() const {
  // The failure text is repeated from the label built in the constructor, so both have to change
  // together.
  if (failed_->isVisibleTo(this))
    return QStringLiteral("Could not load your dictionary.");
  return message_->isVisibleTo(this) ? message_->text() : QString();
}

void DictionaryPage::setSearchOpen(bool open) {
  if (open == searchOpen_)
    return;
  searchOpen_ = open;
  search_->setVisible(open);
  searchToggle_->setGlyph(open ? Glyph::close : Glyph::search,
                          open ? QStringLiteral("Close search") : QStringLiteral("Search"));
  if (open) {
    // The icon is a bitmap in one colour, so it is made anew at each opening with the palette and
    // pixel ratio of that moment.
    search_->addAction(glyphIcon(Glyph::search, tavisorPalette(this).muted, devicePixelRatioF()),
                       QLineEdit::LeadingPosition);
    search_->setFocus(Qt::OtherFocusReason);
  } else {
    // actions() returns a list of its own, so removing from the field does not disturb the loop.
    // The Escape action has no icon and stays for the next opening.
    for (QAction* action : search_->actions()) {
      if (!action->icon().isNull())
        search_->removeAction(action);
    }
    const bool hadFocus = search_->hasFocus();
    // Dropping the text also drops the filter: the change signal runs refresh, which lists all the
    // terms again.
    search_->clear();
    if (hadFocus)
      searchToggle_->setFocus(Qt::OtherFocusReason);
  }
  refresh();
}

void DictionaryPage::addWord() {
  unawaited(askAndAdd(), kTag);
}

QCoro::Task<void> DictionaryPage::askAndAdd() {
  // The page can be destroyed while the dialog is open, and this is then a dangling pointer.
  QPointer<DictionaryPage> self(this);
  const std::optional<NewWord> word = co_await showNewWordDialog(this);
  // The order matters: self is tested before any member is used, and word before it is
  // dereferenced. A dialog closed without a word, or a text termProblem objects to, ends here
  // without a message.
  if (!self || !word || termProblem(word->text))
    co_return;
  attempt(consumer_->notifier(vocabularyProvider).add(word->text, word->neverTranslate));
}

void DictionaryPage::attempt(QCoro::Task<void> action) {
  // Returns before the change is done. The page goes along as a QPointer, so a late refusal finds
  // either a live page or null.
  unawaited(attempted(QPointer<QWidget>(this), std::move(action)), kTag);
}

void DictionaryPage::showBody(QWidget* body) {
  // The body must be one of these four, otherwise all of them end up hidden. The casts give the
  // list a single element type.
  for (QWidget* each : {static_cast<QWidget*>(spinner_), failed_, static_cast<QWidget*>(message_),
                        static_cast<QWidget*>(grid_)})
    each->setVisible(each == body);
}

void DictionaryPage::refresh() {
  const AsyncValue<QList<VocabularyTerm>> vocabulary = consumer_->watch(vocabularyProvider);
  const QList<WordSuggestion> suggestions = consumer_->watch(wordSuggestionsProvider);
  const bool pending = consumer_->watch(dictionaryPendingProvider);
  // Stored in a member because the grid's bind function reads it later, when it fills a tile.
  notSaved_ = consumer_->watch(dictionaryNotSavedProvider);
  const AsyncValue<DesktopFacts> facts = consumer_->watch(desktopFactsProvider);
  // typed keeps the user's capitals for the message below, while query is lowered for matching: "
  // Tav " becomes "Tav" and "tav", and finds "Tavisor".
  const QString typed = search_->text().trimmed();
  const QString query = typed.toLower();

  // Until the desktop facts have a value, the general name stands in, so the sentence is complete
  // from the first run.
  const QString computer = facts.hasValue() ? facts.value().thisComputer() : thisComputer;
  pendingText_->setText(QStringLiteral("Saved on ") + computer +
                        QStringLiteral(". Your other machines get these words when you are "
                                       "back online."));
  pending_->setVisible(pending);

  // A search hides the suggestions, as they are not part of what is searched.
  suggestionsPanel_->setVisible(query.isEmpty() && !suggestions.isEmpty());
  for (int i = 0; i < kSuggestionChips; ++i) {
    const bool used = i < suggestions.size();
    if (used)
      chips_[i]->setSuggestion(suggestions[i]);
    // Unused chips keep their old word but are hidden, and setSuggestion runs before they show
    // again.
    chips_[i]->setVisible(used);
  }

  // Rebuilt in full and in the provider's order, before the grid is reset, because the tiles index
  // into it. Without a value it stays empty and the grid is reset to zero tiles.
  shown_.clear();
  if (vocabulary.hasValue()) {
    for (const VocabularyTerm& term : vocabulary.value()) {
      if (query.isEmpty() || term.term().toLower().contains(query))
        shown_.append(term);
    }
  }
  grid_->reset(static_cast<int>(shown_.size()));
  // A value is tested first, so a vocabulary that carries both words and an error still shows its
  // words. Without a value, an error shows the retry view and anything else the spinner.
  if (!vocabulary.hasValue()) {
    showBody(vocabulary.hasError() ? failed_ : static_cast<QWidget*>(spinner_));
  } else if (!shown_.isEmpty()) {
    showBody(grid_);
  } else {
    // An empty list has two meanings: with no query the dictionary itself is empty, otherwise the
    // filter matched nothing and the message quotes the text as typed.
    message_->setText(query.isEmpty()
                          ? QStringLiteral("No words yet. Add the first with New word.")
                          : QStringLiteral("No words match “") + typed + QStringLiteral("”."));
    showBody(message_);
  }
}

}  // namespace tavisor
