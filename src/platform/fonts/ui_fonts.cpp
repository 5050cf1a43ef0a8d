#include "platform/fonts/ui_fonts.h"

#include "core/logging.h"

#include <QFile>
#include <QFontDatabase>
#include <QStringList>

#include <cmath>

namespace tavisor {

namespace {

const char* const kBundledFonts[] = {
    ":/fonts/Inter-Regular.otf", ":/fonts/Inter-Medium.otf",          ":/fonts/Inter-SemiBold.otf",
    ":/fonts/Inter-Bold.otf",    ":/fonts/MaterialIcons-Regular.ttf",
};

bool addBundledFonts() {
  bool all = true;
  for (const char* path : kBundledFonts) {
    if (QFontDatabase::addApplicationFont(QString::fromLatin1(path)) < 0) {
      logWarn(QStringLiteral("fonts"), QStringLiteral("could not load the bundled font ") +
                                           QString::fromLatin1(path).section(QLatin1Char('/'), -1));
      all = false;
    }
  }
  const QStringList families = QFontDatabase::families();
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
