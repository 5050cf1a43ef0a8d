/*
 * Shows one text notice at a time near the bottom of a top-level window and hides it after a
 * delay. The host is a direct child of that window, which is how a later request finds it again.
 * Showing a message sets the text and colour, places the box from its new height and restarts a
 * single-shot timer whose timeout hides it.
 */
#include "platform/ui/snack_bar.h"

#include "platform/fonts/ui_fonts.h"
#include "platform/ui/tavisor_palette.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

namespace tavisor {

SnackBarHost::SnackBarHost(QWidget* window) : QWidget(window), label_(new QLabel(this)) {
  setObjectName(QStringLiteral("SnackBarHost"));
  label_->setTextFormat(Qt::PlainText);
  label_->setWordWrap(true);
  label_->setFont(uiFont(14));
  auto* layout = new QHBoxLayout(this);
  layout->setContentsMargins(18, 12, 18, 12);
  layout->addWidget(label_);
  hideTimer_.setSingleShot(true);
  connect(&hideTimer_, &QTimer::timeout, this, &QWidget::hide);
  window->installEventFilter(this);
  // An explicit hide keeps Qt from showing the empty box together with the window.
  QWidget::hide();
}

SnackBarHost* SnackBarHost::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* host = window->findChild<SnackBarHost*>(QString(), Qt::FindDirectChildrenOnly))
    return host;
  return new SnackBarHost(window);
}

void SnackBarHost::show(const QString& message) {
  label_->setText(message);
  const TavisorPalette& p = tavisorPalette(this);
  QPalette lp = label_->palette();
  // Text in the window colour stands out because paintEvent fills the box with the foreground
  // colour.
  lp.setColor(QPalette::WindowText, p.window);
  label_->setPalette(lp);
  QWidget::show();
  raise();
  place();
  // Starting a running timer restarts it, so a replacing notice gets its full time.
  hideTimer_.start(duration_);
}

QString SnackBarHost::message() const {
  return label_->text();
}

void SnackBarHost::place() {
  QWidget* window = parentWidget();
  // At most 560 wide with at least 16 free on each side: a window 400 wide gives w = 368 and x =
  // 16.
  const int w = std::min(560, window->width() - 32);
  const int h = heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height();
  setGeometry((window->width() - w) / 2, window->height() - h - 24, w, h);
}

void SnackBarHost::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  painter.setBrush(tavisorPalette(this).foreground);
  painter.drawRoundedRect(QRectF(rect()), 10, 10);
}

bool SnackBarHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
    place();
  return QWidget::eventFilter(watched, event);
}

}  // namespace tavisor
