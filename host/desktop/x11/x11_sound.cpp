#include "desktop/x11/x11_sound.h"

#include "desktop/x11/theme_sound_module.h"
#include "log/host_log.h"

#include <QCoreApplication>
#include <QDir>
#include <QHash>
#include <QLibrary>
#include <QStandardPaths>

namespace tavisor::x11 {

namespace {

// Loaded beside the program once, when a sound is first played, and kept for the life of
// the process; none (with one warning) when it cannot be.
const theme_sound::Module* themeSoundModule() {
  static const theme_sound::Module* const module = []() -> const theme_sound::Module* {
    auto* library = new QLibrary(QDir(QCoreApplication::applicationDirPath())
                                     .filePath(QLatin1String(theme_sound::kFileName)));
    const auto entry =
        reinterpret_cast<theme_sound::Entry>(library->resolve(theme_sound::kEntryPoint));
    const theme_sound::Module* found = entry ? entry() : nullptr;
    if (!found || found->version != theme_sound::kVersion) {
      hostWarn(QStringLiteral("desktop"),
               QStringLiteral("no sound module: ") + library->errorString());
      delete library;
      return nullptr;
    }
    return found;
  }();
  return module;
}

}  // namespace

QString themeSoundFile(const QString& name) {
  static const QHash<QString, QString> kThemeNames{
      {QStringLiteral("Tink"), QStringLiteral("message")},
      {QStringLiteral("Pop"), QStringLiteral("complete")},
      {QStringLiteral("Glass"), QStringLiteral("bell")},
      {QStringLiteral("Ping"), QStringLiteral("message-new-instant")},
      {QStringLiteral("Basso"), QStringLiteral("dialog-warning")},
      {QStringLiteral("Funk"), QStringLiteral("dialog-error")},
  };
  const QString themeName = kThemeNames.value(name);
  if (themeName.isEmpty())
    return {};
  // QSoundEffect plays WAV files only.
  return QStandardPaths::locate(
      QStandardPaths::GenericDataLocation,
      QStringLiteral("sounds/freedesktop/stereo/") + themeName + QStringLiteral(".wav"));
}

std::unique_ptr<SystemSound> themeSound(const QString& name) {
  const QString file = themeSoundFile(name);
  if (file.isEmpty())
    return nullptr;
  const theme_sound::Module* module = themeSoundModule();
  if (!module)
    return nullptr;
  return std::unique_ptr<SystemSound>(module->create(file));
}

}  // namespace tavisor::x11
