#include "overlay/overlay_panel.h"

#include <QVBoxLayout>

namespace tavisor {

OverlayPanel::OverlayPanel(QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                          Qt::WindowDoesNotAcceptFocus),
      content_(new QWidget(this)) {
  setObjectName(QStringLiteral("overlayPanel"));
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(content_);
  content_->setObjectName(QStringLiteral("overlayView"));
  resize(kDefaultWidth, kDefaultHeight);
}

}  // namespace tavisor
