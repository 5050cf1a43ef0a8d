#include "platform/hotkey/hotkey_service.h"

#include "core/logging.h"

#include <async/failure.h>

#include <utility>
#include <vector>

namespace tavisor {

namespace {

const QString kTag = QStringLiteral("hotkey");

template <typename T>
T* entryOf(std::vector<std::pair<QString, T>>& entries, const QString& id) {
  for (auto& [key, value] : entries) {
    if (key == id)
      return &value;
  }
  return nullptr;
}

template <typename T>
void put(std::vector<std::pair<QString, T>>& entries, const QString& id, T value) {
  if (auto* existing = entryOf(entries, id))
    *existing = std::move(value);
  else
    entries.emplace_back(id, std::move(value));
}

}  // namespace

struct HotkeyService::Core {
  std::shared_ptr<HotkeyBackend> fallback = std::make_shared<UnsupportedHotkeyBackend>();
  std::shared_ptr<HotkeyBackend> backend;
  std::vector<std::pair<QString, HotkeyStatus>> statuses;
  std::vector<std::pair<QString, ShortcutBinding>> bindings;
  StreamController<HotkeyEvent> events;
  std::vector<Subscription> subscriptions;
  bool subscribed = false;

  void subscribeTo(HotkeyBackend& source) {
    subscriptions.push_back(
        source.events().listen([this](const HotkeyEvent& event) { events.add(event); },
                               [](std::exception_ptr error) {
                                 logWarn(kTag, QStringLiteral("dropped a hotkey event (") +
                                                   typeNameOf(error) + QLatin1Char(')'));
                               }));
  }
};

namespace {

// Takes the core by value: a binding that is still waiting for the host keeps what it
// writes to alive, even when the service has gone meanwhile.
QCoro::Task<HotkeyStatus> bind(std::shared_ptr<HotkeyService::Core> core, QString id,
                               ShortcutBinding binding) {
  HotkeyBackend& target = binding.needsEventTap() ? *core->backend : *core->fallback;
  const HotkeyStatus status = co_await target.registerBinding(id, binding);
  put(core->statuses, id, status);
  if (status != HotkeyStatus::registered) {
    logWarn(kTag, id + QStringLiteral(" (") + binding.display() + QStringLiteral(") not bound: ") +
                      hotkeyStatusName(status));
  }
  co_return status;
}

QCoro::Task<void> startOn(std::shared_ptr<HotkeyService::Core> core, DictationShortcuts shortcuts) {
  if (!core->subscribed) {
    core->subscribed = true;
    core->subscribeTo(*core->fallback);
    core->subscribeTo(*core->backend);
  }
  const std::pair<QString, ShortcutBinding> wanted[] = {
      {QStringLiteral("dictate"), shortcuts.dictate},
      {QStringLiteral("translate"), shortcuts.translate},
      {QStringLiteral("autopilot"), shortcuts.autopilot},
  };
  for (const auto& [id, binding] : wanted)
    put(core->bindings, id, binding);
  for (const auto& [id, binding] : wanted)
    co_await bind(core, id, binding);
}

QCoro::Task<void> ensureBoundOn(std::shared_ptr<HotkeyService::Core> core) {
  // A copy: a start that overlaps may record new bindings while this one waits.
  const auto bindings = core->bindings;
  for (const auto& [id, binding] : bindings) {
    const auto* status = entryOf(core->statuses, id);
    if (status && *status == HotkeyStatus::registered)
      continue;
    co_await bind(core, id, binding);
  }
}

}  // namespace

HotkeyService::HotkeyService(std::shared_ptr<HotkeyBackend> backend)
    : core_(std::make_shared<Core>()) {
  core_->backend = std::move(backend);
}

HotkeyService::~HotkeyService() {
  // A binding still in flight may keep the core a little longer; it must not keep
  // passing events on for a service that is gone.
  core_->subscriptions.clear();
}

QCoro::Task<void> HotkeyService::start(DictationShortcuts shortcuts) {
  return startOn(core_, std::move(shortcuts));
}

QCoro::Task<void> HotkeyService::ensureBound() {
  return ensureBoundOn(core_);
}

QList<QPair<QString, HotkeyStatus>> HotkeyService::statuses() const {
  QList<QPair<QString, HotkeyStatus>> out;
  for (const auto& [id, status] : core_->statuses)
    out.append({id, status});
  return out;
}

std::optional<HotkeyStatus> HotkeyService::status(const QString& id) const {
  if (const auto* s = entryOf(core_->statuses, id))
    return *s;
  return std::nullopt;
}

bool HotkeyService::allRegistered() const {
  for (const auto& [id, status] : core_->statuses) {
    if (status != HotkeyStatus::registered)
      return false;
  }
  return true;
}

Stream<HotkeyEvent> HotkeyService::events() const {
  return core_->events.stream();
}

HotkeyBackend& HotkeyService::backend() const {
  return *core_->backend;
}

}  // namespace tavisor
