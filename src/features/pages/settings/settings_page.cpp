/*
 * Builds the settings page once and then keeps it in step with the application state. The
 * constructor creates the sections through the build functions, many of them with empty texts and
 * lists, and refresh() then reads the providers and pushes their values into the widgets. It also
 * runs again as the Consumer's callback, so it touches widgets of every section but Mode and must
 * not run before they exist. Most edits travel the other way: a control's callback asks a
 * provider's notifier for a task, and runChange() runs it and reports a failure in a snack bar.
 * The language search, the chips and the formality rows have their own update steps, which skip
 * rebuilding when nothing changed.
 */
#include "features/pages/settings/settings_page.h"

#include "core/languages/language_catalog.h"
#include "core/logging.h"
#include "features/state/account/settings_store.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/device_settings.h"
#include "features/state/dictation/shortcut_lines.h"
#include "features/state/dictation/shortcuts_setting.h"
#include "features/state/personalization/personalization.h"
#include "platform/fonts/ui_fonts.h"
#include "platform/ui/flow_layout.h"
#include "platform/ui/snack_bar.h"

#include <async/unawaited.h>
#include <state/consumer.h>

#include <QAbstractItemView>
#include <QCompleter>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStandardItemModel>
#include <QVBoxLayout>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("settings");
// Wide enough for the longest label of the short drop-downs ("Polished", "Default").
constexpr int kChoiceWidth = 150;

// ---------------------------------------------------------------------------------------
// Texts of the page.

const QString kSignedOutLine =
    QStringLiteral("Sign in to choose your languages. They are saved to your account.");
// The limit is spelled out here and again in the text of languagesFull_, while refresh() tests
// Languages::kMaxLanguages. A new limit has to be changed in all three places.
const QString kNoLanguageLine =
    QStringLiteral("Dictation works in any language. Add up to 3 you want to translate into.");
const QString kLanguagesLine = QStringLiteral(
    "Dictation works in any language. Translate uses the one you pick with the Language "
    "shortcut.");
// The machine is named as the desktop names it: "this Mac", else "this computer".
QString pendingLine(const QString& machine) {
  // refresh() picks between this line and kNotSavedLine, and the refused change wins when both
  // apply.
  return QStringLiteral("Saved on %1. Your other machines get these when you are back online.")
      .arg(machine);
}
QString autopilotPrivacyLine(const QString& machine) {
  return QStringLiteral(
             "Only your command and the names of a few matching apps leave %1. Nothing "
             "is opened unless it is installed here.")
      .arg(machine);
}
const QString kLoginItemFailed = QStringLiteral("Could not change the login item.");
const QString kNotSavedLine = QStringLiteral(
    "Not saved: your account did not take this change. It shows here only on this computer.");
const QString kDockFailed = QStringLiteral("Could not change whether Tavisor stays in the Dock.");
const QString kLanguagesFailed = QStringLiteral("Could not change your languages.");
const QString kNotSaved = QStringLiteral("Could not save the change. Try again.");

// Captions of a binding as its key caps show them, joined: "Fn+Shift".
QString captionOf(const ShortcutLine& line, const QString& joiner = QStringLiteral("+")) {
  // Sentences use the default joiner. The labels of the dictation key drop-down pass " + ", so the
  // same keys read "Fn + Shift" there.
  return line.keys.join(joiner);
}

// Passing the owner to the layout installs it, so the owner must not have a layout yet. The zero
// margins replace the style's own, which would indent nested sections a little more at every
// level.
QVBoxLayout* column(QWidget* owner, int spacing = 0) {
  auto* layout = new QVBoxLayout(owner);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return layout;
}

// Anything shown on a chip: a rounded fill of the palette's chip colour.
class Chip : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // Without this the painter's default pen would draw a thin outline around the fill.
    painter.setPen(Qt::NoPen);
    painter.setBrush(tavisorPalette(this).chip);
    painter.drawRoundedRect(QRectF(rect()), 8, 8);
  }
};

// A small rounded tag: "Coming soon".
class Tag : public Chip {
 public:
  Tag(const QString& text, QWidget* parent) : Chip(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 3, 8, 3);
    layout->addWidget(new PaletteLabel(text, &TavisorPalette::muted, uiFont(11.5), this));
    // Keeps the tag at the size of its text; a layout with room to spare would otherwise stretch
    // the rounded fill.
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
};

