#include "platform/ui/dialog_host.h"

#include <async/completer.h>

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollArea>

#include <functional>

namespace tavisor {

namespace {

// Black at 55 % over everything beneath one panel; it takes the clicks meant for what it
// covers.
class Barrier : public QWidget {
 public:
  Barrier(QWidget* host, std::function<void(QWidget*)> pressed)
      : QWidget(host), pressed_(std::move(pressed)) {
    setObjectName(QStringLiteral("DialogBarrier"));
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, qRound(0.55 * 255)));
  }
  void mousePressEvent(QMouseEvent* event) override {
    event->accept();
    pressed_(this);
  }
  void mouseReleaseEvent(QMouseEvent* event) override { event->accept(); }
  void mouseDoubleClickEvent(QMouseEvent* event) override { event->accept(); }
  void wheelEvent(QWheelEvent* event) override { event->accept(); }

 private:
  std::function<void(QWidget*)> pressed_;
};

// Brings the widget into view in every scrolling area it sits in, innermost first.
void bringIntoView(QWidget* widget) {
  for (QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
    if (auto* area = qobject_cast<QScrollArea*>(up))
      area->ensureWidgetVisible(widget, 16, 16);
  }
}

}  // namespace

DialogHost::DialogHost(QWidget* window) : QWidget(window) {
  setObjectName(QStringLiteral("DialogHost"));
  setGeometry(window->rect());
  window->installEventFilter(this);
  // A control that had the focus and went away (hidden, disabled, deleted) leaves it to Qt,
  // which may hand it to the page beneath: it goes back to the top panel.
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* now) { keepFocusInTop(now); });
  hide();
}

DialogHost::~DialogHost() {
  // The panels go with the host's children, after its own members: they must not call back.
  for (const Entry& entry : stack_) {
    if (entry.panel)
      entry.panel->disconnect(this);
  }
}

DialogHost* DialogHost::of(QWidget* widget) {
  QWidget* window = widget->window();
  if (auto* host = window->findChild<DialogHost*>(QString(), Qt::FindDirectChildrenOnly))
    return host;
  return new DialogHost(window);
}

void DialogHost::open(QWidget* panel, bool barrierDismissible) {
  auto* barrier = new Barrier(this, [this](QWidget* which) { barrierPressed(which); });
  stack_.append({panel, barrierDismissible, QApplication::focusWidget(), barrier});
  panel->setParent(this);
  connect(panel, &QObject::destroyed, this, [this, panel] {
    for (qsizetype i = 0; i < stack_.size(); ++i) {
      if (stack_[i].panel.isNull() || stack_[i].panel == panel) {
        delete stack_[i].barrier;
        stack_.removeAt(i);
        emit closed(panel);
        break;
      }
    }
    if (stack_.isEmpty())
      hide();
  });
  setGeometry(parentWidget()->rect());
  show();
  raise();
  barrier->setGeometry(rect());
  barrier->show();
  barrier->raise();
  panel->show();
  panel->raise();
  layoutPanels();
  // The panel's own choice of field, else its first control.
  if (panel->focusProxy())
    panel->setFocus(Qt::OtherFocusReason);
  else
    focusNextPrevChild(true);
  update();
}

QCoro::Task<> DialogHost::exec(QWidget* panel, bool barrierDismissible) {
  // Also done when the panel or the host goes without a close (its window closing): a
  // coroutine left waiting on a signal that never comes would never be freed.
  Completer<> done;
  QObject listener;
  auto finish = [done]() mutable { done.complete(); };
  connect(this, &DialogHost::closed, &listener, [finish, panel](QWidget* which) mutable {
    if (which == panel)
      finish();
  });
  connect(this, &QObject::destroyed, &listener, finish);
  connect(panel, &QObject::destroyed, &listener, finish);
  open(panel, barrierDismissible);
  co_await done.future();
}

QWidget* DialogHost::top() const {
  return stack_.isEmpty() ? nullptr : stack_.last().panel.data();
}

