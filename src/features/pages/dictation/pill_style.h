#pragma once

// The look of the overlay's controls. The pill, its badges and the shortcuts panel use
// fixed dark colours of their own; the roles the language badge and the dropdown take
// from a theme are fixed here too, once, as the dark colour scheme seeded from the accent
// 0xFF4F6BFF (the overlay always has the dark appearance), so that the same colours are
// drawn in the overlay engine and in the main window's preview. The main window's own
// palette is TavisorPalette (app/tavisor_palette.h).

#include <QColor>
#include <QFont>
#include <QMargins>
#include <QRectF>
#include <QString>

class QPainter;
class QWidget;

namespace tavisor::pill {

// Fixed colours.
inline constexpr QRgb kPillFill = 0xFF1A1A1C;
inline constexpr QRgb kPillBorder = 0x22FFFFFF;
inline constexpr QRgb kCancelFill = 0xFF3A3A3C;
inline constexpr QRgb kAccent = 0xFF4F6BFF;
inline constexpr QRgb kErrorRed = 0xFFFF6369;
inline constexpr QRgb kPanelFill = 0xFF1C1C1E;
inline constexpr QRgb kMenuFill = 0xFF2C2C2E;
inline constexpr QRgb kChipFill = 0xFF3A3A3C;
inline constexpr QRgb kRowChipFill = 0xFF2C2C2E;
inline constexpr QRgb kKeyCapFill = 0xFF48484A;

// Theme roles (dark scheme from the seed 0xFF4F6BFF).
inline constexpr QRgb kPrimary = 0xFFB9C3FF;
inline constexpr QRgb kOnSurface = 0xFFE4E1E9;
inline constexpr QRgb kOnSurfaceVariant = 0xFFC6C5D0;
inline constexpr QRgb kSurfaceContainerHighest = 0xFF34343B;

// `rgb` with its alpha replaced by `opacity` (0..1).
QColor withOpacity(QRgb rgb, qreal opacity);

// A text style: size and line height in logical pixels, CSS weight, letter spacing.
struct TextStyle {
  qreal size;
  int weight;
  qreal letterSpacing;
  qreal lineHeight;

  QFont font() const;
  TextStyle withWeight(int w) const { return {size, w, letterSpacing, lineHeight}; }
};

// The theme's text styles the overlay uses.
inline constexpr TextStyle kLabelSmall{11, 500, 0.5, 16};
inline constexpr TextStyle kLabelMedium{12, 500, 0.5, 16};
inline constexpr TextStyle kBodyLarge{16, 400, 0.5, 24};
inline constexpr TextStyle kBodySmall{12, 400, 0.4, 16};
inline constexpr TextStyle kTitleSmall{14, 500, 0.1, 20};

// The width a one-line text takes in a style.
qreal textWidth(const TextStyle& style, const QString& text);

// Up to `maxLines` lines of text wrapped at `width`, the last cut with an ellipsis when the
// text needs more.
QStringList wrapLines(const TextStyle& style, const QString& text, qreal width, int maxLines);

// One line of text, vertically centred in `box`, cut with an ellipsis when it does not fit.
void drawLine(QPainter& painter, const QRectF& box, const TextStyle& style, const QColor& color,
              const QString& text, Qt::Alignment horizontal = Qt::AlignLeft);

// The glyphs the overlay draws, from the bundled icon face.
enum class Icon {
  close,
  check,
  checkCircle,
  error,
  bolt,
  edit,
  soundWave,
  unfold,
  mic,
  globe,
};

QChar iconGlyph(Icon icon);
// The icon filling the square of `size` centred in `box`.
void drawIcon(QPainter& painter, const QRectF& box, Icon icon, qreal size, const QColor& color);

// A soft shadow under a rounded surface. A widget cannot paint outside itself, so the
// outermost container paints the shadows of the surfaces inside it (paintSurfaceShadows).
struct SurfaceShadow {
  qreal radius;
  QColor color;
  qreal offsetY;
  qreal blur;
};

class ShadowedSurface {
 public:
  virtual ~ShadowedSurface() = default;
  virtual SurfaceShadow surfaceShadow() const = 0;
};

// The room around a surface that its shadow darkens: beyond it the shadow is too faint to
// see, so a container that leaves this much never shows the shadow cut off.
QMargins shadowRoom(const SurfaceShadow& shadow);

// The widest the overlay's drawing may be, its padding included.
inline constexpr int kOverlayMaxWidth = 520;

// The shadow of a rounded rectangle, blurred like a box shadow of that blur radius.
void paintShadow(QPainter& painter, const QRectF& rect, const SurfaceShadow& shadow);
// The shadows of every visible ShadowedSurface inside `container`, in its coordinates.
void paintSurfaceShadows(QPainter& painter, const QWidget* container);

}  // namespace tavisor::pill
