#pragma once

#include <QElapsedTimer>
#include <QTextLayout>
#include <QWidget>

#include <memory>

namespace tavisor {

// Plain text wrapped between words where it can be and anywhere inside a word wider than the
// line (a long URL), so nothing is cut at the edge. It is selectable with the mouse and
// copied exactly as it stands: no break characters are put into it.
class WrappedText : public QWidget {
  Q_OBJECT

 public:
  explicit WrappedText(const QFont& font, QWidget* parent = nullptr);
  ~WrappedText() override;

  void setText(const QString& text);
  const QString& text() const { return text_; }
  QString selectedText() const;
  void selectAll();
  // The rows the text takes at the current width.
  int lineCount() const;
  // The height the text needs at a width, in a font.
  static int heightFor(const QString& text, const QFont& font, int width);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  void changeEvent(QEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void mouseDoubleClickEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  const QTextLayout& layout() const;
  int positionAt(const QPointF& point) const;
  void select(int anchor, int position);
  void copyTo(int mode) const;

  QString text_;
  mutable std::unique_ptr<QTextLayout> layout_;  // laid out for layoutWidth_
  mutable int layoutWidth_ = -1;
  int anchor_ = 0;
  int position_ = 0;
  mutable qreal layoutHeight_ = 0;
  QElapsedTimer sinceDoubleClick_;  // a press soon after a double click selects the line
};

}  // namespace tavisor
