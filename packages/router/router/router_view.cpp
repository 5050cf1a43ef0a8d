#include "router/router_view.h"

#include <async/failure.h>

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPropertyAnimation>
#include <QStackedLayout>
#include <QStackedWidget>

namespace tavisor {

namespace {

QWidget* plainPage(const QString& text, const QString& name) {
  auto* label = new QLabel;
  label->setObjectName(name);
  // The text holds a location from wherever it came: never read it as markup.
  label->setTextFormat(Qt::PlainText);
  label->setText(text);
  label->setAlignment(Qt::AlignCenter);
  label->setWordWrap(true);
  return label;
}

QWidget* errorPage() {
  return plainPage(RouterView::tr("This page could not be shown."), QStringLiteral("errorPage"));
}

// The widget leaves the screen now but is deleted on a later turn: the change of location
// may come from one of its own signal handlers, still running.
void discard(QWidget* widget) {
  widget->hide();
  widget->deleteLater();
}

}  // namespace

RouterView::RouterView(Router* router, QWidget* parent, std::chrono::milliseconds fade)
    : QWidget(parent), router_(router), fade_(fade), layout_(new QStackedLayout(this)) {
  layout_->setContentsMargins(0, 0, 0, 0);
  if (router_) {
    connect(router_, &Router::locationChanged, this, &RouterView::follow);
    follow();
  }
}

void RouterView::follow() {
  // A page may send the router elsewhere while it is being made: this change is finished
  // first, then the view shows where the router ended up.
  if (showing_) {
    again_ = true;
    return;
  }
  showing_ = true;
  do {
    again_ = false;
    if (router_)
      display(router_->location());
  } while (again_);
  showing_ = false;
}

QWidget* RouterView::makePage(const RouteMatch& match, const QString& location) {
  const QString path = Router::pathOf(location);
  try {
    if (QWidget* page = match.route->page(*router_))
      return page;
    qCWarning(lcRouter).noquote() << "the page of" << path << "was not made";
  } catch (...) {
    qCWarning(lcRouter).noquote() << "could not make the page of" << path << ":"
                                  << typeNameOf(std::current_exception());
  }
  return errorPage();
}

void RouterView::display(const QString& location) {
  const QString path = Router::pathOf(location);
  const auto match = router_->match(path);
  if (!match) {
    QWidget* page = plainPage(tr("Page not found: ") + location, QStringLiteral("notFoundPage"));
    replaceTop(page);
    page_ = page;
    return;
  }
  QWidget* page = makePage(*match, location);
  const bool fade = match->route->transition == Transition::Default;

  if (!match->shell) {
    replaceTop(page);
    page_ = page;
    if (fade)
      fadeIn(page);
    return;
  }

  // Inside the shell that is already up: only the page changes.
  auto* kept = qobject_cast<RouteShell*>(shell_.data());
  if (kept && shellRoute_ == match->shell && outlet_) {
    QWidget* old = page_;
    outlet_->addWidget(page);
    outlet_->setCurrentWidget(page);
    if (old) {
      outlet_->removeWidget(old);
      discard(old);
    }
    page_ = page;
    kept->setLocation(path);
    if (fade)
      fadeIn(page);
    return;
  }

  auto* outlet = new QStackedWidget;
  outlet->addWidget(page);
  QWidget* frame = nullptr;
  try {
    frame = match->shell->builder(path, outlet);
  } catch (...) {
    qCWarning(lcRouter).noquote() << "could not make the shell of" << path << ":"
                                  << typeNameOf(std::current_exception());
  }
  if (!frame) {
    if (!outlet->parent())
      delete outlet;
    QWidget* failed = errorPage();
    replaceTop(failed);
    page_ = failed;
    return;
  }
  if (!frame->isAncestorOf(outlet)) {
    qCWarning(lcRouter).noquote() << "the shell of" << path << "does not hold its page";
  }
  replaceTop(frame);
  shell_ = frame;
  outlet_ = outlet;
  shellRoute_ = match->shell;
  page_ = page;
  if (fade)
    fadeIn(frame);
}

void RouterView::replaceTop(QWidget* widget) {
  QWidget* old = top_;
  layout_->addWidget(widget);
  layout_->setCurrentWidget(widget);
  if (old) {
    layout_->removeWidget(old);
    discard(old);
  }
  top_ = widget;
  shell_ = nullptr;
  outlet_ = nullptr;
  shellRoute_ = nullptr;
}

void RouterView::fadeIn(QWidget* widget) {
  // A widget's own effect is left alone: it would be replaced and deleted.
  if (fade_.count() <= 0 || widget->graphicsEffect())
    return;
  auto* effect = new QGraphicsOpacityEffect(widget);
  effect->setOpacity(0.0);
  widget->setGraphicsEffect(effect);
  auto* animation = new QPropertyAnimation(effect, "opacity", effect);
  animation->setDuration(static_cast<int>(fade_.count()));
  animation->setStartValue(0.0);
  animation->setEndValue(1.0);
  connect(animation, &QPropertyAnimation::finished, widget, [widget, effect] {
    // Removing the effect deletes it and its animation, which is still emitting: later.
    QMetaObject::invokeMethod(
        widget,
        [widget, effect] {
          if (widget->graphicsEffect() == effect)
            widget->setGraphicsEffect(nullptr);
        },
        Qt::QueuedConnection);
  });
  animation->start();
}

}  // namespace tavisor
