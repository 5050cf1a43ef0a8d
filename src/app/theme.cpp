/*
 * Derives the look of the widgets from a brightness: buildTheme picks the light or dark app
 * palette and widgetPalette maps its colours to Qt's roles. systemBrightness supplies the
 * brightness when the desktop's preference is to be followed.
 */
#include "app/theme.h"

#include <QGuiApplication>

namespace tavisor {

QPalette widgetPalette(const TavisorPalette& colors) {
  // The selection colour comes from the seed, not from the palette passed in, so it is the same in
  // light and dark.
  const QColor seed = QColor::fromRgba(kThemeSeed);

  QPalette p;
  p.setColor(QPalette::Window, colors.window);
  p.setColor(QPalette::WindowText, colors.foreground);
  p.setColor(QPalette::Base, colors.card);
  p.setColor(QPalette::AlternateBase, colors.surface);
  p.setColor(QPalette::Text, colors.foreground);
  p.setColor(QPalette::PlaceholderText, colors.muted);
  p.setColor(QPalette::Button, colors.chip);
  p.setColor(QPalette::ButtonText, colors.foreground);
  p.setColor(QPalette::BrightText, colors.onAccent);
  p.setColor(QPalette::Highlight, seed);
  p.setColor(QPalette::HighlightedText, colors.onAccent);
  p.setColor(QPalette::Link, colors.accentText);
  p.setColor(QPalette::ToolTipBase, colors.card);
  p.setColor(QPalette::ToolTipText, colors.foreground);
  p.setColor(QPalette::Mid, colors.line);
  p.setColor(QPalette::Midlight, colors.selected);
  // setColor without a group sets all groups, so the disabled text colours must be set after the
  // calls above or they would be overwritten.
  for (auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, colors.muted);
  }
  return p;
}

AppTheme buildTheme(Brightness brightness) {
  const bool dark = brightness == Brightness::dark;
  const TavisorPalette& colors = dark ? TavisorPalette::dark() : TavisorPalette::light();
  return AppTheme{brightness,  QColor::fromRgba(kThemeSeed), colors.window,
                  colors.line, widgetPalette(colors),        colors};
}

Brightness systemBrightness(ColorScheme scheme) {
  if (scheme == ColorScheme::dark)
    return Brightness::dark;
  if (scheme == ColorScheme::light)
    return Brightness::light;
  // Without a stated preference the desktop palette's window lightness tells (Qt 6.4 has no
  // colour-scheme hint of its own).
  const QPalette system = QGuiApplication::palette();
  // Lightness runs from 0 to 255: a window at 127 counts as dark, one at 128 as light.
  return system.color(QPalette::Window).lightness() < 128 ? Brightness::dark : Brightness::light;
}

}  // namespace tavisor
