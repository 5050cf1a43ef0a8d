#pragma once

#include <QDBusMessage>
#include <QDBusVariant>
#include <QObject>

namespace tavisor {

// The desktop's colour-scheme preference, as the freedesktop appearance setting states it.
enum class ColorScheme { noPreference = 0, dark = 1, light = 2 };

// Reads the desktop's colour scheme from the settings portal on the session bus and reports
// its changes. Without a bus or a portal it reports no preference and never changes.
class AppearancePortal : public QObject {
  Q_OBJECT

 public:
  explicit AppearancePortal(QObject* parent = nullptr);
  ColorScheme scheme() const { return scheme_; }

  // The portal's value ("color-scheme": 0, 1 or 2) as a scheme; anything else is none.
  static ColorScheme schemeFromValue(const QVariant& value);

 signals:
  void changed(ColorScheme scheme);

 private slots:
  void onSettingChanged(const QDBusMessage& message);

 private:
  ColorScheme scheme_ = ColorScheme::noPreference;
};

}  // namespace tavisor