// One processing mode: icon, title and description on a card, the chosen one outlined in
// the accent. Neither reacts to the pointer: the mode is fixed.
class ModeCard : public QWidget {
 public:
  // The flag decides everything that differs between the cards: object name, corner mark, outline,
  // and whether the card is dimmed and disabled.
  ModeCard(const char* glyph, const QString& title, const QString& description, bool selected,
           QWidget* parent)
      : QWidget(parent), selected_(selected) {
    // The name comes from the flag and not from the title, so two cards with the same flag would
    // share one name.
    setObjectName(selected ? QStringLiteral("cloudMode") : QStringLiteral("localMode"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(0);
    auto* top = new QHBoxLayout;
    top->setSpacing(8);
    top->addWidget(new OutlineGlyph(glyph, &TavisorPalette::foreground, 20, this));
    top->addStretch(1);
    if (selected)
      top->addWidget(new OutlineGlyph(glyphs::checkCircle, &TavisorPalette::accent, 20, this));
    else
      top->addWidget(new Tag(QStringLiteral("Coming soon"), this));
    layout->addLayout(top);
    layout->addSpacing(10);
    layout->addWidget(new PaletteLabel(title, &TavisorPalette::foreground, uiFont(15, 600), this));
    layout->addSpacing(4);
    auto* text = new PaletteLabel(description, &TavisorPalette::muted, uiFont(13), this);
    text->setWordWrap(true);
    layout->addWidget(text);
    // The cards stand side by side at equal height. The stretch takes the spare height of the one
    // with the shorter description, so its text stays at the top.
    layout->addStretch(1);
    setAccessibleName(title);
    setAccessibleDescription(description);
    if (!selected) {
      auto* dim = new QGraphicsOpacityEffect(this);
      dim->setOpacity(0.6);
      // The widget takes ownership of the effect, which fades the whole card with its children,
      // the tag included.
      setGraphicsEffect(dim);
      setEnabled(false);
    }
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TavisorPalette& p = tavisorPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double border = selected_ ? 2 : 1;
    painter.setPen(QPen(selected_ ? p.accent : p.line, border));
    painter.setBrush(p.card);
    // A pen is centred on the path it draws, so half of its width falls outside. Insetting by half
    // keeps the outline within the widget: 1 on each side for the chosen card's border of 2, 0.5
    // for a border of 1.
    const QRectF box = QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2);
    painter.drawRoundedRect(box, 14, 14);
  }

 private:
  bool selected_;
};

// A chosen language: its label on a chip, with a button that removes it while signed in.
class RemoveButton : public TavisorButton {
 public:
  // The button shows a painted cross and no text, so the accessible name and the tooltip are what
  // tell which language it removes.
  RemoveButton(const QString& name, QWidget* parent) : TavisorButton(parent) {
    setAccessibleName(QStringLiteral("Remove ") + name);
    setToolTip(QStringLiteral("Remove ") + name);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(18, 18);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    const TavisorPalette& p = tavisorPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (focusRingShown())
      paintFocusRing(painter, QRectF(rect()).adjusted(1, 1, -1, -1), 9, p);
    painter.setPen(QPen(p.muted, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = QRectF(rect()).center();
    // The button is 18 by 18, so the centre is (9, 9) and this stroke runs from (5, 5) to (13,
    // 13). The next one crosses it the other way.
    painter.drawLine(c + QPointF(-4, -4), c + QPointF(4, 4));
    painter.drawLine(c + QPointF(-4, 4), c + QPointF(4, -4));
  }
};

// Shows the language's label, with its English name as the tooltip. What removal does is left to
// the callback; the chip itself stays until showChips() builds a new set.
class LanguageChip : public Chip {
 public:
  LanguageChip(const QString& code, bool removable, std::function<void()> onRemove, QWidget* parent)
      : Chip(parent) {
    const LanguageInfo info = languageFor(code);
    setObjectName(QStringLiteral("chip:") + code);
    auto* layout = new QHBoxLayout(this);
    // The remove button has about 5 empty points around its cross. With a right margin of 6 that
    // looks like 11, close to the 12 on the left; without the button the full 12 is needed.
    layout->setContentsMargins(12, 6, removable ? 6 : 12, 6);
    layout->setSpacing(4);
    layout->addWidget(
        new PaletteLabel(info.label(), &TavisorPalette::foreground, uiFont(13.5), this));
    if (removable) {
      auto* remove = new RemoveButton(info.english(), this);
      connect(remove, &QAbstractButton::clicked, this, std::move(onRemove));
      layout->addWidget(remove);
    }
    setToolTip(info.english());
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  }
};

// The user-facing message a failure carries, when it is meant for the user.
std::optional<QString> userMessage(const std::exception_ptr& error) {
  // Rethrowing is the way to learn the type behind an exception_ptr, which must not be null here.
  // The message of the two listed types is shown as it is; anything else gives nullopt, and the
  // caller falls back to its own text.
  try {
    std::rethrow_exception(error);
  } catch (const LanguagesException& failure) {
    return failure.message();
  } catch (const PersonalizationException& failure) {
    return failure.message();
  } catch (...) {
  }
  return std::nullopt;
}

// Awaits a change and turns its failure into a log line and a snack bar. The arguments are taken
// by value because they must live in the coroutine's frame after the caller has returned. The page
// is a QPointer because it can be destroyed while the task is still running.
QCoro::Task<void> reported(QPointer<QWidget> page, QCoro::Task<void> task, QString fallback,
                           std::function<void()> onFailure) {
  try {
    co_await std::move(task);
  } catch (...) {
    const std::exception_ptr error = std::current_exception();
    std::optional<QString> message = userMessage(error);
    if (!message) {
      // Only failures without a message for the user are logged, and by type name, not by their
      // text.
      logWarn(kTag, QStringLiteral("change not made: ") + typeNameOf(error));
      message = fallback;
    }
    // Runs even when the page is gone, so a callback given here must not use the page. The launch
    // at login switch captures the provider scope for that reason.
    if (onFailure)
      onFailure();
    // The pointer has become null if the page was deleted during the wait; there is then no place
    // to show the message.
    if (page)
      SnackBarHost::of(page)->show(*message);
  }
}

// A switch at the end of a SettingRow added to the section, its title also its name for
// screen readers.
SettingRow* switchRow(QWidget* section, const char* name, const QString& title,
                      const QString& subtitle, std::function<void(bool)> onToggle,
                      ToggleSwitch*& made) {
  // The switch is handed back through the reference, so the caller's field is set by the time the
  // row is returned. The section needs its layout before this call, since the row is added to it
  // below.
  made = new ToggleSwitch(std::move(onToggle), section);
  made->setObjectName(QString::fromLatin1(name));
  made->setAccessibleName(title);
  auto* row = new SettingRow(title, subtitle, made, section);
  section->layout()->addWidget(row);
  return row;
}

// Numbers is a Mac's program: elsewhere the example is one any desktop can do.
QString simpleTasksLine(bool mac) {
  // buildAutopilot() starts with the Mac text and refresh() replaces it once the platform is read.
  return QStringLiteral(
             "Press the shortcut, say what to do, press it again: \"open Calculator "
             "and add 5 and 6\"") +
         (mac ? QStringLiteral(", \"make a Numbers table with Name and Email\"") : QString()) +
         QStringLiteral(". Answered in one go.");
}

PaletteLabel* mutedLine(const QString& text, qreal size, QWidget* parent) {
  auto* label = new PaletteLabel(text, &TavisorPalette::muted, uiFont(size), parent);
  label->setWordWrap(true);
  return label;
}

}  // namespace

// ---------------------------------------------------------------------------------------

void setUsable(QWidget* widget, bool usable) {
  // Enables the widget or disables and dims it. Calling it again with the same value changes
  // nothing, which matters because refresh() calls it on each run.
  widget->setEnabled(usable);
  // Null when there is no effect or one of another type. An effect of another type would be
  // replaced when dimming and left alone when enabling.
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (usable) {
    // Clearing the effect also deletes it, and the widget is then painted directly again instead
    // of through an effect at full opacity.
    if (effect)
      widget->setGraphicsEffect(nullptr);
    return;
  }
  // An effect left by an earlier call is reused, so repeated refreshes do not create a new one
  // each time.
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(0.5);
}

PaletteLabel* settingsHeading(const QString& title, QWidget* parent) {
  auto* heading = new PaletteLabel(title, &TavisorPalette::foreground, uiFont(28, 600), parent);
  heading->setObjectName(QStringLiteral("heading"));
  // The 20 points under the title are part of the label itself, so the page's layout can keep a
  // spacing of 0.
  heading->setContentsMargins(0, 0, 0, 20);
  return heading;
}

// Finds the subtitle by position: the second PaletteLabel directly under the row. This depends on
// the row creating its title first and its subtitle next. Labels deeper down, such as those inside
// the control, are not counted.
void setRowSubtitle(SettingRow* row, const QString& subtitle) {
  const QList<PaletteLabel*> labels =
      row->findChildren<PaletteLabel*>(QString(), Qt::FindDirectChildrenOnly);
  // A row with fewer than two such labels is left as it is, and an unchanged text is not set
  // again.
  if (labels.size() >= 2 && labels[1]->text() != subtitle)
    labels[1]->setText(subtitle);
}

// Starts the change without making the caller wait, which lets plain callbacks of controls use it.
// The fallback text is shown when the failure carries no message for the user; onFailure may be
// empty.
void runChange(QWidget* page, QCoro::Task<void> task, QString fallback,
               std::function<void()> onFailure) {
  unawaited(reported(page, std::move(task), std::move(fallback), std::move(onFailure)), kTag);
}

// ---------------------------------------------------------------------------------------

LanguageSearch::LanguageSearch(std::function<void(const QString&)> onAdd, QWidget* parent)
    : QLineEdit(parent), onAdd_(std::move(onAdd)) {
  // The menu lists labels but picks by language code, which each entry keeps under Qt::UserRole.
  // The model and the completer have to exist before setChosen() fills one and restyle() styles
  // the popup of the other.
  setObjectName(QStringLiteral("languageSearch"));
  setPlaceholderText(QStringLiteral("Search languages"));
  setAccessibleName(QStringLiteral("Search languages"));
  setFont(uiFont(14));
  setFixedWidth(340);
  setFixedHeight(38);
  // The field draws its own box and the search icon before the text.
  setFrame(false);
  // Leaves room for the icon that paintEvent() draws from 12 to 28, with a gap of 6 before the
  // text.
  setTextMargins(34, 0, 10, 0);
  setFocusPolicy(Qt::StrongFocus);
  model_ = new QStandardItemModel(this);
  completer_ = new QCompleter(model_, this);
  completer_->setCaseSensitivity(Qt::CaseInsensitive);
  // Matches the typed letters anywhere in a label, not just at its start.
  completer_->setFilterMode(Qt::MatchContains);
  completer_->setCompletionMode(QCompleter::PopupCompletion);
  // At most 320 points of entries.
  completer_->setMaxVisibleItems(9);
  completer_->popup()->setFont(uiFont(14));
  setCompleter(completer_);
  // This overload passes the index, from which the code can be read. The one that passes a string
  // would give just the label.
  connect(completer_, qOverload<const QModelIndex&>(&QCompleter::activated), this,
          [this](const QModelIndex& index) { pick(index.data(Qt::UserRole).toString()); });
  // chosen_ is already empty at this point, yet the list is still filled, because setChosen() also
  // looks at whether the model has rows.
  setChosen({});
  restyle();
}

// Offers the whole catalog less the languages already chosen. refresh() calls this on every run,
// so an equal list returns early and an open menu keeps its entries. The row count lets the first
// call through, where both lists are empty.
void LanguageSearch::setChosen(const QStringList& codes) {
  if (codes == chosen_ && model_->rowCount() > 0)
    return;
  chosen_ = codes;
  model_->clear();
  for (const LanguageInfo& info : languageCatalog()) {
    if (codes.contains(info.code()))
      continue;
    auto* item = new QStandardItem(info.label());
    // pick() works with this code; the label is for showing and matching.
    item->setData(info.code(), Qt::UserRole);
    item->setToolTip(info.english());
    model_->appendRow(item);
  }
}

// Gives the labels the menu would offer for the current text. It sets the completer's prefix to
// get them, so it does change the completer although it is const.
QStringList LanguageSearch::entries() const {
  QStringList labels;
  QAbstractItemModel* shown = completer_->completionModel();
  completer_->setCompletionPrefix(text());
  for (int row = 0; row < shown->rowCount(); ++row)
    labels << shown->index(row, 0).data().toString();
  return labels;
}

// Both ways of choosing end here, the menu and the Return key. The field is emptied before the
// callback runs, and an index without a code arrives as an empty string and is ignored.
void LanguageSearch::pick(const QString& code) {
  if (code.isEmpty())
    return;
  clear();
  // QCompleter writes the picked entry into the field after telling us; clear that too.
  QTimer::singleShot(0, this, [this] { clear(); });
  if (onAdd_)
    onAdd_(code);
}

void LanguageSearch::openMenu() {
  // The prefix has to be set first, because complete() shows the matches of the prefix it already
  // has. With an empty field that is every language not yet chosen.
  completer_->setCompletionPrefix(text());
  completer_->complete();
}

void LanguageSearch::mousePressEvent(QMouseEvent* event) {
  // The base class goes first so that the click places the cursor as usual; the menu then opens
  // even if nothing was typed.
  QLineEdit::mousePressEvent(event);
  setFocus(Qt::MouseFocusReason);
  openMenu();
}

void LanguageSearch::keyPressEvent(QKeyEvent* event) {
  // While the menu is open, keys are left to the base class and the completer. The two cases below
  // apply to a closed menu.
  const bool menuOpen = completer_->popup()->isVisible();
  if (!menuOpen && event->key() == Qt::Key_Down) {
    openMenu();
    event->accept();
    return;
  }
  // A field holding nothing but spaces does not count as typed and goes on to the base class.
  if (!menuOpen && (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
      !text().trimmed().isEmpty()) {
    // Return takes the first language that fits what was typed.
    completer_->setCompletionPrefix(text().trimmed());
    const QModelIndex first = completer_->completionModel()->index(0, 0);
    // Without a match nothing is added and the text stays for correction.
    if (first.isValid())
      pick(first.data(Qt::UserRole).toString());
    // Accepted with or without a match, so that Return does not travel on to a parent, where a
    // dialog could take it as its default button.
    event->accept();
    return;
  }
  QLineEdit::keyPressEvent(event);
}

// Paints the box and the icon first and lets the base class draw the text over them. The inner
// block ends the painter before the base class opens its own, since a widget can have one active
// painter at a time.
void LanguageSearch::paintEvent(QPaintEvent* event) {
  {
    const TavisorPalette& p = tavisorPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QColor fill = p.accent;
    fill.setAlphaF(0.08);
    const double border = hasFocus() ? 2 : 1.5;
    painter.setPen(QPen(p.accent, border));
    painter.setBrush(fill);
    painter.drawRoundedRect(
        QRectF(rect()).adjusted(border / 2, border / 2, -border / 2, -border / 2), 10, 10);
    // Centred in height: in a field 38 high the icon of 16 starts at (38 - 16) / 2 = 11.
    paintGlyph(painter, QRectF(12, (height() - 16) / 2.0, 16, 16), glyphs::search, p.accent);
  }
  QLineEdit::paintEvent(event);
}

void LanguageSearch::changeEvent(QEvent* event) {
  QLineEdit::changeEvent(event);
  // Keeps the field in step when the theme changes while the page exists.
  if (event->type() == QEvent::PaletteChange)
    restyle();
}

void LanguageSearch::restyle() {
  // Only a new theme restyles: setting the colours below is itself a palette change.
  const TavisorPalette& p = tavisorPalette(this);
  if (styledFor_ == p)
    return;
  // Must be stored before setPalette() below. That call sends a palette change, which leads
  // through changeEvent() back into this method; the comparison above then ends it, where a stale
  // value would recurse without end.
  styledFor_ = p;
  QPalette colours = palette();
  // The base class would otherwise fill the text area and cover the box drawn by paintEvent().
  colours.setColor(QPalette::Base, Qt::transparent);
  colours.setColor(QPalette::Text, p.foreground);
  colours.setColor(QPalette::PlaceholderText, p.muted);
  colours.setColor(QPalette::Highlight, p.accent);
  colours.setColor(QPalette::HighlightedText, p.onAccent);
  setPalette(colours);
  update();

  // The popup is a view of its own and does not take the field's colours, so it gets a style
  // sheet. name() writes a colour as #rrggbb, so any transparency in these palette colours is
  // dropped.
  QAbstractItemView* menu = completer_->popup();
  menu->setStyleSheet(
      QStringLiteral("QListView { background: %1; color: %2; border: 1px solid %3;"
                     " border-radius: 10px; padding: 4px; outline: 0; }"
                     "QListView::item { padding: 6px 8px; border-radius: 6px; }"
                     "QListView::item:selected { background: %4; color: %2; }")
          .arg(p.card.name(), p.foreground.name(), p.line.name(), p.selected.name()));
}

// ---------------------------------------------------------------------------------------

template <typename P>
std::function<void(bool)> SettingsPage::saving(const P& provider) {
  // The provider is captured by reference, so it has to outlive the page; do not pass a temporary.
  // consumer_ is read when the switch is toggled.
  return [this, &provider](bool on) {
    runChange(this, consumer_->notifier(provider).set(on), kNotSaved);
  };
}

SettingsPage::SettingsPage(ProviderScope& scope, QWidget* parent, SettingsPageOptions options)
    : QWidget(parent) {
  setObjectName(QStringLiteral("SettingsPage"));
  auto* layout = column(this);
  layout->addWidget(settingsHeading(QStringLiteral("Settings"), this));
  // Created before the sections, whose callbacks change state through it. Its callback is
  // refresh(), which needs the widgets built below.
  consumer_ = new Consumer(this, scope, [this] { refresh(); });
  layout->addWidget(buildMode());
  layout->addWidget(buildLanguages());
  layout->addWidget(buildWriting());
  layout->addWidget(buildShortcuts());
  layout->addWidget(buildAutopilot());
  layout->addWidget(buildAudio());
  layout->addWidget(buildGeneral());
  layout->addStretch(1);

  // Sets the interval only. The timer is started and stopped by showEvent() and hideEvent().
  deviceRecheck_.setInterval(options.deviceRecheck);
  connect(&deviceRecheck_, &QTimer::timeout, this,
          [this] { consumer_->scope().invalidate(microphonesProvider); });
  // Fills in the texts, lists and switch states that the build functions left open, so it has to
  // come after the last of them.
  refresh();
}

// The list of microphones is read anew at intervals while the page is visible, so a device plugged
// in meanwhile turns up. The first recheck comes one interval after showing.
void SettingsPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  deviceRecheck_.start();
}

void SettingsPage::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  // Without this a hidden page would go on asking for the devices.
  deviceRecheck_.stop();
}

// Two fixed cards with an equal stretch of 1, so they share the width evenly. Nothing here is kept
// in a field, as refresh() has nothing to update in this section.
QWidget* SettingsPage::buildMode() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::tuning, QStringLiteral("Mode"), section));
  layout->addSpacing(8);
  auto* cards = new QHBoxLayout;
  cards->setSpacing(12);
  cards->addWidget(new ModeCard(glyphs::cloud, QStringLiteral("Cloud"),
                                QStringLiteral("Fast and accurate. Your voice is processed on "
                                               "Tavisor servers and never stored."),
                                true, section),
                   1);
  cards->addWidget(new ModeCard(glyphs::laptop, QStringLiteral("Local"),
                                QStringLiteral("Everything runs on this computer, and works "
                                               "offline. Nothing leaves your device."),
                                false, section),
                   1);
  layout->addLayout(cards);
  return section;
}

