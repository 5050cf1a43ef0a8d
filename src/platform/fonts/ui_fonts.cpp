#include "platform/fonts/ui_fonts.h"

#include "core/logging.h"

#include <QFile>
#include <QFontDatabase>
#include <QResource>
#include <QStringList>

#include <cmath>

namespace tavisor {

namespace {

const char* const kBundledFonts[] = {
    ":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf",          ":/fonts/Inter-SemiBold.otf",
    ":/fonts/Inter-Bold.otf",    ":/fonts/MaterialIcons-Regular.ttf",
};

// Registers a font of the library's resources. An uncompressed resource is handed over in
// place: the font database keeps what it is given for the life of the process, and a copy
// would keep a second megabyte and a half resident for nothing.
int addResourceFont(const QString& path) {
  const QResource resource(path);
  if (resource.isValid() && resource.compressionAlgorithm() == QResource::NoCompression &&
      resource.data()) {
    return QFontDatabase::addApplicationFontFromData(QByteArray::fromRawData(
        reinterpret_cast<const char*>(resource.data()), static_cast<qsizetype>(resource.size())));
  }
  return QFontDatabase::addApplicationFont(path);
}

bool addBundledFonts() {
  bool all = true;
  QStringList families;
  for (const char* path : kBundledFonts) {
    const int id = addResourceFont(QString::fromLatin1(path));
    if (id < 0) {
      logWarn(QStringLiteral("fonts"), QStringLiteral("could not load the bundled font ") +
                                           QString::fromLatin1(path).section(QLatin1Char('/'), -1));
      all = false;
      continue;
    }
    families += QFontDatabase::applicationFontFamilies(id);
  }
  return all && families.contains(QLatin1String(kUiFontFamily)) &&
         families.contains(QLatin1String(kIconFontFamily));
}

}  // namespace

bool installUiFonts() {
  static const bool installed = addBundledFonts();
  return installed;
}

QFont uiFont(qreal pixelSize, int weight, qreal letterSpacing) {
  QFont font(QString::fromLatin1(kUiFontFamily));
  font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  font.setWeight(QFont::Weight(weight));
  font.setStyleStrategy(QFont::PreferAntialias);
  font.setHintingPreference(QFont::PreferNoHinting);
  if (letterSpacing != 0.0)
    font.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
  return font;
}

QFont iconFont(qreal pixelSize) {
  QFont font(QString::fromLatin1(kIconFontFamily));
  font.setPixelSize(std::max(1, int(std::lround(pixelSize))));
  font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferAntialias | QFont::NoFontMerging));
  font.setHintingPreference(QFont::PreferNoHinting);
  return font;
}

}  // namespace tavisor
