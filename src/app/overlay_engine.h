#pragma once

#include "core/dictation/overlay_view_state.h"

#include <QCborMap>
#include <QWidget>

#include <memory>

struct TavisorEngineContext;

namespace tavisor {

class BinaryMessenger;
class MethodChannel;

// The overlay engine's root: it owns nothing but its end of the overlay view channel and
// keeps the last state the host relayed. No providers, preferences or backend live here.
class OverlayApp : public QWidget {
  Q_OBJECT

 public:
  OverlayApp(BinaryMessenger* messenger, QWidget* parent);
  ~OverlayApp() override;

  const QCborMap& lastState() const { return state_; }

 signals:
  void stateChanged();

 private:
  std::unique_ptr<MethodChannel> channel_;
  QCborMap state_;
};

// Runs the overlay engine in the view the host gave it.
int runOverlayEngine(const TavisorEngineContext& context);

}  // namespace tavisor
