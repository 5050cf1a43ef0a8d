#pragma once

#include "app/tavisor_palette.h"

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

// The brightness the desktop currently prefers.
Brightness systemBrightness();

}  // namespace tavisor
