#pragma once

#include <qcoro/qcorotask.h>

#include <QString>
#include <QWidget>

namespace tavisor {

class PillButton;

// What a confirmation asks: a title, what happens, and the label of the button that does it.
struct Confirmation {
  QString title;
  QString text;
  QString confirmLabel;
};

// A question over the window with "Cancel" and a filled button that confirms. Cancel has the
// focus, so that Return alone never deletes anything.
class ConfirmDialog : public QWidget {
  Q_OBJECT

 public:
  explicit ConfirmDialog(const Confirmation& question, QWidget* parent = nullptr);
  PillButton* cancelButton() const { return cancel_; }
  PillButton* confirmButton() const { return confirm_; }

 signals:
  void answered(bool yes);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  PillButton* cancel_;
  PillButton* confirm_;
};

// Shows the question over the context's window; true only when the user confirmed. Escape,
// a click beside it and Cancel answer no.
QCoro::Task<bool> confirm(QWidget* context, Confirmation question);

// Paints a dialog's card: the palette's `card`, rounded.
void paintDialogCard(QWidget* dialog);

}  // namespace tavisor
