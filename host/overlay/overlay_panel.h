#pragma once

#include <QWidget>

namespace tavisor {

// The borderless floating panel the overlay engine draws the pill into. It never takes the
// focus from the application the user works in and stays hidden until the first "show".
class OverlayPanel : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kDefaultWidth = 360;
  static constexpr int kDefaultHeight = 76;

  explicit OverlayPanel(QWidget* parent = nullptr);

  QWidget* contentView() const { return content_; }

 private:
  QWidget* content_;
};

}  // namespace tavisor
