#include "platform/window/window_facility.h"

#include <async/failure.h>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

namespace tavisor {

WindowFacility::WindowFacility(QWidget* window, Terminate terminate, QObject* parent)
    : QObject(parent), window_(window), terminate_(std::move(terminate)) {
  if (!terminate_)
    terminate_ = [] { QCoreApplication::quit(); };
  if (window_)
    window_->installEventFilter(this);
}

WindowFacility::~WindowFacility() {
  if (window_)
    window_->removeEventFilter(this);
}

void WindowFacility::ensureInitialized() const {
  if (!window_)
    throw StateError(QStringLiteral("no main window"));
}

void WindowFacility::addListener(WindowListener* listener) {
  if (listener && !listeners_.contains(listener))
    listeners_.append(listener);
}

void WindowFacility::removeListener(WindowListener* listener) {
  listeners_.removeAll(listener);
}

void WindowFacility::waitUntilReadyToShow(const WindowOptions& options) {
  ensureInitialized();
  window_->setWindowTitle(options.title);
  window_->setMinimumSize(options.minimumSize);
  window_->resize(options.size.expandedTo(options.minimumSize));
  if (options.center) {
    QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
    if (!screen)
      screen = QGuiApplication::primaryScreen();
    if (screen) {
      const QRect area = screen->availableGeometry();
      QRect frame(QPoint(), window_->size());
      frame.moveCenter(area.center());
      window_->move(frame.topLeft());
    }
  }
}

void WindowFacility::setPreventClose(bool prevent) {
  preventClose_ = prevent;
}

void WindowFacility::show() {
  ensureInitialized();
  // A minimised window comes back as it was before.
  if (window_->isMinimized())
    window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
  window_->show();
}

void WindowFacility::hide() {
  ensureInitialized();
  window_->hide();
}

void WindowFacility::minimize() {
  ensureInitialized();
  window_->showMinimized();
}

void WindowFacility::focus() {
  ensureInitialized();
  window_->raise();
  window_->activateWindow();
}

void WindowFacility::destroy() {
  destroying_ = true;
  if (window_)
    window_->close();
  terminate_();
}

bool WindowFacility::isVisible() const {
  return window_ && window_->isVisible();
}

bool WindowFacility::isFocused() const {
  return window_ && window_->isActiveWindow();
}

template <typename F>
void WindowFacility::notify(F f) {
  // A listener may remove itself while it is told.
  const auto listeners = listeners_;
  for (WindowListener* listener : listeners) {
    if (listeners_.contains(listener))
      f(listener);
  }
}

bool WindowFacility::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_.data())
    return QObject::eventFilter(watched, event);
  switch (event->type()) {
    case QEvent::Close:
      if (preventClose_) {
        event->ignore();
        notify([](WindowListener* l) { l->onWindowClose(); });
        return true;
      }
      if (destroying_) {
        // The host's window only hides on close; quitting must really close it.
        event->accept();
        return true;
      }
      break;
    case QEvent::WindowActivate:
      notify([](WindowListener* l) { l->onWindowFocus(); });
      break;
    case QEvent::WindowDeactivate:
      notify([](WindowListener* l) { l->onWindowBlur(); });
      break;
    default:
      break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace tavisor
