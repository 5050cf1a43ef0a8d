#include "app/placeholder_pages.h"

#include <QVBoxLayout>

namespace tavisor {

PlaceholderPage::PlaceholderPage(const QString& pageName, QWidget* parent)
    : QWidget(parent), name_(pageName) {
  setObjectName(pageName);
  auto* label = new QLabel(pageName, this);
  label->setTextFormat(Qt::PlainText);
  label->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(label);
}

PlaceholderShell::PlaceholderShell(const QString& location, QWidget* child, QWidget* parent)
    : RouteShell(parent), heading_(new QLabel(this)) {
  setObjectName(QStringLiteral("DashboardShell"));
  heading_->setTextFormat(Qt::PlainText);
  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading_);
  layout->addWidget(child, 1);
  setLocation(location);
}

void PlaceholderShell::setLocation(const QString& location) {
  location_ = location;
  heading_->setText(location);
}

}  // namespace tavisor
