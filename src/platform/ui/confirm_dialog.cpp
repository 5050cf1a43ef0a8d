#include "platform/ui/confirm_dialog.h"

#include "platform/fonts/ui_fonts.h"
#include "platform/ui/dialog_host.h"
#include "platform/ui/shared_controls.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

#include <memory>

namespace tavisor {

void paintDialogCard(QWidget* dialog) {
  QPainter painter(dialog);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(dialog).card);
  painter.drawRoundedRect(QRectF(dialog->rect()), 20, 20);
}

ConfirmDialog::ConfirmDialog(const Confirmation& question, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("ConfirmDialog"));
  setFixedWidth(420);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(28, 24, 28, 24);
  column->setSpacing(12);
  auto* title =
      new PaletteLabel(question.title, &TavisorPalette::foreground, uiFont(22, 600), this);
  title->setObjectName(QStringLiteral("title"));
  title->setWordWrap(true);
  column->addWidget(title);
  auto* text = new PaletteLabel(question.text, &TavisorPalette::muted, uiFont(14.5), this);
  text->setObjectName(QStringLiteral("text"));
  text->setWordWrap(true);
  column->addWidget(text);
  column->addSpacing(8);
  auto* actions = new QHBoxLayout;
  actions->setSpacing(10);
  actions->addStretch(1);
  cancel_ = new PillButton(QStringLiteral("Cancel"), [this] { emit answered(false); });
  cancel_->setObjectName(QStringLiteral("cancel"));
  confirm_ = new PillButton(
      question.confirmLabel, [this] { emit answered(true); }, std::nullopt, true);
  confirm_->setObjectName(QStringLiteral("confirm"));
  actions->addWidget(cancel_);
  actions->addWidget(confirm_);
  column->addLayout(actions);
  setFocusProxy(cancel_);
}

void ConfirmDialog::paintEvent(QPaintEvent*) {
  paintDialogCard(this);
}

QCoro::Task<bool> confirm(QWidget* context, Confirmation question) {
  DialogHost* host = DialogHost::of(context);
  auto* dialog = new ConfirmDialog(question);
  auto yes = std::make_shared<bool>(false);
  QObject::connect(dialog, &ConfirmDialog::answered, host, [host, dialog, yes](bool answer) {
    *yes = answer;
    host->close(dialog);
  });
  co_await host->exec(dialog, true);
  co_return *yes;
}

}  // namespace tavisor
