#pragma once

#include <QColor>

#include <array>
#include <optional>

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
  std::array<QColor, 5> heat;

  static const TavisorPalette& light();
  static const TavisorPalette& dark();

  // Every colour interpolated towards `other` at t; without another palette, this one.
  TavisorPalette lerp(const std::optional<TavisorPalette>& other, double t) const;

  bool operator==(const TavisorPalette&) const = default;
};

// Linear interpolation of two colours, channel by channel (alpha included).
QColor lerpColor(const QColor& a, const QColor& b, double t);

}  // namespace tavisor
