/*
 * Holds a few more outline glyphs as element strings, a widget that shows one of them, and a
 * painted on/off switch. The local paintGlyph passes a string on to paintOutline with the colour
 * made opaque. Both widgets look up their colours in the palette each time they paint, so a
 * changed palette shows at the next repaint. The switch keeps its state in QAbstractButton's
 * checked flag, which paintEvent reads to place the knob and choose the colours.
 */
#include "platform/ui/setting_controls.h"

#include "platform/ui/outline_drawing.h"

#include <QPainter>

namespace tavisor {

namespace glyphs {
const char* const cloud =
    R"(<path d="M7 18.5h10a4 4 0 0 0 .6-8A5.5 5.5 0 0 0 7 9.6a4.5 4.5 0 0 0 0 8.9z"/>)";
const char* const cloudOff =
    R"(<path d="M9.5 7.4A5.5 5.5 0 0 1 17.6 10.5a4 4 0 0 1 2.1 6.6"/><path d="M16 18.5H7a4.5 4.5 0 0 1-.9-8.9"/><path d="M3.5 3.5l17 17"/>)";
const char* const laptop =
    R"(<rect x="4.5" y="5.5" width="15" height="10" rx="1.5"/><path d="M2.5 18.5h19"/>)";
const char* const checkCircle =
    R"(<circle cx="12" cy="12" r="8.5"/><path d="M8.2 12.2l2.6 2.6 5-5.3"/>)";
const char* const search = R"(<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l5 5"/>)";
const char* const sparkle =
    R"(<path d="M12 3.5l1.9 5.6 5.6 1.9-5.6 1.9-1.9 5.6-1.9-5.6-5.6-1.9 5.6-1.9z"/><path d="M18.5 16v4M16.5 18h4"/>)";
}  // namespace glyphs

// With opaque ink, places where strokes cross, such as the slash over the cloud, look no darker
// than the rest.
void paintGlyph(QPainter& painter, const QRectF& rect, const char* paths, const QColor& color) {
  // These glyphs are always drawn opaque, whatever the colour's alpha.
  paintOutline(painter, rect, paths, QColor(color.rgb()));
}

OutlineGlyph::OutlineGlyph(const char* paths, PaletteColor color, int size, QWidget* parent)
    : QWidget(parent), paths_(paths), color_(color), size_(size) {
  setFixedSize(size, size);
}

void OutlineGlyph::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlyph(painter, QRectF(rect()), paths_, tavisorPalette(this).*color_);
}

ToggleSwitch::ToggleSwitch(std::function<void(bool)> onToggle, QWidget* parent)
    : TavisorButton(parent) {
  // Without this setChecked() would do nothing, and setOn and the painting both rely on the
  // checked flag.
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, [this, onToggle = std::move(onToggle)] {
    if (onToggle)
      onToggle(!isChecked());
  });
}

// Sets the state from code. setChecked() does not emit clicked, so the callback given to the
// constructor is not called from here.
void ToggleSwitch::setOn(bool on) {
  if (on == isChecked())
    return;
  setChecked(on);
  update();
}

void ToggleSwitch::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // The inset leaves a margin of 2 for the focus ring, whose radius is larger by the same 2 so
  // that it runs parallel to the track.
  const QRectF track = QRectF(rect()).adjusted(2, 2, -2, -2);
  const double radius = track.height() / 2;
  if (focusRingShown())
    paintFocusRing(painter, QRectF(rect()), radius + 2, p);
  painter.setPen(isChecked() ? Qt::NoPen : QPen(p.line, 1));
  painter.setBrush(isChecked() ? p.accent : p.chip);
  painter.drawRoundedRect(track, radius, radius);
  // Leaves a gap of 3 between the knob and the track on every side it rests against. In a widget
  // of 44 by 24 the track runs from 2 to 42 and is 20 high, so the knob is 14 wide and starts at
  // 25 when on and at 5 when off.
  const double knob = track.height() - 6;
  const double x = isChecked() ? track.right() - 3 - knob : track.left() + 3;
  painter.setPen(Qt::NoPen);
  painter.setBrush(isChecked() ? p.onAccent : p.card);
  painter.drawEllipse(QRectF(x, track.top() + 3, knob, knob));
}

}  // namespace tavisor
