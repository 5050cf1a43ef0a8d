#pragma once

#include "services/step_timer.h"

#include <channels/method_channel.h>

#include <QCborMap>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <memory>

namespace tavisor {

class BinaryMessenger;
class Desktop;
class MainWindow;
class SyntheticInput;
class SystemSound;

// The host's system services for the main engine on "io.pemro.tavisor/app" (permissions,
// the front application, the selected text, sounds, the Dock icon, the Globe key, the
// device model, screen and automation permissions, window photographs, typing and
// scrolling) and the login item on "io.pemro.tavisor/launch_at_login". Every call is
// answered on the GUI thread; the slow ones (permission requests, photographs, paced
// input) answer later while other calls are answered meanwhile.
// What the desktop says of itself, as the "desktopFacts" method answers it: the fn key's
// label, the system's name and version, whether it is a Mac.
QCborMap desktopFactsOf(Desktop& desktop);

class AppChannels : public QObject {
  Q_OBJECT

 public:
  static inline const QString channelName = QStringLiteral("io.pemro.tavisor/app");
  static inline const QString launchAtLoginChannelName =
      QStringLiteral("io.pemro.tavisor/launch_at_login");
  // How long the focused application may take to tell its selection.
  static constexpr std::chrono::milliseconds kSelectionLimit{500};
  // The system's Globe-key preference.
  static inline const QString hiToolbox = QStringLiteral("com.apple.HIToolbox");
  static inline const QString globeKey = QStringLiteral("AppleFnUsageType");

  struct Options {
    // Null: QTimers.
    StepTimer stepTimer;
  };

  // `window` (may be null) is the main window whose Dock rule follows "setShowInDock".
  AppChannels(BinaryMessenger* messenger, Desktop& desktop, MainWindow* window, Options options,
              QObject* parent = nullptr);
  AppChannels(BinaryMessenger* messenger, Desktop& desktop, MainWindow* window,
              QObject* parent = nullptr);
  ~AppChannels() override;

  // Asks the application to show and focus its main window ("activate"), as a reopen does.
  void activateApplication();

  // "Show in Dock" as last sent.
  bool keepInDock() const { return keepInDock_; }

 private:
  QCoro::Task<MethodResponse> handle(MethodCall call);
  MethodResponse handleLaunchAtLogin(const MethodCall& call);
  MethodResponse setShowInDock(const MethodCall& call);
  MethodResponse playSound(const MethodCall& call);
  MethodResponse globeKeyAction() const;
  MethodResponse setGlobeKeyDoNothing();
  MethodResponse selectedText() const;

  Desktop& desktop_;
  QPointer<MainWindow> window_;
  MethodChannel channel_;
  MethodChannel launchAtLogin_;
  SyntheticInput* input_;
  bool keepInDock_ = false;
  std::unique_ptr<SystemSound> playing_;
};

}  // namespace tavisor
