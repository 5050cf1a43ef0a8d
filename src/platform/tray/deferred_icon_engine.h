#pragma once

#include <QIcon>
#include <QIconEngine>

#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// An icon whose pixmaps are made when something first asks for them. The tray's drawings
// are PNG images: a desktop without a tray never asks, and its process never maps the image
// decoder's pages. Copies share what was made.
class DeferredIconEngine : public QIconEngine {
 public:
  explicit DeferredIconEngine(std::function<QIcon()> make);

  void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override;
  QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override;
  QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override;
  // Known without making it: the caller only defers an icon it has the drawings for.
  bool isNull() override { return false; }
  QString key() const override { return QStringLiteral("deferred"); }
  QIconEngine* clone() const override { return new DeferredIconEngine(*this); }

 private:
  struct Made {
    std::function<QIcon()> make;
    std::optional<QIcon> icon;
  };

  const QIcon& icon();

  std::shared_ptr<Made> made_;
};

}  // namespace tavisor
