#pragma once

#include "features/state/dashboard/dashboard_page.h"
#include "platform/app/app_platform.h"
#include "platform/ui/shared_controls.h"
#include "platform/window/window_facility.h"

#include <router/router_view.h>

#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class QVBoxLayout;

namespace tavisor {

class Consumer;
class ProviderScope;

// What the shell asks of the rest of the program.
struct DashboardShellActions {
  // Goes to a path of the router.
  std::function<void(const QString& path)> navigate;
  // Opens the settings dialog over the context's window on a section.
  std::function<void(QWidget* context, SettingsSection section)> openSettings;
};

// One page of the sidebar: its icon and label, on the selected colour while it is chosen.
class SidebarItem : public TavisorButton {
  Q_OBJECT

 public:
  SidebarItem(DashboardPage page, QWidget* parent = nullptr);
  DashboardPage page() const { return page_; }
  bool selected() const { return selected_; }
  // The background blends to its new colour over 200 ms, or changes at once.
  void setSelected(bool selected, bool animate = true);
  // How far the background is towards the selected colour, 0 to 1.
  double selectedShown() const;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DashboardPage page_;
  bool selected_ = false;
  QVariantAnimation blend_;
};

// The top edge of the window, by which the window is dragged (it has no title bar).
class WindowDragArea : public QWidget {
  Q_OBJECT

 public:
  explicit WindowDragArea(QWidget* parent = nullptr);

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

 private:
  std::optional<QPoint> grab_;  // where the pointer holds the window, while dragging by hand
};

// The dashboard's frame: the sidebar with the pages and the settings buttons beside the
// routed page, the drag strip over the top. Every time the main window gains focus it has
// the account's activity, its learned style, and pending settings and dictionary changes
// brought up to date. While it exists the saved dictations stay loaded.
class DashboardShell : public RouteShell, public WindowListener {
  Q_OBJECT

 public:
  static constexpr int kSidebarWidth = 236;
  static constexpr int kDragHeight = 28;

  DashboardShell(ProviderScope& scope, DashboardShellActions actions, const QString& location,
                 QWidget* child, QWidget* parent = nullptr);
  ~DashboardShell() override;

  void setLocation(const QString& location) override;
  const QString& location() const { return location_; }
  std::optional<DashboardPage> selectedPage() const { return dashboardPageAt(location_); }
  QList<SidebarItem*> items() const { return items_; }
  WindowDragArea* dragArea() const { return drag_; }

  void onWindowFocus() override;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void followWindowFocus();
  void followDesktop();
  void select(const QString& location, bool animate);

  ProviderScope& scope_;
  DashboardShellActions actions_;
  QString location_;
  QList<SidebarItem*> items_;
  WindowDragArea* drag_ = nullptr;
  QVBoxLayout* sidebarColumn_ = nullptr;
  Consumer* desktop_ = nullptr;
  // Focus comes from the window facility when the program has one, else from the window.
  QPointer<WindowFacility> facility_;
  QPointer<QWidget> watchedWindow_;
};

}  // namespace tavisor
