#include "platform/ui/scroll_page.h"

#include "platform/fonts/ui_fonts.h"
#include "platform/ui/shared_controls.h"

#include <QFocusEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyleOptionSlider>

namespace tavisor {

namespace {

// Draws the ring over the page without taking its clicks.
class FocusRingOverlay : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    paintFocusRing(painter, QRectF(rect()).adjusted(2, 2, -2, -2), 12, tavisorPalette(this));
  }
};

// A thin handle in the palette's colours over no track, as the page's scroll bar.
class SlimScrollBar : public QScrollBar {
 public:
  explicit SlimScrollBar(QWidget* parent) : QScrollBar(Qt::Vertical, parent) {
    setFixedWidth(10);
    setCursor(Qt::ArrowCursor);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    const TavisorPalette& p = tavisorPalette(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isSliderDown() || underMouse() ? p.muted : lerpColor(p.chip, p.muted, 0.35));
    const QRectF bar = QRectF(handle).adjusted(2.5, 2, -2.5, -2);
    painter.drawRoundedRect(bar, bar.width() / 2, bar.width() / 2);
  }
};

}  // namespace

ScrollPage::ScrollPage(QWidget* content, QWidget* parent) : QScrollArea(parent) {
  // A page is laid out once before it is placed in the window, and a scroll area's size
  // hint is bounded by its font's height: in the UI face from the start, it never loads
  // the desktop's default face (and its file) just for that measure. What the page holds
  // draws in the faces it sets itself.
  setFont(uiFont(14));
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setWidgetResizable(true);
  setFocusPolicy(Qt::TabFocus);
  setVerticalScrollBar(new SlimScrollBar(this));
  setWidget(content);
  viewport()->setAutoFillBackground(false);
  content->setAutoFillBackground(false);
  ring_ = new FocusRingOverlay(this);
  ring_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ring_->hide();
}

bool ScrollPage::focusRingShown() const {
  return ring_->isVisible();
}

void ScrollPage::focusInEvent(QFocusEvent* event) {
  QScrollArea::focusInEvent(event);
  ringWanted_ = ringForFocusReason(event->reason(), ringWanted_);
  ring_->setGeometry(rect());
  ring_->setVisible(ringWanted_);
  ring_->raise();
}

void ScrollPage::focusOutEvent(QFocusEvent* event) {
  QScrollArea::focusOutEvent(event);
  ring_->hide();
}

void ScrollPage::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  ring_->setGeometry(rect());
}

}  // namespace tavisor