void DialogHost::close(QWidget* panel) {
  if (!panel)
    panel = top();
  for (qsizetype i = 0; i < stack_.size(); ++i) {
    if (stack_[i].panel != panel)
      continue;
    const QPointer<QWidget> focus = stack_[i].previousFocus;
    delete stack_[i].barrier;
    stack_.removeAt(i);
    panel->hide();
    panel->disconnect(this);
    panel->deleteLater();
    if (stack_.isEmpty())
      hide();
    else
      stack_.last().panel->setFocus(Qt::OtherFocusReason);
    if (focus)
      focus->setFocus(Qt::OtherFocusReason);
    emit closed(panel);
    update();
    return;
  }
}

void DialogHost::layoutPanels() {
  for (const Entry& entry : stack_) {
    if (entry.barrier)
      entry.barrier->setGeometry(rect());
    if (!entry.panel)
      continue;
    QSize size = entry.panel->sizeHint();
    // Wrapped text needs the height of its lines at the width the panel gets.
    if (entry.panel->hasHeightForWidth())
      size.setHeight(std::max(size.height(), entry.panel->heightForWidth(size.width())));
    size = size.boundedTo(this->size() - QSize(32, 32));
    size = size.expandedTo(entry.panel->minimumSizeHint().boundedTo(this->size()));
    entry.panel->resize(size);
    // The panel's own limits may have changed the size.
    const QSize shown = entry.panel->size();
    entry.panel->move((width() - shown.width()) / 2, (height() - shown.height()) / 2);
  }
}

void DialogHost::paintEvent(QPaintEvent*) {
  // Each panel's barrier dims what lies beneath it; the host itself is clear.
}

void DialogHost::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!stack_.isEmpty() && stack_.last().dismissible)
    close(stack_.last().panel);
}

void DialogHost::barrierPressed(QWidget* barrier) {
  // Only the top panel's barrier can be reached; it closes its panel when that may.
  if (!stack_.isEmpty() && stack_.last().barrier == barrier && stack_.last().dismissible)
    close(stack_.last().panel);
}

void DialogHost::keepFocusInTop(QWidget* now) {
  QWidget* panel = top();
  if (!panel || !isVisible() || !window()->isActiveWindow())
    return;
  // A popup of the panel's own (a list, a menu) is a window of its own and may have it.
  if (now && (now->window() != window() || panel->isAncestorOf(now) || now == panel))
    return;
  QMetaObject::invokeMethod(
      this,
      [this, panel = QPointer<QWidget>(panel)] {
        QWidget* focus = QApplication::focusWidget();
        if (!panel || panel != top() ||
            (focus && (focus->window() != window() || panel->isAncestorOf(focus))))
          return;
        focusNextPrevChild(true);
      },
      Qt::QueuedConnection);
}

void DialogHost::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Escape && top()) {
    close(top());
    return;
  }
  QWidget::keyPressEvent(event);
}

bool DialogHost::event(QEvent* event) {
  // A panel whose content changed its size hint (an error line shown, a step changed):
  // its layout asks its parent, this host, to lay it out again.
  if (event->type() == QEvent::LayoutRequest)
    layoutPanels();
  return QWidget::event(event);
}

bool DialogHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == parentWidget() &&
      (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest)) {
    setGeometry(parentWidget()->rect());
    layoutPanels();
  }
  return QWidget::eventFilter(watched, event);
}

bool DialogHost::focusNextPrevChild(bool next) {
  // Tab cycles through the top panel only: the page under the barrier is out of reach.
  QWidget* panel = top();
  if (!panel)
    return QWidget::focusNextPrevChild(next);
  QList<QWidget*> chain;
  for (QWidget* w : panel->findChildren<QWidget*>()) {
    if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(panel) && w->isEnabled())
      chain.append(w);
  }
  if (chain.isEmpty())
    return true;
  // Order by the window's own tab chain.
  QList<QWidget*> ordered;
  QWidget* start = chain.first();
  QWidget* w = start;
  do {
    if (chain.contains(w) && !ordered.contains(w))
      ordered.append(w);
    w = w->nextInFocusChain();
  } while (w && w != start && ordered.size() < chain.size());
  for (QWidget* c : chain) {
    if (!ordered.contains(c))
      ordered.append(c);
  }
  const qsizetype at = ordered.indexOf(QApplication::focusWidget());
  qsizetype target = at < 0 ? (next ? 0 : ordered.size() - 1)
                            : (at + (next ? 1 : -1) + ordered.size()) % ordered.size();
  ordered[target]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  bringIntoView(ordered[target]);
  return true;
}

}  // namespace tavisor
