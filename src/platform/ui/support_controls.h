#pragma once

#include "platform/ui/scroll_page.h"
#include "platform/ui/shared_controls.h"

#include <qcoro/qcorotask.h>

#include <QLabel>
#include <QTimer>
#include <QWidget>

#include <functional>

namespace tavisor {

// The glyphs of the settings and support dialogs, outlined as the shared icons are.
enum class SupportGlyph {
  lock,
  magnifier,
  bug,
  tune,
  image,
  close,
  trash,
  checkCircle,
  info,
  sparkle
};

// The glyph's outline drawing (platform/ui/outline_drawing.h).
const char* supportGlyphOutline(SupportGlyph glyph);

void paintGlyph(QPainter& painter, const QRectF& rect, SupportGlyph glyph, const QColor& color);

// The red of error lines, readable on the card of either look.
QColor errorColor(const TavisorPalette& palette);

// A line of plain text in the error colour, hidden while there is no error.
class ErrorLine : public QLabel {
  Q_OBJECT

 public:
  explicit ErrorLine(QWidget* parent = nullptr);
  void setError(const std::optional<QString>& error);

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void restyle();
};

// The rounded card a dialog is drawn on.
class DialogCard : public QWidget {
  Q_OBJECT

 public:
  explicit DialogCard(QWidget* parent = nullptr, double radius = 20);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  double radius_;
};

// A button with a glyph before its label: outlined (a thin border in `line`), or plain
// text; `danger` draws the label in the error colour.
class SupportButton : public TavisorButton {
  Q_OBJECT

 public:
  enum class Style { outlined, text, danger };
  SupportButton(std::optional<SupportGlyph> glyph, const QString& label, Style style,
                std::function<void()> onPress, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<SupportGlyph> glyph_;
  Style style_;
};

// A square button showing one glyph, its label as tooltip and accessible name.
class SupportIconButton : public TavisorButton {
  Q_OBJECT

 public:
  SupportIconButton(SupportGlyph glyph, const QString& label, PaletteColor color,
                    std::function<void()> onPress, int size = 32, QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(size_, size_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SupportGlyph glyph_;
  PaletteColor color_;
  int size_;
};

// The shared section heading with one of these glyphs in place of its icon.
class SupportSectionHeading : public SectionHeading {
  Q_OBJECT

 public:
  SupportSectionHeading(SupportGlyph glyph, const QString& title, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  SupportGlyph glyph_;
};

// A small turning arc that says work is under way.
class ProgressCircle : public QWidget {
  Q_OBJECT

 public:
  explicit ProgressCircle(int size, PaletteColor color = &TavisorPalette::accent,
                          QWidget* parent = nullptr);
  QSize sizeHint() const override { return QSize(size_, size_); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  int size_;
  PaletteColor color_;
  int angle_ = 0;
  QTimer timer_;
};

// The scrolling body of a dialog: as high as its content (whose text wraps to the width)
// up to `maxHeight`, then it scrolls. The controls inside take the focus, not the area.
class DialogScroll : public ScrollPage {
  Q_OBJECT

 public:
  DialogScroll(QWidget* content, int width, int maxHeight, QWidget* parent = nullptr);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

 protected:
  // No ring of its own: the control inside that has the focus shows it.
  void focusInEvent(QFocusEvent* event) override;

 private:
  int width_;
  int maxHeight_;
};

// Asks the dialog host of the panel's window to fit the panel to its content again.
void refitDialog(QWidget* panel);

// A question with two answers in a dialog of its own over the context's window. Completes
// with true for the yes button; its no button, Escape, a click on the barrier or the
// dialog going otherwise answer false.
QCoro::Task<bool> askToConfirm(QWidget* context, QString title, QString text, QString noLabel,
                               QString yesLabel);

}  // namespace tavisor
