/*
 * Paints a fixed set of glyphs and builds a button, a plain mark and a pill button on top of them.
 * Each widget keeps a Glyph value and calls paintGlyph when it paints; that function takes the
 * element string from glyphOutline, has paintOutline draw it into a pixmap once, and afterwards
 * only copies the pixmap. The pixmap cache is one unlocked static shared by all callers, so
 * painting belongs on the GUI thread. Labels and hints pass through plainToolTip on their way to a
 * tooltip, while the accessible name gets the text unchanged.
 */
#include "platform/ui/page_glyphs.h"

#include "platform/ui/outline_drawing.h"

#include <QHash>
#include <QPainter>

namespace tavisor {

// There is no default label, so a compiler that warns about unhandled enumerators points out a
// glyph added without a drawing.
const char* glyphOutline(Glyph glyph) {
  switch (glyph) {
    case Glyph::add:
      return R"(<path d="M12 5v14M5 12h14"/>)";
    case Glyph::search:
      return R"(<circle cx="10.5" cy="10.5" r="6"/><path d="M15 15l4.5 4.5"/>)";
    case Glyph::close:
      return R"(<path d="M6.5 6.5l11 11M17.5 6.5l-11 11"/>)";
    case Glyph::lock:
      return R"(<rect x="5.5" y="10.5" width="13" height="9" rx="2"/><path d="M8.5 10.5V8a3.5 3.5 0 0 1 7 0v2.5"/>)";
    case Glyph::label:
      return R"(<path d="M4 12l4-6h10a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H8z"/>)";
    case Glyph::more:
      return R"(<g stroke-width="3"><path d="M12 5.5h.01M12 12h.01M12 18.5h.01"/></g>)";
    case Glyph::trash:
      return R"(<path d="M4.5 7h15M10 4h4M6.5 7l1 12.5h9l1-12.5M10 11v5M14 11v5"/>)";
    case Glyph::copy:
      return R"(<rect x="8.5" y="8.5" width="11" height="11" rx="2"/><path d="M15.5 8.5V6.5a2 2 0 0 0-2-2h-7a2 2 0 0 0-2 2v7a2 2 0 0 0 2 2h2"/>)";
    case Glyph::cloudOff:
      return R"(<path d="M8 18h9a3.5 3.5 0 0 0 1-6.9A6 6 0 0 0 9.3 7.4M6.3 9.6A4.3 4.3 0 0 0 8 18"/><path d="M4 4l16 16"/>)";
    case Glyph::sparkle:
      return R"(<path d="M11 4l1.7 4.8L17.5 10.5l-4.8 1.7L11 17l-1.7-4.8L4.5 10.5l4.8-1.7z"/><path d="M18 15v5M15.5 17.5h5"/>)";
    case Glyph::info:
      // The dot of the "i" sits in its own group to be heavier, 2.4 units, than the ring and the
      // stem.
      return R"(<circle cx="12" cy="12" r="8.5"/><path d="M12 11v5.5"/><g stroke-width="2.4"><path d="M12 7.8h.01"/></g>)";
  }
  return "";
}

void paintGlyph(QPainter& painter, const QRectF& rect, Glyph glyph, const QColor& color) {
  static QHash<QString, QPixmap> cache;
  // The pixmap is made in device pixels so that it stays sharp on dense screens: a rectangle of 18
  // by 18 at ratio 2 gives 36 by 36.
  const qreal ratio = painter.device() ? painter.device()->devicePixelRatioF() : 1.0;
  const QSize pixels = (rect.size() * ratio).toSize();
  // The colour goes in with its alpha, so a new ink or size makes a new entry and the old one
  // stays usable.
  const QString key = QStringLiteral("%1/%2/%3x%4")
                          .arg(static_cast<int>(glyph))
                          .arg(color.rgba())
                          .arg(pixels.width())
                          .arg(pixels.height());
  auto found = cache.constFind(key);
  if (found == cache.constEnd()) {
    QPixmap pixmap(pixels);
    // A new pixmap's contents are undefined, and the glyph covers only part of it.
    pixmap.fill(Qt::transparent);
    QPainter into(&pixmap);
    into.setRenderHint(QPainter::Antialiasing);
    paintOutline(into, QRectF(QPointF(), QSizeF(pixels)), glyphOutline(glyph), color);
    // Painting has to end before the pixmap is changed and copied into the cache.
    into.end();
    // Set after painting, because a ratio set earlier would make the painter count in logical
    // units and draw the glyph too large. Set now, it makes the 36 pixels cover 18 units again.
    pixmap.setDevicePixelRatio(ratio);
    // Emptied before the insert, so that the iterator taken from the insert stays valid for the
    // draw below.
    if (cache.size() > 256)
      cache.clear();
    found = cache.insert(key, pixmap);
  }
  painter.drawPixmap(rect.topLeft(), *found);
}

QString plainToolTip(const QString& text) {
  // Text that Qt would not take for markup is shown as it is. The rest is made into real markup
  // with its special characters escaped, so "<b>x</b>" appears letter by letter, and pre-wrap
  // keeps its spaces and line breaks.
  if (!Qt::mightBeRichText(text))
    return text;
  return QStringLiteral("<p style=\"white-space:pre-wrap\">") + text.toHtmlEscaped() +
         QStringLiteral("</p>");
}

// ---------------------------------------------------------------------------------------

GlyphButton::GlyphButton(Glyph glyph, const QString& label, std::function<void()> onPress, int size,
                         bool round, QWidget* parent)
    : TavisorButton(parent), glyph_(glyph), size_(size), round_(round) {
  setGlyph(glyph, label);
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  // An empty function is not connected, since calling one throws std::bad_function_call.
  if (onPress)
    connect(this, &QAbstractButton::clicked, this, [onPress = std::move(onPress)] { onPress(); });
}

void GlyphButton::setGlyph(Glyph glyph, const QString& label) {
  glyph_ = glyph;
  setToolTip(plainToolTip(label));
  setAccessibleName(label);
  update();
}

void GlyphButton::setInk(PaletteColor ink) {
  ink_ = ink;
  update();
}

void GlyphButton::paintEvent(QPaintEvent*) {
  const TavisorPalette& p = tavisorPalette(this);
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const QRectF box(rect());
  const double radius = round_ ? box.height() / 2 : 8;
  // Pressed goes before hovered, as the pointer is usually over the button in both cases.
  // Background, ring and glyph are painted in that order, so the glyph stays on top.
  if (isDown() || underMouse()) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(isDown() ? p.chip : p.selected);
    painter.drawRoundedRect(box, radius, radius);
  }
  if (focusRingShown())
    paintFocusRing(painter, box, radius, p);
  // Whole numbers for size and place keep the pixmap from being smeared between pixels. A 32-unit
  // button gets a glyph of 17 (17.92 rounded down) placed at 8 (7.5 rounded up); from 36 units on,
  // the glyph stays at 20.
  const double glyph = std::min(20.0, std::floor(box.width() * 0.56));
  paintGlyph(painter,
             QRectF(std::round((box.width() - glyph) / 2), std::round((box.height() - glyph) / 2),
                    glyph, glyph),
             glyph_, isEnabled() ? p.*ink_ : p.muted);
}

