#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace tavisor {

class EngineRunner;
class MainWindow;
class OverlayPanel;
class QuitOnSignals;

// The host program's shell: the main window with the main engine, the floating overlay
// panel with the overlay engine, and a clean quit on SIGINT and SIGTERM. The two engines
// share nothing but channel messages through the host.
class HostApplication : public QObject {
  Q_OBJECT

 public:
  explicit HostApplication(QString libraryPath = {}, QObject* parent = nullptr);
  ~HostApplication() override;

  // Starts both engines; false (with a line on stderr) when the library cannot be run.
  bool start();

  MainWindow* mainWindow() const { return window_.get(); }
  OverlayPanel* overlayPanel() const { return panel_.get(); }
  EngineRunner* mainEngine() const { return mainEngine_; }
  EngineRunner* overlayEngine() const { return overlayEngine_; }

 private:
  QString libraryPath_;
  std::unique_ptr<MainWindow> window_;
  std::unique_ptr<OverlayPanel> panel_;
  EngineRunner* mainEngine_ = nullptr;
  EngineRunner* overlayEngine_ = nullptr;
  QuitOnSignals* signals_ = nullptr;
};

}  // namespace tavisor
