#pragma once

#include <QWidget>

namespace tavisor {

// The program's main window. The main engine draws into its content view; the application
// shows, hides and sizes it. Closing it only hides it: the program lives on in the tray
// until the application quits.
class MainWindow : public QWidget {
  Q_OBJECT

 public:
  explicit MainWindow(QWidget* parent = nullptr);

  // The widget the main engine draws into.
  QWidget* contentView() const { return content_; }

  // Lets the next close really close the window (the application's quit).
  void allowClose() { allowClose_ = true; }

 signals:
  void shown();
  void hidden();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  QWidget* content_;
  bool allowClose_ = false;
};

}  // namespace tavisor
