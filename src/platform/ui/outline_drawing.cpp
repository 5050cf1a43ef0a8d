/*
 * Turns small strings of SVG elements into stroked painter paths and paints them. paintOutline
 * asks drawingOf for the parsed drawing, which comes from a per-thread cache or, the first time,
 * from OutlineDrawing::parse. The parser pulls one tag after another with nextTag, keeps a stack
 * of the stroke widths of the open groups, and hands each shape to circleOf, rectOf or
 * outlinePath. outlinePath walks path data with a PathDataReader and leaves elliptical arcs to
 * arcTo, which adds them as cubic curves. Reading errors are not reported: they end the path or
 * the drawing early, and what was read before them is kept.
 */
#include "platform/ui/outline_drawing.h"

#include <QByteArray>
#include <QHash>
#include <QPainter>
#include <QPen>

#include <cmath>
#include <optional>

namespace tavisor {

namespace {

bool isSeparator(char c) {
  return c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r';
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Reads path data: commands, numbers (".5", "-.7.3" and "1e-2" included) and arc flags,
// which may be written without separators ("011").
class PathDataReader {
 public:
  // Keeps only the pointer, so the data must outlive the reader. It must not be null and must end
  // in a zero byte, the one end mark that the methods look for.
  explicit PathDataReader(const char* data) : at_(data) {}

  bool atEnd() {
    skipSeparators();
    return *at_ == '\0';
  }

  bool atNumber() {
    skipSeparators();
    return *at_ == '-' || *at_ == '+' || *at_ == '.' || isDigit(*at_);
  }

  char command() {
    skipSeparators();
    // The terminator is never stepped over, so reading again at the end gives '\0' again.
    return *at_ ? *at_++ : '\0';
  }

  // Parsed in the C locale whatever the process's: the data is written with a point.
  std::optional<qreal> number() {
    skipSeparators();
    // Remembered so that a failed read can put the position back and consume nothing but
    // separators.
    const char* start = at_;
    if (*at_ == '-' || *at_ == '+')
      ++at_;
    bool digits = false;
    while (isDigit(*at_)) {
      ++at_;
      digits = true;
    }
    // A second point ends the number: "-.7.3" gives -0.7 here and leaves ".3" for the next call.
    if (*at_ == '.') {
      ++at_;
      while (isDigit(*at_)) {
        ++at_;
        digits = true;
      }
    }
    // A lone sign or point is not a number.
    if (!digits) {
      at_ = start;
      return std::nullopt;
    }
    // An exponent counts only when a digit follows it; otherwise the 'e' stays unread and the
    // number ends before it.
    if (*at_ == 'e' || *at_ == 'E') {
      const char* exponent = at_ + 1;
      if (*exponent == '-' || *exponent == '+')
        ++exponent;
      if (isDigit(*exponent)) {
        at_ = exponent;
        while (isDigit(*at_))
          ++at_;
      }
    }
    // The text has the shape of a number by now, but the conversion can still fail, as when
    // "1e999" overflows a double.
    bool ok = false;
    const qreal value =
        QByteArray::fromRawData(start, static_cast<qsizetype>(at_ - start)).toDouble(&ok);
    if (!ok) {
      at_ = start;
      return std::nullopt;
    }
    return value;
  }

  // Takes exactly one character, which is why flags don't go through number(): in "0 017 0" the
  // flags after the rotation are 0 and 1 and x is 7, where number() would read "017" as one value.
  std::optional<bool> flag() {
    skipSeparators();
    if (*at_ != '0' && *at_ != '1')
      return std::nullopt;
    return *at_++ == '1';
  }

 private:
  void skipSeparators() {
    while (isSeparator(*at_))
      ++at_;
  }

  const char* at_;
};

// The signed angle that turns u onto v, between -pi and pi, from the cross and dot products. The
// vectors need not have unit length. With y pointing down, a positive angle runs clockwise on the
// screen.
qreal angleBetween(qreal ux, qreal uy, qreal vx, qreal vy) {
  return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
}

// An elliptical arc from `from` to `to`, as cubic segments of at most a quarter turn each
// (the endpoint-to-centre conversion of SVG's implementation notes).
void arcTo(QPainterPath& path, QPointF from, qreal rx, qreal ry, qreal rotationDegrees,
           bool largeArc, bool sweep, QPointF to) {
  // Equal ends leave no unique ellipse, and going on would make the denominator below zero.
  if (from == to)
    return;
  rx = std::abs(rx);
  ry = std::abs(ry);
  if (rx == 0 || ry == 0) {
    path.lineTo(to);
    return;
  }
  const qreal phi = qDegreesToRadians(rotationDegrees);
  const qreal cosPhi = std::cos(phi);
  const qreal sinPhi = std::sin(phi);
  // Half the chord, turned into the ellipse's own axes. The centre is found in that frame and
  // turned back afterwards.
  const qreal halfDx = (from.x() - to.x()) / 2;
  const qreal halfDy = (from.y() - to.y()) / 2;
  const qreal x1 = cosPhi * halfDx + sinPhi * halfDy;
  const qreal y1 = -sinPhi * halfDx + cosPhi * halfDy;
  // Radii too small to reach are scaled up until they just do.
  const qreal reach = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
  // With both radii 1 and ends 4 apart on a level line, reach is 4, so both radii are doubled to 2
  // and the chord becomes a diameter. Scaling both by the same factor keeps the ellipse's
  // proportions.
  if (reach > 1) {
    rx *= std::sqrt(reach);
    ry *= std::sqrt(reach);
  }
  const qreal rx2 = rx * rx;
  const qreal ry2 = ry * ry;
  const qreal denominator = rx2 * y1 * y1 + ry2 * x1 * x1;
  // After scaling up, the numerator should be zero but rounding can leave it just below; the clamp
  // keeps the square root from giving NaN.
  qreal coefficient = std::sqrt(std::max<qreal>(0, (rx2 * ry2 - denominator) / denominator));
  // Two ellipses of these radii pass through both ends, and the sign picks the centre of one of
  // them.
  if (largeArc == sweep)
    coefficient = -coefficient;
  const qreal cxPrime = coefficient * rx * y1 / ry;
  const qreal cyPrime = -coefficient * ry * x1 / rx;
  const qreal cx = cosPhi * cxPrime - sinPhi * cyPrime + (from.x() + to.x()) / 2;
  const qreal cy = sinPhi * cxPrime + cosPhi * cyPrime + (from.y() + to.y()) / 2;

  const qreal ux = (x1 - cxPrime) / rx;
  const qreal uy = (y1 - cyPrime) / ry;
  const qreal vx = (-x1 - cxPrime) / rx;
  const qreal vy = (-y1 - cyPrime) / ry;
  // The ends seen from the centre, with the radii divided out, are points on a unit circle, so
  // start and extent are angles along that circle and not on the drawn ellipse.
  const qreal start = angleBetween(1, 0, ux, uy);
  qreal extent = angleBetween(ux, uy, vx, vy);
  // angleBetween gives the shorter way round; a full turn is added or taken off when the sweep
  // flag asks for the other direction.
  if (!sweep && extent > 0)
    extent -= 2 * M_PI;
  else if (sweep && extent < 0)
    extent += 2 * M_PI;

  // The small subtraction keeps rounding from adding a segment when the extent is a whole number
  // of quarter turns. An arc of radius 3.5 from (8.5, 8) to (15.5, 8) with sweep set has its
  // centre at (12, 8) and an extent of pi: two segments, meeting at (12, 4.5).
  const int segments = std::max(1, int(std::ceil(std::abs(extent) / (M_PI / 2) - 1e-9)));
  const qreal step = extent / segments;
  // The handle length, as a share of the tangent, for which a cubic follows the arc closely; about
  // 0.552 for a quarter turn. It is negative when step is, so the handles also point the right way
  // in counterclockwise arcs.
  const qreal handle = 4.0 / 3.0 * std::tan(step / 4);
  const auto point = [&](qreal a) {
    return QPointF(cx + rx * std::cos(a) * cosPhi - ry * std::sin(a) * sinPhi,
                   cy + rx * std::cos(a) * sinPhi + ry * std::sin(a) * cosPhi);
  };
  const auto tangent = [&](qreal a) {
    return QPointF(-rx * std::sin(a) * cosPhi - ry * std::cos(a) * sinPhi,
                   -rx * std::sin(a) * sinPhi + ry * std::cos(a) * cosPhi);
  };
  for (int i = 0; i < segments; ++i) {
    const qreal a1 = start + i * step;
    const qreal a2 = a1 + step;
    // The last segment ends on the given point itself, not a computed one, so rounding leaves no
    // gap before whatever outlinePath draws next.
    const QPointF end = i == segments - 1 ? to : point(a2);
    path.cubicTo(point(a1) + handle * tangent(a1), point(a2) - handle * tangent(a2), end);
  }
}

// The attributes of one element, as written.
using Attributes = QHash<QByteArray, QByteArray>;

// Falls back when the attribute is missing or is not a plain number; "20px" does not convert and
// gives the fallback too.
qreal numberOf(const Attributes& attributes, const char* name, qreal otherwise = 0) {
  bool ok = false;
  const qreal value = attributes.value(name).trimmed().toDouble(&ok);
  return ok ? value : otherwise;
}

struct Tag {
  QByteArray name;
  Attributes attributes;
  bool closing = false;      // </g>
  bool selfClosing = false;  // <path .../>
};

// The next tag at or after `at`, which moves past it; nullopt when there is none or it is cut
// short.
std::optional<Tag> nextTag(const char*& at) {
  while (*at && *at != '<')
    ++at;
  if (!*at)
    return std::nullopt;
  ++at;
  Tag tag;
  if (*at == '/') {
    tag.closing = true;
    ++at;
  }
  const char* nameStart = at;
  while (*at && !isSeparator(*at) && *at != '/' && *at != '>')
    ++at;
  tag.name = QByteArray(nameStart, static_cast<qsizetype>(at - nameStart));
  for (;;) {
    while (isSeparator(*at))
      ++at;
    if (!*at)
      return std::nullopt;
    if (*at == '>') {
      ++at;
      return tag;
    }
    // Only slashes outside quoted values get here, as the one in "/>".
    if (*at == '/') {
      tag.selfClosing = true;
      ++at;
      continue;
    }
    const char* keyStart = at;
    while (*at && *at != '=' && *at != '>' && !isSeparator(*at))
      ++at;
    const QByteArray key(keyStart, static_cast<qsizetype>(at - keyStart));
    // A key without a value is dropped, and the loop goes on from the character that ended it.
    if (*at != '=')
      continue;
    ++at;
    // The quote has to follow the equals sign directly. Anything else gives up on the tag, which
    // also ends the loop in parse.
    const char quote = *at;
    if (quote != '"' && quote != '\'')
      return std::nullopt;
    // Runs to the matching quote, so a '>' or '/' inside a value does not end the tag.
    const char* valueStart = ++at;
    while (*at && *at != quote)
      ++at;
    if (!*at)
      return std::nullopt;
    tag.attributes.insert(key, QByteArray(valueStart, static_cast<qsizetype>(at - valueStart)));
    ++at;
  }
}

QPainterPath circleOf(const Attributes& a) {
  QPainterPath path;
  const qreal r = numberOf(a, "r");
  if (r > 0)
    path.addEllipse(QPointF(numberOf(a, "cx"), numberOf(a, "cy")), r, r);
  return path;
}

// One corner radius given stands for both; neither goes past half the side.
QPainterPath rectOf(const Attributes& a) {
  QPainterPath path;
  const QRectF rect(numberOf(a, "x"), numberOf(a, "y"), numberOf(a, "width"),
                    numberOf(a, "height"));
  if (rect.width() <= 0 || rect.height() <= 0)
    return path;
  // -1 marks a radius that was not given. With rx="2" alone, ry becomes 2 as well; with neither,
  // both stay -1 and the clamp makes them 0, a plain rectangle.
  qreal rx = numberOf(a, "rx", -1);
  qreal ry = numberOf(a, "ry", -1);
  if (rx < 0)
    rx = ry;
  if (ry < 0)
    ry = rx;
  rx = std::clamp<qreal>(rx, 0, rect.width() / 2);
  ry = std::clamp<qreal>(ry, 0, rect.height() / 2);
  if (rx == 0 || ry == 0)
    path.addRect(rect);
  else
    path.addRoundedRect(rect, rx, ry);
  return path;
}

}  // namespace

// Each turn of the loop reads one command with its arguments, or one more set of arguments for the
// command before it. On an argument that cannot be read it returns the path built so far, without
// the unfinished segment.
QPainterPath outlinePath(const char* data) {
  QPainterPath path;
  PathDataReader reader(data);
  QPointF current;
  QPointF subpathStart;
  char command = '\0';
  while (!reader.atEnd()) {
    if (!reader.atNumber()) {
      command = reader.command();
      if (command == 'z' || command == 'Z') {
        path.closeSubpath();
        current = subpathStart;
        continue;
      }
    } else if (command == '\0' || command == 'z' || command == 'Z') {
      break;  // numbers with no command before them
    }
    const bool relative = command >= 'a' && command <= 'z';
    // Fixed before any argument is read, so all three points of a relative cubic count from where
    // the command began, not from each other.
    const QPointF origin = relative ? current : QPointF();
    const auto pointAt = [&]() -> std::optional<QPointF> {
      const auto x = reader.number();
      const auto y = x ? reader.number() : std::nullopt;
      if (!y)
        return std::nullopt;
      return origin + QPointF(*x, *y);
    };
    switch (command) {
      case 'M':
      case 'm': {
        const auto to = pointAt();
        if (!to)
          return path;
        path.moveTo(*to);
        // subpathStart is kept because z moves the current point back to it, and a relative
        // command after z counts from there.
        current = subpathStart = *to;
        // Pairs after the first draw lines.
        command = relative ? 'l' : 'L';
        break;
      }
      case 'L':
      case 'l': {
        const auto to = pointAt();
        if (!to)
          return path;
        path.lineTo(*to);
        current = *to;
        break;
      }
      case 'H':
      case 'h': {
        const auto x = reader.number();
        if (!x)
          return path;
        current.setX(*x + origin.x());
        path.lineTo(current);
        break;
      }
      // Only y changes: after "M12 5", "v14" draws to (12, 19), while "V14" draws to (12, 14).
      case 'V':
      case 'v': {
        const auto y = reader.number();
        if (!y)
          return path;
        current.setY(*y + origin.y());
        path.lineTo(current);
        break;
      }
      case 'C':
      case 'c': {
        // Each read depends on the one before it, so a missing number stops the chain and leaves
        // the last value empty.
        const auto c1 = pointAt();
        const auto c2 = c1 ? pointAt() : std::nullopt;
        const auto to = c2 ? pointAt() : std::nullopt;
        if (!to)
          return path;
        path.cubicTo(*c1, *c2, *to);
        current = *to;
        break;
      }
      case 'A':
      case 'a': {
        const auto rx = reader.number();
        const auto ry = rx ? reader.number() : std::nullopt;
        const auto rotation = ry ? reader.number() : std::nullopt;
        const auto largeArc = rotation ? reader.flag() : std::nullopt;
        const auto sweep = largeArc ? reader.flag() : std::nullopt;
        // Only the end point is relative in 'a'; the radii and the rotation are taken as they
        // stand in both forms.
        const auto to = sweep ? pointAt() : std::nullopt;
        if (!to)
          return path;
        arcTo(path, current, *rx, *ry, *rotation, *largeArc, *sweep, *to);
        current = *to;
        break;
      }
      // Other commands end the path here, SVG's Q, S and T among them.
      default:
        return path;
    }
  }
  return path;
}

OutlineDrawing OutlineDrawing::parse(const char* elements) {
  QList<Stroke> strokes;
  // A stack with the default at the bottom and one entry for each open group. Its last entry is
  // the width in force: 1.7, then 3 inside <g stroke-width="3">, then 1.7 again after </g>.
  QList<qreal> widths{kStrokeWidth};
  const char* at = elements ? elements : "";
  while (const auto tag = nextTag(at)) {
    if (tag->name == "g") {
      if (tag->closing) {
        // The default is never removed, so a stray </g> does no harm and widths.last() stays
        // valid.
        if (widths.size() > 1)
          widths.removeLast();
      } else if (!tag->selfClosing) {
        // A group without a width of its own pushes the one around it, so that each </g> has an
        // entry to remove. A self-closing group pushes nothing, as no end tag will follow it.
        widths.append(numberOf(tag->attributes, "stroke-width", widths.last()));
      }
      continue;
    }
    if (tag->closing)
      continue;
    // Stays empty for an element that is not handled, which is then left out below. A path without
    // a d attribute reads as empty data, since constData() of a null QByteArray still points at a
    // terminator.
    QPainterPath path;
    if (tag->name == "path")
      path = outlinePath(tag->attributes.value("d").constData());
    else if (tag->name == "circle")
      path = circleOf(tag->attributes);
    else if (tag->name == "rect")
      path = rectOf(tag->attributes);
    // The element's own width goes before its group's. Zero must not get through, because a QPen
    // of width 0 draws a one-pixel line instead of none.
    const qreal width = numberOf(tag->attributes, "stroke-width", widths.last());
    if (!path.isEmpty() && width > 0)
      strokes.append({path, width});
  }
  return OutlineDrawing(std::move(strokes));
}

namespace {

// Each drawing is read once per thread: glyphs repaint with every frame of their widget, and
// there are some forty drawings.
const OutlineDrawing& drawingOf(const char* elements) {
  // Keyed by the text and not by its address, so equal strings share an entry. Entries stay as
  // long as the thread does, which suits a fixed set of literals. The returned reference is for
  // use at once, as a later insert can move the entries.
  thread_local QHash<QByteArray, OutlineDrawing> read;
  // qstrlen reads a null pointer as empty.
  const QByteArray key =
      QByteArray::fromRawData(elements, static_cast<qsizetype>(qstrlen(elements)));
  auto found = read.constFind(key);
  // The lookup key only borrows the caller's characters; the stored key is a real copy, so it does
  // not depend on their lifetime.
  if (found == read.constEnd())
    found = read.insert(QByteArray(key.constData(), key.size()), OutlineDrawing::parse(elements));
  return *found;
}

}  // namespace

void paintOutline(QPainter& painter, const QRectF& rect, const char* elements,
                  const QColor& color) {
  const OutlineDrawing& drawing = drawingOf(elements);
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  // Moves first and scales second, so the offset itself is not scaled. In a 48 by 48 rectangle at
  // (10, 10) the scale is 2: point (12, 5) lands on (34, 20), and a width of 1.7 comes out as 3.4.
  painter.translate(rect.topLeft());
  painter.scale(rect.width() / OutlineDrawing::kViewBox, rect.height() / OutlineDrawing::kViewBox);
  // drawPath would otherwise fill the shapes with whatever brush the caller had set.
  painter.setBrush(Qt::NoBrush);
  for (const OutlineDrawing::Stroke& stroke : drawing.strokes()) {
    painter.setPen(QPen(color, stroke.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(stroke.path);
  }
  painter.restore();
}

}  // namespace tavisor
