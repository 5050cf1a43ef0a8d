#pragma once

#include "core/dictation/overlay_view_state.h"
#include "core/dictation/pill_model.h"
#include "core/dictation/shortcuts.h"
#include "features/state/dictation/spectrum_analyzer.h"

#include <QAbstractButton>
#include <QList>
#include <QWidget>

#include <chrono>
#include <memory>
#include <random>
#include <vector>

class QLabel;

namespace tavisor {

class DictationOverlay;
class ShortcutsHud;
class TimerHandle;
class TimerSource;
class TranslatePanel;

// A stadium-shaped button of the preview's button row, optionally with an icon.
class PreviewButton : public QAbstractButton {
  Q_OBJECT

 public:
  explicit PreviewButton(const QString& text, QWidget* parent = nullptr, bool withMic = false);
  QSize sizeHint() const override;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool withMic_;
};

// A centred row of controls that wraps onto more lines when it runs out of room.
class WrapRow : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kSpacing = 10;

  explicit WrapRow(QWidget* parent = nullptr);
  void add(QWidget* widget);

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  int place(int width, bool apply);

  QList<QWidget*> items_;
};

// A main-window screen that puts the overlay's controls through their paces without a
// microphone, a backend or the host's panel: synthetic audio through the real spectrum
// analyser drives the pill, and buttons open the shortcuts panel, the translate panel and
// the language dropdown. It uses no provider, sends nothing and stores nothing.
class OverlayPreviewScreen : public QWidget {
  Q_OBJECT

 public:
  struct Timings {
    std::chrono::milliseconds frame{32};
    std::chrono::milliseconds processing{900};
    std::chrono::milliseconds done{1600};
  };

  enum class Above { none, hud, translate };

  static constexpr int kFrameSamples = 512;
  static constexpr QRgb kBackground = 0xFF101014;

  explicit OverlayPreviewScreen(QWidget* parent = nullptr);
  OverlayPreviewScreen(Timings timings, std::shared_ptr<TimerSource> timers,
                       QWidget* parent = nullptr);
  ~OverlayPreviewScreen() override;

  // The preview's three languages: en, ja and id.
  static const QList<LanguageChoice>& languages();
  // The shortcuts panel's rows for the default shortcuts.
  static QList<ShortcutRow> shortcutRows(const DictationShortcuts& shortcuts,
                                         const QString& fnCaption = kFnCaption);

  const PillModel& model() const { return model_; }
  Above above() const { return above_; }
  bool dropdownOpen() const { return dropdownOpen_; }
  bool muted() const { return muted_; }
  double voicePhase() const { return voicePhase_; }
  bool running() const { return frameTimer_ != nullptr; }

  DictationOverlay* overlay() const { return overlay_; }
  ShortcutsHud* hud() const { return hud_; }
  TranslatePanel* translatePanel() const { return translate_; }
  QAbstractButton* button(const QString& text) const;

  // What the buttons do.
  void startRun(bool translate);
  void toggleShortcuts();
  void toggleDropdown();
  void toggleMute();
  void showError();
  void finishRun();
  void cancelRun();

  // The next synthetic frame (512 samples at 16 kHz); advances the voice.
  std::vector<qint16> nextFrame();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void build();
  void setModel(const PillModel& model);
  void setAbove(Above above);
  void setDropdownOpen(bool open);
  void cancelTimers();
  void frame();
  void refreshButtons();

  Timings timings_;
  std::shared_ptr<TimerSource> timers_;
  PillModel model_;
  Above above_ = Above::none;
  bool dropdownOpen_ = false;
  bool muted_ = false;
  double voicePhase_ = 0;
  std::mt19937 random_{7};
  DictationShortcuts shortcuts_ = DictationShortcuts::defaults();
  SpectrumAnalyzer analyzer_;
  std::unique_ptr<TimerHandle> frameTimer_;
  std::unique_ptr<TimerHandle> processingTimer_;
  std::unique_ptr<TimerHandle> doneTimer_;

  DictationOverlay* overlay_ = nullptr;
  ShortcutsHud* hud_ = nullptr;
  TranslatePanel* translate_ = nullptr;
  QList<PreviewButton*> buttons_;
  PreviewButton* dictate_ = nullptr;
  PreviewButton* translateButton_ = nullptr;
  PreviewButton* mute_ = nullptr;
};

}  // namespace tavisor
