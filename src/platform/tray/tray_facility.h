#pragma once

#include <QColor>
#include <QIcon>
#include <QList>
#include <QObject>
#include <QString>
#include <QSystemTrayIcon>

#include <memory>

class QMenu;

namespace tavisor {

// One line of the tray menu.
struct TrayMenuItem {
  enum class Kind { normal, separator };

  QString key;
  Kind kind = Kind::normal;
  QString label;
  bool enabled = true;

  static TrayMenuItem separator() { return {QString(), Kind::separator, QString(), true}; }
  bool operator==(const TrayMenuItem&) const = default;
};

// What the tray facility reports. Every handler is optional.
class TrayListener {
 public:
  virtual ~TrayListener() = default;
  virtual void onTrayIconMouseDown() {}
  virtual void onTrayIconRightMouseDown() {}
  // The item of the menu as last built.
  virtual void onTrayMenuItemClick(const TrayMenuItem& item) { Q_UNUSED(item); }
};

// The menu-bar tray facility: an icon with a tooltip and a menu. Without a system tray
// (offscreen, or a desktop without one) there is no icon, but the menu is still built.
class TrayFacility : public QObject {
  Q_OBJECT

 public:
  explicit TrayFacility(QObject* parent = nullptr);
  // `useSystemTray` false never shows an icon, whatever the desktop offers.
  TrayFacility(bool useSystemTray, QObject* parent);
  ~TrayFacility() override;

  void addListener(TrayListener* listener);
  void removeListener(TrayListener* listener);

  // `path` is an image file or resource; drawings for the tray's sizes beside it
  // ("name_22.png" for "name.png") are used when there; when nothing can be read a drawn
  // glyph stands in. A template image is a mask, tinted here for the panel: dark on light
  // panels, light on dark ones, and again when the appearance changes.
  void setIcon(const QString& path, bool isTemplate, int size);
  void setToolTip(const QString& text);
  // Replaces the whole menu.
  void setContextMenu(const QList<TrayMenuItem>& items);
  void popUpContextMenu();

  // How the system tray reports a click on the icon.
  void handleActivation(QSystemTrayIcon::ActivationReason reason);

  QList<TrayMenuItem> menuItems() const { return items_; }
  QMenu* menu() const { return menu_.get(); }
  QIcon icon() const { return icon_; }
  QString toolTip() const { return toolTip_; }
  // An icon is made (it shows once the desktop has a tray).
  bool hasSystemTray() const { return trayIcon_ != nullptr; }
  // What a template image is tinted with on a light or a dark panel.
  static QColor templateColour(bool darkPanel);

 signals:
  // The menu was built again.
  void menuChanged();

 private:
  bool eventFilter(QObject* watched, QEvent* event) override;
  void applyIcon();
  void itemChosen(int index);

  std::unique_ptr<QMenu> menu_;
  QSystemTrayIcon* trayIcon_ = nullptr;
  QList<TrayMenuItem> items_;
  QList<TrayListener*> listeners_;
  QIcon icon_;
  QString iconPath_;
  bool iconSet_ = false;
  bool iconIsTemplate_ = false;
  int iconSize_ = 18;
  QString toolTip_;
};

}  // namespace tavisor
