#pragma once

#include "features/screens/settings/settings_dialog.h"
#include "platform/app/app_platform.h"

#include <qcoro/qcorotask.h>
#include <QTimer>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tavisor {

class Consumer;
class SupportButton;
class PillButton;

// The settings page the microphone row opens once the system will not ask again.
inline const QUrl kMicrophoneSettingsUrl(
    QStringLiteral("x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone"));

// One thing the program needs of the system, as the Help page shows it.
enum class SetupItem { microphone, accessibility, globeKey };

// What the Help page last read of the system; none while not known.
struct SetupState {
  std::optional<PlatformPermissions> permissions;
  std::optional<GlobeKeyAction> globeKey;
};

bool setupItemReady(SetupItem item, const SetupState& state);

// The Help page: the shortcuts, the state of what the program needs with a fix for each,
// the setup guide and the bug report.
class SettingsHelpSection : public QWidget {
  Q_OBJECT

 public:
  explicit SettingsHelpSection(const SettingsPageContext& context, QWidget* parent = nullptr);

  const SetupState& setupState() const { return state_; }
  // The row of an item, none when the platform has no such step.
  QWidget* statusRow(SetupItem item) const;
  // Reads the state again, unless a read is under way.
  void readStatus();

 signals:
  // A read of the state or a fix has ended (for whoever waits on it).
  void statusSettled();

 private:
  void refreshShortcuts();
  void refreshStatus();
  void refreshReport();
  QCoro::Task<> runRead();
  QCoro::Task<> runFix(SetupItem item);

  SettingsPageContext context_;
  Consumer* consumer_ = nullptr;
  QVBoxLayout* shortcuts_ = nullptr;
  QVBoxLayout* status_ = nullptr;
  QList<std::pair<SetupItem, QWidget*>> rows_;
  QList<std::pair<SetupItem, std::optional<bool>>> shown_;
  SupportButton* report_ = nullptr;
  SetupState state_;
  bool reading_ = false;
  bool fixing_ = false;
  QTimer poll_;
};

}  // namespace tavisor