QWidget* SettingsPage::buildLanguages() {
  auto* section = new QWidget(this);
  section->setObjectName(QStringLiteral("languages"));
  auto* layout = column(section);
  // Replaces the zero margins set by column(): this section has a plain title in place of a
  // SectionHeading and brings its own space above and below.
  layout->setContentsMargins(0, 12, 0, 12);
  layout->addWidget(new PaletteLabel(QStringLiteral("Languages"), &TavisorPalette::foreground,
                                     uiFont(15, 600), section));
  layout->addSpacing(3);
  languageLine_ = mutedLine(QString(), 13.5, section);
  languageLine_->setObjectName(QStringLiteral("languageLine"));
  layout->addWidget(languageLine_);

  // A widget of its own, so that showChips() can hide the chips together with the margin of 12
  // above them.
  chips_ = new QWidget(section);
  chips_->setObjectName(QStringLiteral("languageChips"));
  chipFlow_ = new FlowLayout(chips_, 8);
  chipFlow_->setContentsMargins(0, 12, 0, 0);
  layout->addWidget(chips_);

  // Adding goes through the languages notifier. The chip appears, and the entry leaves the menu,
  // when refresh() reads the new list.
  search_ = new LanguageSearch(
      [this](const QString& code) {
        runChange(this, consumer_->notifier(languagesProvider).add(code), kLanguagesFailed);
      },
      section);
  auto* searchRow = new QHBoxLayout;
  searchRow->setContentsMargins(0, 12, 0, 0);
  searchRow->addWidget(search_);
  // The field has a fixed width; the stretch holds it at the left edge.
  searchRow->addStretch(1);
  layout->addLayout(searchRow);
  // Takes the place of the search field once the limit is reached. refresh() shows one of the two
  // when signed in and neither when signed out.
  languagesFull_ =
      mutedLine(QStringLiteral("You have 3 languages. Remove one to add another."), 13, section);
  languagesFull_->setObjectName(QStringLiteral("languagesFull"));
  languagesFull_->setContentsMargins(0, 12, 0, 0);
  layout->addWidget(languagesFull_);
  return section;
}