// ---------------------------------------------------------------------------------------

GlyphMark::GlyphMark(Glyph glyph, PaletteColor ink, int size, QWidget* parent)
    : QWidget(parent), glyph_(glyph), ink_(ink), size_(size) {
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
  setFixedSize(size, size);
}

// Replaces tooltip and accessible name each time, so a call without a tooltip clears the ones set
// before.
void GlyphMark::setGlyph(Glyph glyph, PaletteColor ink, const QString& toolTip) {
  glyph_ = glyph;
  ink_ = ink;
  setToolTip(plainToolTip(toolTip));
  setAccessibleName(toolTip);
  update();
}

void GlyphMark::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  paintGlyph(painter, QRectF(rect()), glyph_, tavisorPalette(this).*ink_);
}

// ---------------------------------------------------------------------------------------

GlyphPillButton::GlyphPillButton(const QString& label, std::function<void()> onPress, Glyph glyph,
                                 bool primary, QWidget* parent)
    : PillButton(label, std::move(onPress), std::nullopt, primary, parent), glyph_(glyph) {
  setAccessibleName(label);
}

void GlyphPillButton::paintMark(QPainter& painter, const QRectF& rect, const QColor& ink) const {
  paintGlyph(painter, rect, glyph_, ink);
}

}  // namespace tavisor
