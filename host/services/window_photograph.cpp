#include "services/window_photograph.h"

#include "desktop/desktop.h"
#include "desktop/window_list.h"
#include "log/host_log.h"
#include "services/synthetic_input.h"

#include <QBuffer>
#include <QImage>

#include <algorithm>
#include <cmath>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("host");
constexpr double kLongestSide = 1400;
constexpr int kJpegQuality = 72;

std::optional<QString> jpegBase64(const QImage& image) {
  QByteArray jpeg;
  QBuffer buffer(&jpeg);
  buffer.open(QIODevice::WriteOnly);
  if (!image.save(&buffer, "JPG", kJpegQuality) || jpeg.isEmpty())
    return std::nullopt;
  return QString::fromLatin1(jpeg.toBase64());
}

}  // namespace

QSize photographSize(const QSizeF& points) {
  const double scale = std::min(1.0, kLongestSide / std::max(points.width(), points.height()));
  return QSize(static_cast<int>(std::floor(points.width() * scale)),
               static_cast<int>(std::floor(points.height() * scale)));
}

void photographWindow(Desktop& desktop, const std::optional<QString>& app,
                      std::function<void(std::optional<QString>)> done) {
  if (!desktop.screenCaptureAccess()) {
    done(std::nullopt);
    return;
  }
  // A name that matches nothing gets nothing: a picture of whatever happens to be in front
  // would be taken for the named application.
  const std::optional<RunningApp> target =
      app ? SyntheticInput::regularAppNamed(desktop, *app) : desktop.frontmostApplication();
  if (!target) {
    done(std::nullopt);
    return;
  }
  const std::optional<WindowInfo> window =
      largestNormalWindow(target->pid, desktop.onScreenWindows());
  if (!window) {
    done(std::nullopt);
    return;
  }
  desktop.captureWindowImage(
      window->number, photographSize(window->bounds->size()),
      [done = std::move(done)](const QImage& image, const QString& error) {
        if (image.isNull()) {
          hostWarn(kTag, QStringLiteral("could not photograph the window: ") + error);
          done(std::nullopt);
          return;
        }
        done(jpegBase64(image));
      });
}

}  // namespace tavisor