QWidget* SettingsPage::buildWriting() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::dictionary, QStringLiteral("Writing"), section));

  // Holds the cloud icon and the line about changes that have not reached the account. refresh()
  // shows it when a change is waiting or was refused.
  pending_ = new QWidget(section);
  pending_->setObjectName(QStringLiteral("pendingLine"));
  auto* pendingRow = new QHBoxLayout(pending_);
  pendingRow->setContentsMargins(0, 0, 0, 4);
  pendingRow->setSpacing(8);
  pendingRow->addWidget(new OutlineGlyph(glyphs::cloudOff, &TavisorPalette::muted, 16, pending_), 0,
                        Qt::AlignTop);
  pendingText_ = mutedLine(QString(), 13, pending_);
  pendingText_->setObjectName(QStringLiteral("pendingText"));
  pendingRow->addWidget(pendingText_, 1);
  layout->addWidget(pending_);

  // The items pair the wire value with its label, and the callback receives the wire value. No
  // entry is current until refresh() sets one, and the same pattern serves the quality below.
  cleanup_ = new TavisorDropdown(
      std::nullopt,
      {{wireName(CleanupStyle::light), labelOf(CleanupStyle::light)},
       {wireName(CleanupStyle::polished), labelOf(CleanupStyle::polished)}},
      [this](const QString& value) {
        runChange(this,
                  consumer_->notifier(accountSettingsProvider)
                      .setCleanupStyle(cleanupStyleFromWire(value)),
                  kNotSaved);
      },
      kChoiceWidth, section);
  cleanup_->setObjectName(QStringLiteral("cleanup"));
  cleanupRow_ = new SettingRow(QStringLiteral("Cleanup"), QString(), cleanup_, section);
  layout->addWidget(cleanupRow_);

  quality_ = new TavisorDropdown(
      std::nullopt,
      {{wireName(CleanupQuality::standard), labelOf(CleanupQuality::standard)},
       {wireName(CleanupQuality::high), labelOf(CleanupQuality::high)}},
      [this](const QString& value) {
        runChange(
            this,
            consumer_->notifier(accountSettingsProvider).setQuality(cleanupQualityFromWire(value)),
            kNotSaved);
      },
      kChoiceWidth, section);
  quality_->setObjectName(QStringLiteral("quality"));
  qualityRow_ = new SettingRow(QStringLiteral("Quality"), QString(), quality_, section);
  layout->addWidget(qualityRow_);

  // Starts without items, because they are the account's languages, which refresh() supplies.
  target_ = new TavisorDropdown(
      std::nullopt, {},
      [this](const QString& code) {
        // The empty code belongs to the dash that stands in when there are no languages; it must
        // not be saved as a target.
        if (code.isEmpty())
          return;
        runChange(this, consumer_->notifier(accountSettingsProvider).setTargetLanguage(code),
                  kNotSaved);
      },
      190, section);
  target_->setObjectName(QStringLiteral("translateInto"));
  targetRow_ = new SettingRow(QStringLiteral("Translate into"), QString(), target_, section);
  layout->addWidget(targetRow_);

  // The formality rows get their own container, so showFormality() can delete and add rows without
  // disturbing the ones above.
  auto* rows = new QWidget(section);
  formalityRows_ = column(rows);
  layout->addWidget(rows);
  return section;
}

