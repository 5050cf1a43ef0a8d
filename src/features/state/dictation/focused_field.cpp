#include "features/state/dictation/focused_field.h"

#include <QApplication>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTextEdit>
#include <QValidator>
#include <QWidget>

namespace tavisor {

namespace {

bool insertInto(QLineEdit* field, const QString& text) {
  if (field->isReadOnly())
    return false;
  const QString before = field->text();
  qsizetype start = field->selectionStart();
  qsizetype length = field->selectionLength();
  if (start < 0) {
    start = field->cursorPosition();
    length = 0;
  }
  if (start < 0 || start > before.size()) {
    start = before.size();
    length = 0;
  }
  QString expected = before;
  expected.replace(start, length, text);
  if (expected.size() > field->maxLength())
    return false;
  if (const QValidator* validator = field->validator()) {
    QString probe = expected;
    int position = int(start + text.size());
    if (validator->validate(probe, position) == QValidator::Invalid)
      return false;
  }
  if (start != field->selectionStart() || length != field->selectionLength())
    field->setSelection(int(start), int(length));
  // insert() is the keyboard's own edit: textEdited and textChanged follow, and the undo
  // history holds it.
  field->insert(text);
  if (field->text() == expected)
    return true;
  // An input mask (or anything else) changed what went in: take it back whole rather than
  // leave half a dictation in the field and paste it again.
  while (field->isUndoAvailable() && field->text() != before)
    field->undo();
  return false;
}

template <typename Edit>
bool insertIntoDocument(Edit* field, const QString& text) {
  if (field->isReadOnly())
    return false;
  QTextCursor cursor = field->textCursor();
  cursor.insertText(text);
  field->setTextCursor(cursor);
  return true;
}

}  // namespace

bool insertIntoFocusedField(const QString& text) {
  for (QWidget* widget = QApplication::focusWidget(); widget; widget = widget->parentWidget()) {
    if (auto* line = qobject_cast<QLineEdit*>(widget))
      return insertInto(line, text);
    if (auto* edit = qobject_cast<QTextEdit*>(widget))
      return insertIntoDocument(edit, text);
    if (auto* plain = qobject_cast<QPlainTextEdit*>(widget))
      return insertIntoDocument(plain, text);
    if (widget->isWindow())
      break;
  }
  return false;
}

}  // namespace tavisor
