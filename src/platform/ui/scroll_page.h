#pragma once

#include <QScrollArea>

namespace tavisor {

// The scrolling body of a page: no frame, the page's own background, vertical scrolling
// only. It takes Tab focus, so that a page without controls still scrolls from the
// keyboard, and shows the focus ring while it has it; a control inside it reached with Tab
// is scrolled into view (QScrollArea does that).
class ScrollPage : public QScrollArea {
  Q_OBJECT

 public:
  explicit ScrollPage(QWidget* content, QWidget* parent = nullptr);
  bool focusRingShown() const;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  QWidget* ring_;
  bool ringWanted_ = false;
};

}  // namespace tavisor
