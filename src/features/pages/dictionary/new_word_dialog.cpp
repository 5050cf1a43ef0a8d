/*
 * Asks for one new term in a card and hands the answer to an awaiting coroutine. An edit of the
 * field runs refresh, which judges the trimmed text, sets the note and gives or takes the action
 * of Add. Add and the Return key both lead to submit, which judges the text again before it emits
 * finished; Cancel emits the same signal with no word. showNewWordDialog stores what finished
 * carries and only then closes the dialog, so the answer is in place when the wait ends.
 */
#include "features/pages/dictionary/new_word_dialog.h"

#include "platform/fonts/ui_fonts.h"
#include "platform/ui/confirm_dialog.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/page_glyphs.h"
#include "platform/ui/shared_controls.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QVBoxLayout>

#include <memory>

namespace tavisor {

NewWordDialog::NewWordDialog(QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("NewWordDialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(14);
  auto* title =
      new PaletteLabel(QStringLiteral("New word"), &TavisorPalette::foreground, uiFont(22, 600));
  title->setObjectName(QStringLiteral("title"));
  column->addWidget(title);

  field_ = new QLineEdit;
  field_->setObjectName(QStringLiteral("term"));
  field_->setFixedWidth(360);
  field_->setMinimumHeight(40);
  field_->setFont(uiFont(15));
  field_->setTextMargins(8, 0, 8, 0);
  field_->setPlaceholderText(QStringLiteral("For example, a name or product"));
  field_->setAccessibleName(QStringLiteral("New word"));
  connect(field_, &QLineEdit::textChanged, this, &NewWordDialog::refresh);
  connect(field_, &QLineEdit::returnPressed, this, &NewWordDialog::submit);
  column->addWidget(field_);

  noteRow_ = new QWidget;
  auto* noteLine = new QHBoxLayout(noteRow_);
  noteLine->setContentsMargins(0, 0, 0, 0);
  noteLine->setSpacing(8);
  noteGlyph_ = new GlyphMark(Glyph::info, &TavisorPalette::muted, 18);
  note_ = new PaletteLabel(QString(), &TavisorPalette::muted, uiFont(13));
  note_->setObjectName(QStringLiteral("note"));
  note_->setWordWrap(true);
  // The field's width less the glyph and the gap, 334, so that the note row is as wide as the
  // field.
  note_->setFixedWidth(360 - 18 - 8);
  noteLine->addWidget(noteGlyph_, 0, Qt::AlignTop);
  noteLine->addWidget(note_, 1);
  column->addWidget(noteRow_);

  never_ = new QCheckBox(QStringLiteral("Never translate"));
  never_->setObjectName(QStringLiteral("neverTranslate"));
  never_->setFont(uiFont(15, 600));
  column->addWidget(never_);
  auto* subtitle = new PaletteLabel(QStringLiteral("Keep this word the same in every language."),
                                    &TavisorPalette::muted, uiFont(13));
  subtitle->setContentsMargins(26, 0, 0, 0);
  subtitle->setWordWrap(true);
  // Takes back 10 of the column's spacing of 14, so that the explanation sits close under its
  // checkbox.
  column->addSpacing(-10);
  column->addWidget(subtitle);

  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  actions->addStretch(1);
  auto* cancel = new PillButton(QStringLiteral("Cancel"), [this] { emit finished(std::nullopt); });
  cancel->setObjectName(QStringLiteral("cancel"));
  add_ = new PillButton(
      QStringLiteral("Add"), [this] { submit(); }, std::nullopt, true);
  add_->setObjectName(QStringLiteral("add"));
  actions->addWidget(cancel);
  actions->addWidget(add_);
  column->addSpacing(6);
  column->addLayout(actions);
  setFocusProxy(field_);
  // textChanged has not fired yet, so this first run brings the note and Add in line with the
  // empty field: Add starts without an action.
  refresh();
}

// Visibility decides, not the text: refresh leaves the long-term warning in the label even while
// the row is hidden. isVisibleTo also answers before the dialog is on screen.
QString NewWordDialog::note() const {
  return noteRow_->isVisibleTo(this) ? note_->text() : QString();
}

void NewWordDialog::refresh() {
  const QString trimmed = field_->text().trimmed();
  const std::optional<QString> problem = termProblem(trimmed);
  if (problem) {
    noteGlyph_->setGlyph(Glyph::info, &TavisorPalette::foreground);
    note_->setColor(&TavisorPalette::foreground);
    note_->setText(*problem);
  } else {
    noteGlyph_->setGlyph(Glyph::info, &TavisorPalette::muted);
    note_->setColor(&TavisorPalette::muted);
    note_->setText(
        QStringLiteral("Over 20 characters. Tavisor still spells it your way after you "
                       "speak, but cannot use it to help recognise the words "
                       "themselves."));
  }
  // A problem shows at any length, the warning from 21 trimmed characters on: 20 letters and a
  // trailing space still count as 20 and show nothing.
  noteRow_->setVisible(problem || trimmed.size() >= kLongTermFrom);
  const bool canAdd = !trimmed.isEmpty() && !problem;
  add_->setOnPress(canAdd ? std::function<void()>([this] { submit(); }) : std::function<void()>());
}

void NewWordDialog::submit() {
  const QString trimmed = field_->text().trimmed();
  // Return calls this directly, whatever action Add has, so the conditions of refresh are checked
  // again here.
  if (trimmed.isEmpty() || termProblem(trimmed))
    return;
  emit finished(NewWord{field_->text(), never_->isChecked()});
}

void NewWordDialog::paintEvent(QPaintEvent*) {
  paintDialogCard(this);
}

QCoro::Task<std::optional<NewWord>> showNewWordDialog(QWidget* context) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new NewWordDialog;
  // Shared by this coroutine and the handler. It starts empty, so a dialog that ends without
  // finished counts as cancelled.
  auto result = std::make_shared<std::optional<NewWord>>();
  QObject::connect(dialog, &NewWordDialog::finished, host,
                   [host, dialog, result](std::optional<NewWord> word) {
                     *result = std::move(word);
                     host->close(dialog);
                   });
  co_await host->exec(dialog, false);
  co_return *result;
}

}  // namespace tavisor
