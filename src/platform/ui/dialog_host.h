#pragma once

#include <QPointer>
#include <QWidget>

#include <qcoro/qcorotask.h>

namespace tavisor {

// Shows dialogs inside their window instead of as windows of their own: a black barrier
// over the window, the panel centred on it, nested dialogs stacked, each over a barrier of
// its own, so that everything beneath the top panel (a lower panel too) is dimmed and takes
// no click. Keyboard focus stays in the top panel, also when the control that had it goes
// away; Escape closes it as its Cancel does; Tab brings the control it reaches into view. A
// panel is laid out again whenever its size hint changes, not only when the window is
// resized.
class DialogHost : public QWidget {
  Q_OBJECT

 public:
  // The host of the widget's window, made on first use.
  static DialogHost* of(QWidget* widget);
  ~DialogHost() override;

  // Shows the panel (taking ownership) and returns at once. A barrier click closes it only
  // when dismissible. A panel made with the host as its parent reads the window's palette
  // while it is being built.
  void open(QWidget* panel, bool barrierDismissible);
  // Completes when the panel is closed, or goes with the host without a close.
  QCoro::Task<> exec(QWidget* panel, bool barrierDismissible);
  // Closes the panel (the top one when none is named) and deletes it later.
  void close(QWidget* panel = nullptr);

  QWidget* top() const;
  int depth() const { return static_cast<int>(stack_.size()); }

 signals:
  void closed(QWidget* panel);

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;
  bool focusNextPrevChild(bool next) override;

 private:
  explicit DialogHost(QWidget* window);
  void layoutPanels();

  void barrierPressed(QWidget* barrier);
  void keepFocusInTop(QWidget* now);

  struct Entry {
    QPointer<QWidget> panel;
    bool dismissible;
    QPointer<QWidget> previousFocus;
    QPointer<QWidget> barrier;
  };
  QList<Entry> stack_;
};

}  // namespace tavisor
