/*
 * Stores the light and dark colour sets, blends them and finds the set that applies to a widget.
 * installTavisorPalette hangs a copy of a palette on a widget as a child object; tavisorPalette
 * climbs from a widget through its parents until holderOf finds such a child, and otherwise
 * answers with the dark set. The child belongs to its widget, so an installed palette lives
 * exactly as long as the widget does.
 */
#include "platform/ui/tavisor_palette.h"

#include <QWidget>

#include <cmath>

namespace tavisor {

namespace {

// A QColor constructed directly from a QRgb ignores the alpha byte; fromRgba keeps it.
QColor argb(QRgb value) {
  return QColor::fromRgba(value);
}

// Carries a palette as a direct child of the widget it styles.
class PaletteHolder : public QObject {
 public:
  PaletteHolder(QObject* parent, const TavisorPalette& palette)
      : QObject(parent), palette(palette) {}
  TavisorPalette palette;
};

// The holder has no Q_OBJECT, so it is recognised by dynamic_cast. Only direct children count: a
// palette on a nested widget must not apply to its parent.
PaletteHolder* holderOf(const QObject* object) {
  for (QObject* child : object->children()) {
    if (auto* holder = dynamic_cast<PaletteHolder*>(child))
      return holder;
  }
  return nullptr;
}

}  // namespace

const TavisorPalette& TavisorPalette::light() {
  // The values are matched to the fields by position alone, so a reordered field would silently
  // swap colours here, in dark() and in lerp().
  static const TavisorPalette palette{
      argb(0xFFF4F4F6),
      argb(0xFFFFFFFF),
      argb(0xFFECECEF),
      argb(0xFFFFFFFF),
      argb(0xFFE4E4E8),
      argb(0xFFEAEAEE),
      argb(0xFFDDDDE2),
      argb(0xFF1C1C1E),
      argb(0xFF6E6E73),
      argb(0xFF4F6BFF),
      argb(0xFFFFFFFF),
      argb(0xFF3A55E6),
      {argb(0xFFE2E2E7), argb(0xFFC9D2FF), argb(0xFF9DAEFF), argb(0xFF6F87FF), argb(0xFF4F6BFF)}};
  return palette;
}

const TavisorPalette& TavisorPalette::dark() {
  static const TavisorPalette palette{
      argb(0xFF1E1E1F),
      argb(0xFF2A2A2C),
      argb(0xFF28282A),
      argb(0xFF363638),
      argb(0xFF414144),
      argb(0xFF3A3A3D),
      argb(0xFF3C3C3F),
      argb(0xFFF2F2F3),
      argb(0xFFA1A1A6),
      argb(0xFF4F6BFF),
      argb(0xFFFFFFFF),
      argb(0xFF8A9DFF),
      {argb(0xFF4A4A52), argb(0xFF2B3A73), argb(0xFF3549A6), argb(0xFF4259D6), argb(0xFF6C84FF)}};
  return palette;
}

QColor lerpColor(const QColor& a, const QColor& b, double t) {
  const auto mix = [t](int x, int y) {
    // From 30 to 244 at t = 0.5 gives 137. At t = 1.2 the sum is 287 and is clamped to 255, since
    // QColor rejects channels outside 0 to 255.
    return std::clamp(static_cast<int>(std::lround(x + (y - x) * t)), 0, 255);
  };
  return QColor(mix(a.red(), b.red()), mix(a.green(), b.green()), mix(a.blue(), b.blue()),
                mix(a.alpha(), b.alpha()));
}

TavisorPalette TavisorPalette::lerp(const std::optional<TavisorPalette>& other, double t) const {
  if (!other)
    return *this;
  const TavisorPalette& o = *other;
  TavisorPalette p{lerpColor(window, o.window, t),
                   lerpColor(sidebar, o.sidebar, t),
                   lerpColor(surface, o.surface, t),
                   lerpColor(card, o.card, t),
                   lerpColor(chip, o.chip, t),
                   lerpColor(selected, o.selected, t),
                   lerpColor(line, o.line, t),
                   lerpColor(foreground, o.foreground, t),
                   lerpColor(muted, o.muted, t),
                   lerpColor(accent, o.accent, t),
                   lerpColor(onAccent, o.onAccent, t),
                   lerpColor(accentText, o.accentText, t),
                   {}};
  for (std::size_t i = 0; i < heat.size(); ++i)
    p.heat[i] = lerpColor(heat[i], o.heat[i], t);
  return p;
}

// The reference points into the holder: it shows new colours after a reinstall and dangles once
// the widget is gone.
const TavisorPalette& tavisorPalette(const QWidget* widget) {
  for (const QWidget* w = widget; w; w = w->parentWidget()) {
    if (PaletteHolder* holder = holderOf(w))
      return holder->palette;
  }
  return TavisorPalette::dark();
}

void installTavisorPalette(QWidget* widget, const TavisorPalette& palette) {
  if (PaletteHolder* holder = holderOf(widget)) {
    // Overwritten in place, because holderOf would go on finding the older of two holders.
    holder->palette = palette;
  } else {
    new PaletteHolder(widget, palette);
  }
  widget->update();
}

}  // namespace tavisor