QWidget* SettingsPage::buildShortcuts() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::keyboard, QStringLiteral("Shortcuts"), section));
  lead_ = new TavisorDropdown(
      std::nullopt, {},
      [this](const QString& label) {
        // The drop-down uses the label as its value, so the label has to be turned back into a
        // lead. That works because refresh() fills leads_ and leadLabels_ together in the same
        // order. Labels must differ: of two equal ones the first would be taken.
        const qsizetype index = leadLabels_.indexOf(label);
        // A label that is no longer listed gives -1, which must not be used as an index.
        if (index < 0)
          return;
        runChange(this, consumer_->notifier(shortcutsProvider).setLead(leads_[index]), kNotSaved);
      },
      190, section);
  lead_->setObjectName(QStringLiteral("lead"));
  layout->addWidget(new SettingRow(
      QStringLiteral("Dictation key"),
      QStringLiteral("Tap it to start and stop. Every other shortcut follows it, so they never "
                     "collide."),
      lead_, section));
  layout->addSpacing(10);
  now_ = mutedLine(QString(), 12.5, section);
  now_->setObjectName(QStringLiteral("shortcutsNow"));
  layout->addWidget(now_);
  return section;
}

QWidget* SettingsPage::buildAutopilot() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::bolt, QStringLiteral("Autopilot"), section));
  // The row is kept because its subtitle depends on the platform; the row of the complex tasks
  // below has a fixed text and is not kept.
  simpleTasksRow_ = switchRow(section, "autopilot", QStringLiteral("Simple tasks"),
                              simpleTasksLine(true), saving(autopilotEnabledProvider), autopilot_);
  switchRow(section, "autopilotComplex", QStringLiteral("Complex tasks (beta)"),
            QStringLiteral("A task that takes several steps is thought through and worked one "
                           "step at a time, checking what happened before deciding the next. "
                           "Slower, and it costs more."),
            saving(autopilotComplexProvider), complex_);
  // Starts empty. refresh() adds, changes or removes the key caps to match the shortcut in force.
  autopilotKeys_ = new QWidget(section);
  autopilotKeys_->setObjectName(QStringLiteral("autopilotKeys"));
  auto* keys = new QHBoxLayout(autopilotKeys_);
  keys->setContentsMargins(0, 0, 0, 0);
  keys->setSpacing(6);
  layout->addWidget(new SettingRow(QStringLiteral("Shortcut"),
                                   QStringLiteral("Tap to start, tap again to run the command."),
                                   autopilotKeys_, section));
  layout->addSpacing(2);
  autopilotPrivacy_ = mutedLine(QString(), 12.5, section);
  autopilotPrivacy_->setObjectName(QStringLiteral("autopilotPrivacy"));
  layout->addWidget(autopilotPrivacy_);
  layout->addSpacing(6);
  return section;
}

