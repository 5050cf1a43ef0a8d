#pragma once

#include "core/autopilot/autopilot_step.h"
#include "core/autopilot/numbers_snapshot.h"
#include "features/state/autopilot/desktop_entries.h"
#include "features/state/autopilot/installed_apps.h"
#include "features/state/autopilot/process_runner.h"

#include <channels/messenger.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QCborValue>
#include <QList>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

inline const QString kNumbersBundleId = QStringLiteral("com.apple.iWork.Numbers");

// Everything Autopilot does to the machine, so that the plan runner never starts a program or
// calls the host itself. No operation throws for a failed script; a program that cannot be
// started (ProcessStartException) and channel failures other than an error reply do.
class AutopilotHost {
 public:
  static constexpr std::chrono::milliseconds kScriptLimit{90000};
  static constexpr std::chrono::milliseconds kSnapshotLimit{4000};
  // The host's own pace of typing.
  static constexpr std::chrono::milliseconds kKeyPace{12};
  // While the system asks the user to allow automation, the snapshot waits for the answer.
  static constexpr std::chrono::milliseconds kSnapshotAskLimit{60000};
  // set-cells never grows a table past these.
  static constexpr int kMaxColumns = 200;
  static constexpr int kMaxRows = 2000;

  virtual ~AutopilotHost();

  virtual QCoro::Task<bool> numbersSetCells(NumbersTarget target, QList<CellValue> cells) = 0;
  virtual QCoro::Task<bool> numbersAddRows(NumbersTarget target, QList<QStringList> rows) = 0;
  virtual QCoro::Task<bool> numbersAddColumns(NumbersTarget target, QStringList columns) = 0;
  virtual QCoro::Task<bool> numbersTable(QStringList columns, QList<QStringList> rows) = 0;
  virtual QCoro::Task<std::optional<NumbersSnapshot>> numbersSnapshot(
      std::chrono::milliseconds limit = kSnapshotLimit) = 0;
  // Starts the application in the background; the outcome is not examined.
  virtual QCoro::Task<void> launch(QString bundleId) = 0;
  // "granted", "ask", "denied", "notRunning" or "unknown".
  virtual QCoro::Task<QString> automationStatus(QString bundleId) = 0;
  // Types `text` into the front application, a key every `pace`.
  virtual QCoro::Task<bool> typeKeys(QString text, std::chrono::milliseconds pace = kKeyPace) = 0;
  // What the front application's copy command puts on the clipboard (the user's clipboard
  // comes back afterwards); none when it copied nothing in time.
  virtual QCoro::Task<std::optional<QString>> copyFrontText() = 0;
  // The front application's selected text; none when nothing is selected or it cannot tell.
  virtual QCoro::Task<std::optional<QString>> selectedText() = 0;
  virtual QCoro::Task<std::optional<QString>> frontmostAppId() = 0;
  virtual QCoro::Task<bool> scroll(int amount, std::optional<QString> app, bool down, double atX,
                                   double atY) = 0;
  virtual QCoro::Task<std::optional<QString>> bundleId(InstalledApp app) = 0;
  // False for anything but https, without starting anything.
  virtual QCoro::Task<bool> openUrl(QUrl url, std::optional<QString> browserId) = 0;
  virtual QCoro::Task<bool> openApp(InstalledApp app) = 0;
  // Pastes over the selection of the front application.
  virtual QCoro::Task<bool> paste(QString text) = 0;
};

// Calls one method of the host's system-services channel: the reply's value, or none for an
// error reply. Other failures (no handler, not implemented) are thrown.
using ServicesCall =
    std::function<QCoro::Task<std::optional<QCborValue>>(QString method, QCborValue arguments)>;

// Over the system-services channel "io.pemro.tavisor/app" of `messenger`.
ServicesCall servicesChannelCall(BinaryMessenger* messenger);

using PasteCallback = std::function<QCoro::Task<bool>(QString text)>;

// The host program for key typing, scrolling, the front application and permissions; `open`
// for applications and pages; `osascript` for Numbers. On a desktop with XDG entries, the
// front application's id is the desktop-file id of its entry, and an entry's bundle id is its
// desktop-file id.
class MacAutopilotHost : public AutopilotHost {
 public:
  struct Means {
    ServicesCall services;
    std::shared_ptr<ProcessRunner> runner;
    AppOpener opener;
    PasteCallback paste;
    // The desktop's entries, read when first needed.
    std::function<QList<DesktopEntry>()> desktopEntries = [] { return listDesktopEntries(); };
    std::function<std::optional<QString>(const QString& path)> desktopFileId =
        [](const QString& path) { return desktopFileIdOf(path); };
  };

  explicit MacAutopilotHost(Means means);

  QCoro::Task<bool> numbersSetCells(NumbersTarget target, QList<CellValue> cells) override;
  QCoro::Task<bool> numbersAddRows(NumbersTarget target, QList<QStringList> rows) override;
  QCoro::Task<bool> numbersAddColumns(NumbersTarget target, QStringList columns) override;
  QCoro::Task<bool> numbersTable(QStringList columns, QList<QStringList> rows) override;
  QCoro::Task<std::optional<NumbersSnapshot>> numbersSnapshot(
      std::chrono::milliseconds limit = kSnapshotLimit) override;
  QCoro::Task<void> launch(QString bundleId) override;
  QCoro::Task<QString> automationStatus(QString bundleId) override;
  QCoro::Task<bool> typeKeys(QString text, std::chrono::milliseconds pace = kKeyPace) override;
  QCoro::Task<std::optional<QString>> copyFrontText() override;
  QCoro::Task<std::optional<QString>> selectedText() override;
  QCoro::Task<std::optional<QString>> frontmostAppId() override;
  QCoro::Task<bool> scroll(int amount, std::optional<QString> app, bool down, double atX,
                           double atY) override;
  QCoro::Task<std::optional<QString>> bundleId(InstalledApp app) override;
  QCoro::Task<bool> openUrl(QUrl url, std::optional<QString> browserId) override;
  QCoro::Task<bool> openApp(InstalledApp app) override;
  QCoro::Task<bool> paste(QString text) override;

  // The main engine's messenger, handed over at start-up; without one every channel call
  // fails as a missing handler.
  static void setDefaultMessenger(BinaryMessenger* messenger);
  static BinaryMessenger* defaultMessenger();

 private:
  // The script's standard output when it exited with 0 within `limit` and wrote UTF-8.
  QCoro::Task<std::optional<QString>> osascript(QString script, QStringList arguments,
                                                std::chrono::milliseconds limit = kScriptLimit);
  QCoro::Task<std::optional<QCborValue>> call(QString method, QCborValue arguments = {});
  const QList<DesktopEntry>& entries();

  Means means_;
  std::optional<QList<DesktopEntry>> entries_;
};

// The host made of the scope's process runner and application opener, the paste plug-in and
// the default messenger's channel.
std::shared_ptr<AutopilotHost> makeAutopilotHost(Ref ref);

inline const Provider<std::shared_ptr<AutopilotHost>> autopilotHostProvider(
    QStringLiteral("autopilotHostProvider"), makeAutopilotHost);

}  // namespace tavisor
