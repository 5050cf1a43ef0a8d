#pragma once

#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace tavisor {

class Desktop;

// The size of a window's photograph: at most 1400 pixels on the longer side, never larger
// than the window in points, each side cut to whole pixels.
QSize photographSize(const QSizeF& points);

// A photograph of one window, of a named regular application or else of the front one, as
// base64 JPEG text: the application's largest normal window alone, without cursor. `done`
// gets none without screen-capture permission (nobody is asked), for a name that matches no
// running regular application, without a front application, without such a window, or
// when capture or encoding fails; it is called on a later turn of the event loop or at once.
void photographWindow(Desktop& desktop, const std::optional<QString>& app,
                      std::function<void(std::optional<QString>)> done);

}  // namespace tavisor
