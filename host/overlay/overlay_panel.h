#pragma once

#include "overlay/panel_placement.h"

#include <QObject>
#include <QSizeF>
#include <QString>

#include <QCborValue>

#include <memory>
#include <optional>

namespace tavisor {

class BinaryMessenger;
class Desktop;
class EngineRunner;
class FloatingPanel;
class MethodChannel;
struct MethodCall;
class MethodResponse;

// The floating pill: a second engine of the application library, run on "overlayMain" in
// a panel that never activates the host, and the relay between the two engines. It answers
// the main engine's "state", "show" and "hide" on "io.pemro.tavisor/overlay", passes every
// state on to the overlay engine on "io.pemro.tavisor/overlay-view", places the panel at
// the bottom centre of the screen the user is looking at, sizes it to what the overlay
// engine reports, and passes the overlay engine's actions back. The overlay engine's only
// channel is "io.pemro.tavisor/overlay-view".
class OverlayPanel : public QObject {
  Q_OBJECT

 public:
  static constexpr double kDefaultWidth = 360;
  static constexpr double kDefaultHeight = 76;
  static constexpr double kMaximumSide = 2000;
  static constexpr double kBottomMargin = 28;

  OverlayPanel(Desktop& desktop, QString libraryPath, QObject* parent = nullptr);
  ~OverlayPanel() override;

  // Makes the panel, opens both channels and runs the overlay engine; a second call does
  // nothing. False, with the reason in errorString(), when the engine cannot run.
  bool start(BinaryMessenger* mainMessenger);
  // The same in two steps: the channels at once, the panel and the engine when asked. A
  // state relayed before the engine runs waits for it (only the latest; each is whole).
  void open(BinaryMessenger* mainMessenger);
  bool runEngine();
  bool engineRunning() const { return running_; }
  QString errorString() const { return error_; }

  // Opens both channels, the overlay engine's end on `viewMessenger`. start() does this
  // with the engine it runs; a test can stand in for the engine.
  void attach(BinaryMessenger* mainMessenger, BinaryMessenger* viewMessenger);

  // The panel, made at the first call: by the engine's start, or by a "show".
  FloatingPanel* panel();
  EngineRunner* engine() const { return engine_; }
  QSizeF contentSize() const { return contentSize_; }

 private:
  MethodResponse handleMain(const MethodCall& call);
  MethodResponse handleView(const MethodCall& call);
  // `reported`: the choice goes into the answer to "show", whether it followed the
  // application too.
  ScreenChoice place(bool reported = false);

  Desktop& desktop_;
  QString libraryPath_;
  EngineRunner* engine_ = nullptr;
  std::unique_ptr<FloatingPanel> panel_;
  std::unique_ptr<MethodChannel> mainChannel_;
  std::unique_ptr<MethodChannel> viewChannel_;
  QSizeF contentSize_{kDefaultWidth, kDefaultHeight};
  bool running_ = false;
  std::optional<QCborValue> waitingState_;
  QString error_;
};

}  // namespace tavisor
