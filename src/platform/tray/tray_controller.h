#pragma once

#include "platform/tray/tray_facility.h"

#include <qcoro/qcorotask.h>
#include <QObject>
#include <QPointer>
#include <QString>

namespace tavisor {

class WindowController;

// The menu-bar icon and its menu, whose first line shows the dictation status.
class TrayController : public QObject, public TrayListener {
  Q_OBJECT

 public:
  static inline const QString kIconAsset = QStringLiteral("assets/tray/tray_icon_template.png");

  TrayController(TrayFacility* facility, WindowController* window, QObject* parent = nullptr);
  ~TrayController() override;

  // The process's controller, made on the first call and kept with the window controller;
  // later calls return the same one.
  static TrayController& install(WindowController& window);
  // Null until install.
  static TrayController* instance();

  // Sets icon, tooltip and menu. `assetsPath` is the folder of the application's assets;
  // empty looks beside the program.
  QCoro::Task<void> initialize(QString assetsPath = {});
  // Rebuilds the menu when the text differs from the current status.
  QCoro::Task<void> setStatus(QString text);

  const QString& status() const { return status_; }
  TrayFacility* facility() const { return facility_; }

  void onTrayIconMouseDown() override;
  void onTrayIconRightMouseDown() override;
  void onTrayMenuItemClick(const TrayMenuItem& item) override;

 private:
  void buildMenu();

  // Guarded: the controller may be destroyed as a child of its own facility.
  QPointer<TrayFacility> facility_;
  WindowController* window_;
  QString status_ = QStringLiteral("Idle");
};

}  // namespace tavisor
