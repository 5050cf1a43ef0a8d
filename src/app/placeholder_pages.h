#pragma once

#include <router/router_view.h>

#include <QLabel>
#include <QWidget>

namespace tavisor {

// Stands in for a screen that is not built yet: its name, centred.
class PlaceholderPage : public QWidget {
  Q_OBJECT

 public:
  PlaceholderPage(const QString& pageName, QWidget* parent = nullptr);
  const QString& pageName() const { return name_; }

 private:
  QString name_;
};

// Stands in for the dashboard's frame: the location above the routed page.
class PlaceholderShell : public RouteShell {
  Q_OBJECT

 public:
  PlaceholderShell(const QString& location, QWidget* child, QWidget* parent = nullptr);
  void setLocation(const QString& location) override;
  const QString& location() const { return location_; }

 private:
  QLabel* heading_;
  QString location_;
};

}  // namespace tavisor
