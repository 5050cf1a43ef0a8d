#pragma once

#include "router/router.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QStackedLayout;
class QStackedWidget;

namespace tavisor {

// Base for a shell's frame that stays on screen while the location moves between the
// pages of its shell route: it is told each new location, and the routed page changes
// inside the `child` it was built with. A shell widget of any other class is built afresh
// for every location.
class RouteShell : public QWidget {
  Q_OBJECT

 public:
  using QWidget::QWidget;
  virtual void setLocation(const QString& location) = 0;
};

// Shows the router's current page, inside its shell when the route belongs to one, and
// follows every change of location. An unknown path shows a plain not-found page; a page
// whose factory fails shows a plain error page (and a warning).
class RouterView : public QWidget {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kDefaultFade{150};

  explicit RouterView(Router* router, QWidget* parent = nullptr,
                      std::chrono::milliseconds fade = kDefaultFade);

  // The routed page (or the not-found or error page) on screen now.
  QWidget* currentPage() const { return page_; }
  // The shell's frame around it, or null outside a shell.
  QWidget* currentShell() const { return shell_; }

 private:
  void follow();
  void display(const QString& location);
  QWidget* makePage(const RouteMatch& match, const QString& location);
  void replaceTop(QWidget* widget);
  void fadeIn(QWidget* widget);

  QPointer<Router> router_;
  std::chrono::milliseconds fade_;
  QStackedLayout* layout_ = nullptr;
  QPointer<QWidget> top_;
  QPointer<QWidget> page_;
  QPointer<QWidget> shell_;
  QPointer<QStackedWidget> outlet_;
  const ShellRoute* shellRoute_ = nullptr;
  bool showing_ = false;
  bool again_ = false;
};

}  // namespace tavisor
