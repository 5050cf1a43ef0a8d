/*
 * Connects the method channel, the event tap and the hold timer to one ChordRecognizer. Channel
 * calls change its bindings and then start, update or drop the tap to suit; tap events and timer
 * expiry go into the recogniser, and apply carries out the step that comes back. Recognised chords
 * leave through a queued call to sink_, which is filled and emptied as the application starts and
 * stops listening. The recogniser's binding list is the single source for the tap's lifetime and
 * its claimed keys, so a change to the list must be followed by an update of the tap.
 */
#include "tavisor_hotkey_native/tavisor_hotkey_plugin.h"

#include "tavisor_hotkey_native/key_names.h"

#include <desktop/desktop.h>

namespace tavisor {

namespace {

// Key presses and releases, modifier changes, and every mouse button's press (a click
// cancels a chord being held).
constexpr std::uint64_t kTapEvents =
    eventMaskBit(InputEventType::keyDown) | eventMaskBit(InputEventType::keyUp) |
    eventMaskBit(InputEventType::flagsChanged) | eventMaskBit(InputEventType::leftMouseDown) |
    eventMaskBit(InputEventType::rightMouseDown) | eventMaskBit(InputEventType::otherMouseDown);

// One element that is not a string rejects the whole list. An empty array is valid and gives an
// empty list, as a key without modifiers needs.
std::optional<QStringList> textList(const QCborValue& value) {
  if (!value.isArray())
    return std::nullopt;
  QStringList list;
  for (const QCborValue& element : value.toArray()) {
    if (!element.isString())
      return std::nullopt;
    list.append(element.toString());
  }
  return list;
}

}  // namespace

TavisorHotkeyPlugin::TavisorHotkeyPlugin(BinaryMessenger* messenger, Desktop& desktop,
                                         QObject* parent)
    : QObject(parent),
      desktop_(desktop),
      methods_(messenger, QStringLiteral("io.pemro.tavisor/hotkey")),
      events_(messenger, QStringLiteral("io.pemro.tavisor/hotkey/events")) {
  // A chord's hold fires at most once, so the timer must not repeat.
  holdTimer_.setSingleShot(true);
  connect(&holdTimer_, &QTimer::timeout, this,
          [this] { apply(recognizer_.holdElapsed(runningHold_)); });
  methods_.setMethodCallHandler([this](MethodCall call) -> MethodResponse { return handle(call); });
  events_.setStreamHandler([this](const QCborValue&, EventSink sink) { sink_ = std::move(sink); },
                           [this](const QCborValue&) { sink_ = EventSink(); });
}

// Defined here because the header only forward-declares EventTap, and destroying the unique_ptr
// needs the complete type.
TavisorHotkeyPlugin::~TavisorHotkeyPlugin() = default;

MethodResponse TavisorHotkeyPlugin::handle(const MethodCall& call) {
  if (call.method == QLatin1String("register"))
    return registerBinding(call);
  if (call.method == QLatin1String("unregister")) {
    // A missing or unknown id still gets a success reply, so unregistering twice is harmless to
    // the caller.
    if (const auto id = call.text(QStringLiteral("id"))) {
      recognizer_.unbind(*id);
      // Drops the tap first if this was the last binding; claimBoundKeys then has no tap to update
      // and does nothing. Otherwise it hands over the reduced key list.
      stopTapIfUnused();
      claimBoundKeys();
    }
    return MethodResponse::success();
  }
  if (call.method == QLatin1String("unregisterAll")) {
    holdTimer_.stop();
    recognizer_.unbindAll();
    stopTapIfUnused();
    return MethodResponse::success();
  }
  return MethodResponse::notImplemented();
}

MethodResponse TavisorHotkeyPlugin::registerBinding(const MethodCall& call) {
  const auto id = call.text(QStringLiteral("id"));
  const auto key = call.text(QStringLiteral("key"));
  const auto modifiers = textList(call.argument(QStringLiteral("modifiers")));
  // The key must be present but may be empty, which means a chord of modifiers alone.
  if (!call.argumentMap() || !id || !key || !modifiers)
    return MethodResponse::error(QStringLiteral("bad_arguments"));

  HotkeyBinding binding;
  binding.id = *id;
  if (!key->isEmpty()) {
    // Checked before bind, so an unsupported key leaves an existing binding of the same id in
    // place.
    binding.keyCode = virtualKeyCode(*key);
    if (!binding.keyCode)
      return MethodResponse::error(QStringLiteral("unsupported_key"),
                                   QStringLiteral("No virtual key code for ") + *key);
  }
  binding.flags = modifierFlags(*modifiers);
  // A missing or different trigger means a tap. The recogniser looks at isHold only for bindings
  // without a key.
  binding.isHold = call.text(QStringLiteral("trigger")) == QStringLiteral("hold");

  // Bound before the tap is touched, because claimBoundKeys reads its keys from the recogniser's
  // list. Both failure paths below therefore have to unbind again.
  recognizer_.bind(binding);
  if (!startTap()) {
    // Nothing of this id stays bound, not even the binding it replaced.
    recognizer_.unbind(binding.id);
    return MethodResponse::error(QStringLiteral("accessibility_denied"),
                                 QStringLiteral("Accessibility permission is required to watch "
                                                "the keyboard"));
  }
  if (!claimBoundKeys()) {
    recognizer_.unbind(binding.id);
    // Hands the tap the remaining keys without the refused one, then drops it if none are left.
    // The result is not needed, as this registration has already failed.
    claimBoundKeys();
    stopTapIfUnused();
    return MethodResponse::error(QStringLiteral("shortcut_unavailable"),
                                 QStringLiteral("Another program uses this shortcut"));
  }
  // One threshold for the whole plug-in, changed only by a registration that took and only
  // to a length a person can tell from a tap.
  if (const auto ms = call.integer(QStringLiteral("holdThresholdMs"));
      ms && *ms >= kMinimumHoldThreshold.count() && *ms <= kMaximumHoldThreshold.count())
    holdThreshold_ = std::chrono::milliseconds(*ms);
  return MethodResponse::success();
}

bool TavisorHotkeyPlugin::startTap() {
  if (tap_)
    return true;
  // Permission is checked only when a tap has to be made; later registrations reuse the running
  // one.
  if (!desktop_.isProcessTrusted())
    return false;
  tap_ = desktop_.createEventTap(kTapEvents,
                                 [this](const InputEvent& event) { return onEvent(event); });
  if (tap_)
    tap_->setEnabled(true);
  return tap_ != nullptr;
}

bool TavisorHotkeyPlugin::claimBoundKeys() {
  // With no tap there is nothing to claim, which counts as success.
  if (!tap_)
    return true;
  // The full list is sent each time. Escape alone gives {53, 0}; chords of modifiers alone are
  // left out, since they swallow nothing.
  QList<KeyClaim> keys;
  for (const HotkeyBinding& binding : recognizer_.bindings()) {
    if (binding.keyCode)
      keys.append({*binding.keyCode, binding.flags});
  }
  return tap_->claimKeys(keys);
}

void TavisorHotkeyPlugin::stopTapIfUnused() {
  if (recognizer_.bindings().isEmpty())
    tap_.reset();
}

TapDisposition TavisorHotkeyPlugin::onEvent(const InputEvent& event) {
  switch (event.type) {
    case InputEventType::tapDisabledByTimeout:
    case InputEventType::tapDisabledByUserInput:
      // The system has switched the tap off; without this no further input would be heard while
      // the bindings still exist.
      if (tap_)
        tap_->setEnabled(true);
      return TapDisposition::pass;
    case InputEventType::keyDown:
      return apply(recognizer_.keyDown(event.keyCode, event.flags));
    case InputEventType::keyUp:
      return apply(recognizer_.keyUp(event.keyCode));
    case InputEventType::flagsChanged:
      // Modifier changes always reach the system, so the Globe key's own action still runs.
      apply(recognizer_.flagsChanged(event.flags));
      return TapDisposition::pass;
    case InputEventType::leftMouseDown:
    case InputEventType::rightMouseDown:
    case InputEventType::otherMouseDown:
      apply(recognizer_.mouseDown());
      return TapDisposition::pass;
    default:
      return TapDisposition::pass;
  }
}

TapDisposition TavisorHotkeyPlugin::apply(const ChordStep& step) {
  // Stopping comes before starting: a chord that grows into another hold chord asks for both in
  // one step, and the new timer must survive.
  if (step.cancelHold)
    holdTimer_.stop();
  if (step.startHold) {
    // Stored before the timer starts, because the timeout handler passes runningHold_ back to the
    // recogniser to be matched against the pending chord.
    runningHold_ = *step.startHold;
    holdTimer_.start(holdThreshold_);
  }
  post(step.events);
  return step.swallow ? TapDisposition::swallow : TapDisposition::pass;
}

void TavisorHotkeyPlugin::post(const QList<ChordEvent>& events) {
  if (events.isEmpty())
    return;
  // The tap must return at once: delivery happens on a later turn, and only while the
  // plug-in exists and someone listens.
  QMetaObject::invokeMethod(
      this,
      [this, events] {
        for (const ChordEvent& event : events) {
          // Asked again before each event, since listening may end between the queuing and the
          // delivery, or during an earlier event of the same batch.
          if (!sink_.isActive())
            return;
          QCborMap map;
          map.insert(QStringLiteral("id"), event.id);
          map.insert(QStringLiteral("phase"), event.phase == ChordEvent::Phase::end
                                                  ? QStringLiteral("end")
                                                  : QStringLiteral("begin"));
          sink_.success(map);
        }
      },
      Qt::QueuedConnection);
}

}  // namespace tavisor
