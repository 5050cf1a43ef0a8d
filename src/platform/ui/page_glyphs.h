#pragma once

#include "platform/ui/shared_controls.h"

#include <QColor>
#include <QRectF>

#include <functional>

class QPainter;

namespace tavisor {

// The glyphs of the History and Dictionary pages, drawn in the same outlined stroke style as
// the shared icons.
enum class Glyph { add, search, close, lock, label, more, trash, copy, cloudOff, sparkle, info };

// The glyph's outline drawing (platform/ui/outline_drawing.h).
const char* glyphOutline(Glyph glyph);

// Draws the glyph into the square (kept as pixmaps: tiles repaint it on every scrolled frame).
void paintGlyph(QPainter& painter, const QRectF& rect, Glyph glyph, const QColor& color);

// A tooltip that shows the text as it stands: Qt would read "<b>x</b>" as markup.
QString plainToolTip(const QString& text);

// A square button showing one glyph, its label as tooltip and accessible name; round when
// asked.
class GlyphButton : public TavisorButton {
  Q_OBJECT

 public:
  GlyphButton(Glyph glyph, const QString& label, std::function<void()> onPress, int size = 32,
              bool round = false, QWidget* parent = nullptr);
  Glyph glyph() const { return glyph_; }
  void setGlyph(Glyph glyph, const QString& label);
  // The glyph's colour; `muted` unless told.
  void setInk(PaletteColor ink);
  QSize sizeHint() const override { return QSize(size_, size_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  int size_;
  bool round_;
  PaletteColor ink_ = &TavisorPalette::muted;
};

// One glyph in a palette colour, with an optional tooltip.
class GlyphMark : public QWidget {
  Q_OBJECT

 public:
  GlyphMark(Glyph glyph, PaletteColor ink, int size, QWidget* parent = nullptr);
  void setGlyph(Glyph glyph, PaletteColor ink, const QString& toolTip = {});
  Glyph glyph() const { return glyph_; }
  PaletteColor ink() const { return ink_; }
  QSize sizeHint() const override { return QSize(size_, size_); }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Glyph glyph_;
  PaletteColor ink_;
  int size_;
};

// A PillButton with one of these glyphs before its label.
class GlyphPillButton : public PillButton {
  Q_OBJECT

 public:
  GlyphPillButton(const QString& label, std::function<void()> onPress, Glyph glyph, bool primary,
                  QWidget* parent = nullptr);

 protected:
  bool hasMark() const override { return true; }
  void paintMark(QPainter& painter, const QRectF& rect, const QColor& ink) const override;

 private:
  Glyph glyph_;
};

}  // namespace tavisor
