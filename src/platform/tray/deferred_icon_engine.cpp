#include "platform/tray/deferred_icon_engine.h"

#include <QPainter>

namespace tavisor {

DeferredIconEngine::DeferredIconEngine(std::function<QIcon()> make)
    : made_(std::make_shared<Made>(Made{std::move(make), std::nullopt})) {}

const QIcon& DeferredIconEngine::icon() {
  if (!made_->icon) {
    made_->icon = made_->make();
    made_->make = nullptr;
  }
  return *made_->icon;
}

void DeferredIconEngine::paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
                               QIcon::State state) {
  icon().paint(painter, rect, Qt::AlignCenter, mode, state);
}

QSize DeferredIconEngine::actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) {
  return icon().actualSize(size, mode, state);
}

// A ratio of 1: the caller's QIcon has already turned the size into device pixels.
QPixmap DeferredIconEngine::pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) {
  return icon().pixmap(size, 1.0, mode, state);
}

QList<QSize> DeferredIconEngine::availableSizes(QIcon::Mode mode, QIcon::State state) {
  return icon().availableSizes(mode, state);
}

}  // namespace tavisor
