#pragma once

#include <QColor>
#include <QObject>

#include <array>
#include <optional>

class QWidget;

namespace tavisor {

// The colours every main-window screen draws with, in a light and a dark variant.
struct TavisorPalette {
  QColor window;
  QColor sidebar;
  QColor surface;
  QColor card;
  QColor chip;
  QColor selected;
  QColor line;
  QColor foreground;
  QColor muted;
  QColor accent;
  QColor onAccent;
  // The accent as text (links, quoted words) on the page's grounds: the fill colour itself is
  // too faint to read there in either brightness.
  QColor accentText;
  std::array<QColor, 5> heat;

  static const TavisorPalette& light();
  static const TavisorPalette& dark();

  // Every colour interpolated towards `other` at t; without another palette, this one.
  TavisorPalette lerp(const std::optional<TavisorPalette>& other, double t) const;

  bool operator==(const TavisorPalette&) const = default;
};

// Linear interpolation of two colours, channel by channel (alpha included).
QColor lerpColor(const QColor& a, const QColor& b, double t);

// The palette of the surrounding theme: the one installed on the nearest ancestor (or the
// widget itself), or the dark variant when none carries one.
const TavisorPalette& tavisorPalette(const QWidget* widget);

// Installs a palette on a widget for it and its descendants to read. Their repaint follows
// from the widget palette the theme sets alongside.
void installTavisorPalette(QWidget* widget, const TavisorPalette& palette);

}  // namespace tavisor
