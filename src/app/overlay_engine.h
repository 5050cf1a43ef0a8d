#pragma once

#include "core/dictation/overlay_view_state.h"
#include "features/pages/dictation/pill_style.h"

#include <QSize>
#include <QWidget>

#include <memory>
#include <optional>

struct TavisorEngineContext;

namespace tavisor {

class BinaryMessenger;
class DictationOverlay;
class MethodChannel;
class ShortcutsHud;

// The overlay's drawing: the dictation overlay or the shortcuts panel, in padding of at
// least 12 points that holds the whole of its surfaces' shadows, painted into it.
class OverlayContent : public QWidget {
  Q_OBJECT

 public:
  static constexpr int kPadding = 12;
  // The widest drawing, padding included.
  static constexpr int kMaxWidth = pill::kOverlayMaxWidth;

  explicit OverlayContent(QWidget* parent = nullptr);

  void display(const OverlayViewState& view);

  DictationOverlay* overlay() const { return overlay_; }
  ShortcutsHud* hud() const { return hud_; }

  // The drawing plus the padding, at most 520 wide.
  QSize sizeHint() const override;
  // Room around the drawing: 12 points, or more where a shadow reaches further.
  QMargins padding() const;

 signals:
  void sizeHintChanged();

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void relayout();
  QWidget* shown() const;

  DictationOverlay* overlay_;
  ShortcutsHud* hud_;
  bool showsHud_ = false;
  QSize lastDrawn_;
  bool lastShowedHud_ = false;
};

// The overlay engine's root: it holds the last state the host relayed, draws it at the
// bottom centre, tells the host the drawing's size when it changes and sends the user's
// clicks and keys back as actions. No providers, preferences or backend live here; its
// only link is the overlay view channel.
class OverlayApp : public QWidget {
  Q_OBJECT

 public:
  // The room the content may take whatever the panel's size, so that it can grow before
  // the host has resized the panel.
  static constexpr QSize kMaxContent{520, 640};

  OverlayApp(BinaryMessenger* messenger, QWidget* parent);
  ~OverlayApp() override;

  // None until the first state.
  const std::optional<OverlayViewState>& view() const { return view_; }
  // None until the first state; the last size sent with "resize".
  const std::optional<QSize>& reportedSize() const { return reported_; }
  OverlayContent* content() const { return content_; }

 signals:
  void viewChanged();

 protected:
  void resizeEvent(QResizeEvent* event) override;

 private:
  void apply(const OverlayViewState& view);
  void placeContent();
  void reportSize();
  void send(const OverlayAction& action);

  std::unique_ptr<MethodChannel> channel_;
  std::optional<OverlayViewState> view_;
  OverlayContent* content_;
  std::optional<QSize> reported_;
};

// Runs the overlay engine in the view the host gave it.
int runOverlayEngine(const TavisorEngineContext& context);

}  // namespace tavisor