QWidget* SettingsPage::buildAudio() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::microphone, QStringLiteral("Audio"), section));
  // The empty string stands for the system default, both as the value of the first item and as the
  // current one.
  microphone_ = new TavisorDropdown(
      QString(), {{QString(), QStringLiteral("System default")}},
      [this](const QString& id) {
        // Translates between the two ways of saying "no choice": the empty id of the drop-down
        // becomes nullopt in the stored setting. Any other id is stored as it is.
        runChange(this,
                  consumer_->notifier(microphoneProvider)
                      .set(id.isEmpty() ? std::nullopt : std::optional<QString>(id)),
                  kNotSaved);
      },
      240, section);
  microphone_->setObjectName(QStringLiteral("microphone"));
  microphone_->elideInTheMiddle();
  layout->addWidget(new SettingRow(QStringLiteral("Microphone"),
                                   QStringLiteral("The microphone Tavisor uses."), microphone_,
                                   section));
  switchRow(section, "sounds", QStringLiteral("Interaction sounds"),
            QStringLiteral("Play a sound when dictation starts and stops."),
            saving(interactionSoundsProvider), sounds_);
  return section;
}

QWidget* SettingsPage::buildGeneral() {
  auto* section = new QWidget(this);
  auto* layout = column(section);
  layout->addWidget(new SectionHeading(Icon::laptop, QStringLiteral("General"), section));
  appearance_ = new TavisorDropdown(
      std::nullopt,
      {{themeModeName(ThemeMode::system), QStringLiteral("System")},
       {themeModeName(ThemeMode::light), QStringLiteral("Light")},
       {themeModeName(ThemeMode::dark), QStringLiteral("Dark")}},
      [this](const QString& name) {
        // A name that matches no mode is ignored and leaves the theme as it was.
        if (const std::optional<ThemeMode> mode = themeModeFromName(name))
          consumer_->notifier(themeModeProvider).set(*mode);
      },
      kChoiceWidth, section);
  appearance_->setObjectName(QStringLiteral("appearance"));
  layout->addWidget(new SettingRow(QStringLiteral("Appearance"),
                                   QStringLiteral("Light, dark, or match your system."),
                                   appearance_, section));

  switchRow(
      section, "launchAtLogin", QStringLiteral("Launch at login"),
      QStringLiteral("Open Tavisor when you log in."),
      [this](bool on) {
        // Taken now as a plain pointer because the failure callback can run after the page is
        // destroyed. The scope itself must still exist when the change ends.
        ProviderScope* scope = &consumer_->scope();
        runChange(this, consumer_->notifier(launchAtLoginProvider).set(on), kLoginItemFailed,
                  // The switch then shows what the host reports.
                  [scope] { scope->invalidate(launchAtLoginProvider); });
      },
      launchAtLogin_);

  // Only a Mac keeps an icon for a program whose window is closed; on other desktops a hidden
  // window has no taskbar entry, so the row is left out there.
  dockRow_ = switchRow(
      section, "showInDock", QStringLiteral("Show in Dock"),
      QStringLiteral("Keep Tavisor in the Dock when its window is closed."),
      [this](bool on) {
        runChange(this, consumer_->notifier(showInDockProvider).set(on), kDockFailed);
      },
      dock_);
  // switchRow() names the switch, not the row. The row needs its own name because refresh() hides
  // it as a whole.
  dockRow_->setObjectName(QStringLiteral("showInDockRow"));
  return section;
}

