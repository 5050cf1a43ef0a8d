#pragma once

#include "features/state/dictionary/term_rules.h"

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>

#include <optional>

class QCheckBox;
class QLineEdit;

namespace tavisor {

class GlyphMark;
class PaletteLabel;
class PillButton;

// From this many characters on (trimmed) a term still works but cannot help recognition.
inline constexpr int kLongTermFrom = 21;

struct NewWord {
  QString text;  // as typed
  bool neverTranslate = false;
};

// The new-word dialog: the term, whether it is never translated, Cancel and Add.
class NewWordDialog : public QWidget {
  Q_OBJECT

 public:
  explicit NewWordDialog(QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  QCheckBox* neverTranslateBox() const { return never_; }
  PillButton* addButton() const { return add_; }
  // The note under the field: a refusal, the long-term warning, or empty.
  QString note() const;

 signals:
  void finished(std::optional<NewWord> word);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void refresh();
  void submit();

  QLineEdit* field_;
  QWidget* noteRow_;
  PaletteLabel* note_;
  GlyphMark* noteGlyph_;
  QCheckBox* never_;
  PillButton* add_;
};

// Shows the dialog over the context's window (a click beside it does not close it); the
// word when the user adds one, none when cancelled.
QCoro::Task<std::optional<NewWord>> showNewWordDialog(QWidget* context);

}  // namespace tavisor
