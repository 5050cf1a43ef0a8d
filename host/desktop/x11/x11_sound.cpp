#include "desktop/x11/x11_sound.h"

#include <QHash>
#include <QSoundEffect>
#include <QStandardPaths>
#include <QUrl>

namespace tavisor::x11 {

namespace {

class ThemeSound : public SystemSound {
 public:
  explicit ThemeSound(const QString& file) { effect_.setSource(QUrl::fromLocalFile(file)); }
  void play() override { effect_.play(); }
  void stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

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
  return std::make_unique<ThemeSound>(file);
}

}  // namespace tavisor::x11
