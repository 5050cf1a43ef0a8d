#pragma once

#include <QFont>
#include <QString>

namespace tavisor {

// The fonts compiled into the library, so that every machine draws the same: the UI face
// (Inter, four weights) and the icon face (Material Icons). Scripts Inter lacks (CJK,
// Thai, Devanagari, Arabic) fall back to the system's Noto fonts.
inline constexpr char kUiFontFamily[] = "Inter";
inline constexpr char kIconFontFamily[] = "Material Icons";

// Adds the bundled fonts to the process's font database; later calls do nothing. Returns
// whether both faces are usable. Both engines call it when they start.
bool installUiFonts();

// The UI face at a size in logical pixels (fractions round to whole pixels, so a size
// renders the same on every screen), with a CSS-style weight (400 regular, 700 bold) and
// the extra space between letters in pixels.
QFont uiFont(qreal pixelSize, int weight = 400, qreal letterSpacing = 0.0);

// The icon face, sized so that one glyph fills a square of `pixelSize`.
QFont iconFont(qreal pixelSize);

}  // namespace tavisor