// Brings the page in line with the providers in one pass, whichever of them changed. It can run
// often, so steps that would rebuild widgets or lists compare with what is shown first. It sets
// values and saves nothing.
void SettingsPage::refresh() {
  const bool signedIn = signedInUser(consumer_->watch(currentUserProvider)).has_value();
  // While the languages are loading or could not be read they count as none, and the page shows
  // its text for an empty list.
  const QStringList chosen = consumer_->watch(languagesProvider).valueOr({});
  const AsyncValue<AccountSettingsState> account = consumer_->watch(accountSettingsProvider);
  const AccountSettings settings = consumer_->watch(settingsProvider);
  const DictationShortcuts shortcuts = consumer_->watch(shortcutsProvider);
  const TargetPlatform platform = consumer_->watch(hostPlatformProvider);

  // Languages.
  languageLine_->setText(!signedIn          ? kSignedOutLine
                         : chosen.isEmpty() ? kNoLanguageLine
                                            : kLanguagesLine);
  showChips(chosen, signedIn);
  // At or above the limit, so a stored list that is longer than allowed also hides the search
  // field.
  const bool full = chosen.size() >= Languages::kMaxLanguages;
  search_->setChosen(chosen);
  search_->setVisible(signedIn && !full);
  languagesFull_->setVisible(signedIn && full);

  // Writing.
  const bool notSaved = account.hasValue() && account.value().notSaved();
  pending_->setVisible(account.hasValue() && (account.value().pendingSync() || notSaved));
  setRowSubtitle(cleanupRow_, hintOf(settings.cleanupStyle()));
  cleanup_->setCurrent(wireName(settings.cleanupStyle()));
  // Signed out, the writing settings stay visible with their current values but cannot be changed.
  setUsable(cleanup_, signedIn);
  setRowSubtitle(qualityRow_, hintOf(settings.llmQuality()));
  quality_->setCurrent(wireName(settings.llmQuality()));
  setUsable(quality_, signedIn);

  const QString fn = fnCaption(desktopOrMac(consumer_->watch(desktopFactsProvider)));
  // The lines are used by position throughout this method: 0 is dictation, 1 translation and 2
  // Autopilot. A change to their order in shortcutLines() has to be followed here.
  const QList<ShortcutLine> lines = shortcutLines(shortcuts, platform, fn);
  const QString translate = captionOf(lines[1]);
  // The translation targets and formality rows follow the languages in the account settings, while
  // the chips and the search above follow languagesProvider.
  const QStringList languages = settings.languages();
  setRowSubtitle(targetRow_,
                 languages.isEmpty()
                     ? QStringLiteral("Add a language above to use ") + translate + QLatin1Char('.')
                     : QStringLiteral("What ") + translate + QStringLiteral(" translates into."));
  TavisorDropdown::Items targets;
  for (const QString& code : languages)
    targets.append({code, languageFor(code).label()});
  // Gives the disabled drop-down something to show. Its empty value is also what value_or() yields
  // below when no target is set, so the dash becomes the current entry.
  if (targets.isEmpty())
    targets.append({QString(), QStringLiteral("—")});
  target_->setItems(targets);
  target_->setCurrent(settings.translationTarget().value_or(QString()));
  setUsable(target_, signedIn && !languages.isEmpty());
  showFormality(languages, settings.formality(), signedIn);

  // Shortcuts: the leads of the platform the bindings in force were derived for, each named
  // by this desktop's keys.
  const TargetPlatform bindings = consumer_->watch(shortcutPlatformProvider);
  // The lists are rebuilt together, one label for each lead in the same order, because the
  // drop-down's callback finds the lead by the position of its label.
  leads_ = leadChoices(bindings);
  leadLabels_.clear();
  TavisorDropdown::Items leadItems;
  for (const ShortcutModifiers& lead : leads_) {
    // Derives the full set of shortcuts from this lead and takes the keys of its first line,
    // dictation, so the choice reads exactly as the shortcut would.
    const QString label =
        captionOf(shortcutLines(DictationShortcuts::fromLead(lead, bindings), platform, fn)[0],
                  QStringLiteral(" + "));
    leadLabels_ << label;
    leadItems.append({label, label});
  }
  lead_->setItems(leadItems);
  // With the third lead in force this is 2. Modifiers that match no lead give -1, and the first
  // label is shown instead; value() returns an empty string should the list be empty.
  qsizetype current = leads_.indexOf(shortcuts.dictate.modifiers());
  lead_->setCurrent(leadLabels_.value(current < 0 ? 0 : current));
  now_->setText(QStringLiteral("Now: ") + captionOf(lines[0]) + QStringLiteral(" to dictate, ") +
                translate + QStringLiteral(" to translate, ") + captionOf(lines[2]) +
                QStringLiteral(" for Autopilot."));

  // Autopilot.
  const bool autopilotOn = consumer_->watch(autopilotEnabledProvider);
  autopilot_->setOn(autopilotOn);
  setRowSubtitle(simpleTasksRow_, simpleTasksLine(platform == TargetPlatform::macOS));
  complex_->setOn(consumer_->watch(autopilotComplexProvider));
  // Complex tasks depend on the first switch. While that is off, this one still shows its own
  // stored state but is dimmed.
  setUsable(complex_, autopilotOn);
  // Reuses the caps already there. Going from 2 caps to 3 keys changes caps 0 and 1 and adds one;
  // going from 3 to 2 changes the first two and deletes the last. The list is a copy taken
  // beforehand, so deleting a cap does not shift the indexes, and it follows the order in which
  // the caps were added.
  QList<KeyCap*> caps = autopilotKeys_->findChildren<KeyCap*>();
  for (qsizetype i = 0; i < std::max(caps.size(), lines[2].keys.size()); ++i) {
    if (i >= lines[2].keys.size()) {
      delete caps[i];
    } else if (i < caps.size()) {
      caps[i]->setKey(lines[2].keys[i]);
    } else {
      autopilotKeys_->layout()->addWidget(new KeyCap(lines[2].keys[i], autopilotKeys_));
    }
  }

  // Audio: a chosen device that is not connected shows as the system default.
  const QList<MicrophoneEntry> devices = consumer_->watch(microphonesProvider).valueOr({});
  const std::optional<QString> microphone = consumer_->watch(microphoneProvider);
  TavisorDropdown::Items inputs{{QString(), QStringLiteral("System default")}};
  bool listed = false;
  for (const MicrophoneEntry& device : devices) {
    inputs.append({device.id, device.label});
    // Looks for the stored device among those connected now. If it is missing only the display
    // falls back; the stored choice is untouched and shows again once the device returns.
    listed = listed || (microphone && device.id == *microphone);
  }
  microphone_->setItems(inputs);
  // The optional is read only when listed is true, which implies that it holds a value.
  microphone_->setCurrent(listed ? *microphone : QString());
  sounds_->setOn(consumer_->watch(interactionSoundsProvider));

  // General.
  appearance_->setCurrent(themeModeName(consumer_->watch(themeModeProvider)));
  const AsyncValue<bool> login = consumer_->watch(launchAtLoginProvider);
  // Off while the state is loading or could not be read. During loading the switch is also
  // disabled, so the provisional state cannot be toggled.
  launchAtLogin_->setOn(login.hasValue() && login.value());
  launchAtLogin_->setEnabled(!login.isLoading());
  const AsyncValue<DesktopFacts> facts = consumer_->watch(desktopFactsProvider);
  // Stays hidden until the facts have arrived and say that this is a Mac.
  dockRow_->setVisible(facts.hasValue() && facts.value().isMac);
  // Before the facts arrive the texts are worded for a Mac, as with the Fn caption above.
  const QString machine = facts.valueOr(DesktopFacts::mac()).thisComputer();
  // A refused change takes precedence over one that is merely waiting.
  pendingText_->setText(notSaved ? kNotSavedLine : pendingLine(machine));
  autopilotPrivacy_->setText(autopilotPrivacyLine(machine));
  dock_->setOn(consumer_->watch(showInDockProvider));
}

