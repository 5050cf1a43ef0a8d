#pragma once

#include "platform/ui/appearance_portal.h"
#include "platform/ui/tavisor_palette.h"

#include <QColor>
#include <QPalette>

namespace tavisor {

enum class Brightness { light, dark };

// The look of the main window for one brightness: a widget palette generated from the
// seed colour, the page background and divider colour of the app palette, and the app
// palette itself for screens to read.
struct AppTheme {
  Brightness brightness;
  QColor seed;
  QColor background;
  QColor divider;
  QPalette palette;
  TavisorPalette colors;
};

inline constexpr QRgb kThemeSeed = 0xFF4F6BFF;

AppTheme buildTheme(Brightness brightness);

// The widget palette that goes with an app palette (also one between two themes).
QPalette widgetPalette(const TavisorPalette& colors);

// The brightness the desktop currently prefers: its stated colour scheme, else the
// lightness of its palette.
Brightness systemBrightness(ColorScheme scheme = ColorScheme::noPreference);

// How long a change of theme takes, linearly.
inline constexpr int kThemeChangeMs = 200;

}  // namespace tavisor
