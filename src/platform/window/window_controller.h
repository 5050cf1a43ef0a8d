#pragma once

#include "platform/window/window_facility.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>

#include <functional>

namespace tavisor {

// Sets the main window up at launch, hides it on its close button (the program lives on in
// the tray; with no tray to come back from, the window is minimised instead) and shows,
// hides or quits on request.
class WindowController : public QObject, public WindowListener {
  Q_OBJECT

 public:
  explicit WindowController(WindowFacility* facility, QObject* parent = nullptr);
  ~WindowController() override;

  // The process's controller over `window` (the main view's top-level widget), made on the
  // first call and kept with that window; later calls return the same one.
  static WindowController& install(QWidget* window, WindowFacility::Terminate terminate = {});
  // Null until install.
  static WindowController* instance();

  // Shows and focuses the window; fails when the window facility does.
  QCoro::Task<void> initialize(WindowOptions options = {});
  QCoro::Task<void> showWindow();
  QCoro::Task<void> hideWindow();
  // Ends the program; once begun, close requests are ignored.
  QCoro::Task<void> quit();

  void onWindowClose() override;
  // Whether a tray shows the program's icon now; the desktop's answer unless told.
  void setTrayShown(std::function<bool()> shown) { trayShown_ = std::move(shown); }

  bool quitting() const { return quitting_; }
  WindowFacility* facility() const { return facility_; }

 private:
  // Guarded: the controller may be destroyed as a child of its own facility.
  QPointer<WindowFacility> facility_;
  bool quitting_ = false;
  std::function<bool()> trayShown_;
};

}  // namespace tavisor