// The chips are compared with the codes and the signed-in state together, since signing in or out
// adds or removes the remove buttons although the languages are the same.
void SettingsPage::showChips(const QStringList& codes, bool signedIn) {
  const std::pair<QStringList, bool> wanted{codes, signedIn};
  if (chipsShown_ == wanted)
    return;
  chipsShown_ = wanted;
  // takeAt() hands over the layout item but not its widget, so both are deleted, the widget first
  // because it is reached through the item.
  while (QLayoutItem* item = chipFlow_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  for (const QString& code : codes) {
    chipFlow_->addWidget(new LanguageChip(
        code, signedIn,
        [this, code] {
          // The code is captured as a copy; the loop's reference would no longer be valid when the
          // button is clicked.
          runChange(this, consumer_->notifier(languagesProvider).remove(code), kLanguagesFailed);
        },
        chips_));
  }
  // Hiding the empty container also drops its top margin of 12.
  chips_->setVisible(!codes.isEmpty());
}

// Works in two steps: the rows are rebuilt if the languages differ from those shown, then the
// current choice of each row is set. A mere change of formality therefore keeps the existing
// drop-downs.
void SettingsPage::showFormality(const QStringList& codes,
                                 const AccountSettings::FormalityMap& chosen, bool signedIn) {
  QStringList shown;
  for (const FormalityRow& row : formality_)
    shown << row.code;
  // The order counts too: the same languages in another order rebuild the rows so that they follow
  // the list.
  if (shown != codes) {
    for (const FormalityRow& row : formality_)
      delete row.row;
    // The entries point to rows that were just deleted and must go before new ones are added.
    formality_.clear();
    for (const QString& code : codes) {
      const QString label = languageFor(code).label();
      auto* dropdown = new TavisorDropdown(
          std::nullopt,
          {{QStringLiteral("default"), labelOf(Formality::byDefault)},
           {QStringLiteral("polite"), labelOf(Formality::polite)},
           {QStringLiteral("casual"), labelOf(Formality::casual)}},
          [this, code](const QString& value) {
            runChange(this,
                      consumer_->notifier(accountSettingsProvider)
                          .setFormality(code, formalityFromWire(value)),
                      kNotSaved);
          },
          kChoiceWidth);
      dropdown->setObjectName(QStringLiteral("formality:") + code);
      auto* row = new SettingRow(label + QStringLiteral(" formality"),
                                 QStringLiteral("How formal translations into ") + label +
                                     QStringLiteral(" should sound."),
                                 dropdown, formalityRows_->parentWidget());
      formalityRows_->addWidget(row);
      formality_.append({code, row, dropdown});
    }
  }
  for (const FormalityRow& row : formality_) {
    // A language without an entry in the map uses the default formality.
    const Formality formality = chosen.value(row.code, Formality::byDefault);
    // A formality without a wire name is shown as "default", the value of the first item. The
    // values written in the items above have to match the wire names, or the stored choice would
    // find no entry.
    row.dropdown->setCurrent(wireName(formality).value_or(QStringLiteral("default")));
    setUsable(row.dropdown, signedIn);
  }
}

}  // namespace tavisor
