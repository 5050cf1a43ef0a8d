#include "shell/main_window.h"

#include <QCloseEvent>
#include <QVBoxLayout>

namespace tavisor {

MainWindow::MainWindow(QWidget* parent) : QWidget(parent), content_(new QWidget(this)) {
  setWindowTitle(QStringLiteral("Tavisor"));
  setObjectName(QStringLiteral("mainWindow"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  content_->setObjectName(QStringLiteral("mainView"));
  resize(1080, 720);
  setMinimumSize(880, 600);
}

void MainWindow::closeEvent(QCloseEvent* event) {
  if (allowClose_) {
    event->accept();
    return;
  }
  // The application may intercept the close itself (it sees the event first through its
  // filter); when it does not, the window still only hides.
  event->ignore();
  hide();
}

void MainWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  emit shown();
}

void MainWindow::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  emit hidden();
}

}  // namespace tavisor
