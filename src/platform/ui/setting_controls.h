#pragma once

#include "platform/ui/shared_controls.h"

#include <QSize>
#include <QWidget>

#include <functional>

class QPainter;
class QRectF;
class QColor;

namespace tavisor {

// Pieces of the settings pages that the pages of other features inside the settings
// dialog use too.

// A switch that shows the value it is given and, when pressed, asks for the other one; it
// moves only when the value it is given changes.
class ToggleSwitch : public TavisorButton {
  Q_OBJECT

 public:
  explicit ToggleSwitch(std::function<void(bool wanted)> onToggle, QWidget* parent = nullptr);
  void setOn(bool on);
  bool isOn() const { return isChecked(); }
  QSize sizeHint() const override { return {44, 26}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void nextCheckState() override {}
};

// A glyph of the 24-unit outline style the shared icons use, in a palette colour.
class OutlineGlyph : public QWidget {
  Q_OBJECT

 public:
  OutlineGlyph(const char* paths, PaletteColor color, int size, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {size_, size_}; }
  QSize minimumSizeHint() const override { return sizeHint(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const char* paths_;
  PaletteColor color_;
  int size_;
};

// Outline paths of the glyphs the settings pages draw.
namespace glyphs {
extern const char* const cloud;
extern const char* const cloudOff;
extern const char* const laptop;
extern const char* const checkCircle;
extern const char* const search;
extern const char* const sparkle;
}  // namespace glyphs

// Draws outline paths into the rectangle in a colour.
void paintGlyph(QPainter& painter, const QRectF& rect, const char* paths, const QColor& color);

}  // namespace tavisor
