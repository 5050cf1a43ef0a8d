#pragma once

#include "core/dictation/shortcuts.h"
#include "platform/hotkey/hotkey_backend.h"

#include <async/stream.h>
#include <state/provider.h>

#include <qcoro/qcorotask.h>
#include <QList>
#include <QPair>
#include <QString>

#include <memory>
#include <optional>

namespace tavisor {

// Binds the three dictation shortcuts under "dictate", "translate" and "autopilot",
// remembers how each went, binds again on request and passes on every chord event.
class HotkeyService {
 public:
  explicit HotkeyService(std::shared_ptr<HotkeyBackend> backend);
  ~HotkeyService();
  HotkeyService(const HotkeyService&) = delete;
  HotkeyService& operator=(const HotkeyService&) = delete;

  // Records the shortcuts and binds them in order, each awaited; binding an id again
  // replaces its chord in the host. The first call also starts passing events on.
  QCoro::Task<void> start(DictationShortcuts shortcuts);
  // Binds again, in order, every recorded shortcut that is not registered.
  QCoro::Task<void> ensureBound();

  // In the order the ids were first recorded.
  QList<QPair<QString, HotkeyStatus>> statuses() const;
  std::optional<HotkeyStatus> status(const QString& id) const;
  // True when every recorded status is registered, also when none is recorded yet.
  bool allRegistered() const;

  // Every chord event of the backends, whatever its id ("cancel" and "setup-test" too).
  Stream<HotkeyEvent> events() const;

  // For bindings the service keeps no status for (Escape as "cancel").
  HotkeyBackend& backend() const;

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

// The application's hotkey service. Start-up puts one over the host's keyboard tap in
// place; without that, nothing is bound and every binding is unsupported.
inline const Provider<std::shared_ptr<HotkeyService>> hotkeyServiceProvider(
    QStringLiteral("hotkeyServiceProvider"), [](Ref) {
      return std::make_shared<HotkeyService>(std::make_shared<UnsupportedHotkeyBackend>());
    });

}  // namespace tavisor
