// The sound module: plays the theme's WAV files with QSoundEffect.
#include "desktop/x11/theme_sound_module.h"

#include <QSoundEffect>
#include <QUrl>

namespace tavisor::x11::theme_sound {

namespace {

class ThemeSound : public SystemSound {
 public:
  explicit ThemeSound(const QString& file) { effect_.setSource(QUrl::fromLocalFile(file)); }
  void play() override { effect_.play(); }
  void stop() override { effect_.stop(); }

 private:
  QSoundEffect effect_;
};

SystemSound* create(const QString& file) {
  return new ThemeSound(file);
}

const Module kModule{kVersion, &create};

}  // namespace

}  // namespace tavisor::x11::theme_sound

extern "C" __attribute__((visibility("default"))) const tavisor::x11::theme_sound::Module*
tavisorThemeSound() {
  return &tavisor::x11::theme_sound::kModule;
}
