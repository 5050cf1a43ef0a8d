#pragma once

#include <QByteArray>
#include <QList>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <optional>

// The vocabulary of the desktop layer. It speaks the conventions of the macOS frameworks
// the host is written against, so that the host's code reads like the behaviour it
// implements: Core Graphics event flags and virtual key codes, Quartz window bounds (origin
// at the top left of the first screen, y down) and Cocoa screen frames (origin at the
// bottom left of the first screen, y up).

namespace tavisor {

// Core Graphics event flags (CGEventFlags).
namespace event_flags {
inline constexpr std::uint64_t alphaShift = 0x10000;  // Caps Lock
inline constexpr std::uint64_t shift = 0x20000;
inline constexpr std::uint64_t control = 0x40000;
inline constexpr std::uint64_t alternate = 0x80000;  // Option
inline constexpr std::uint64_t command = 0x100000;
inline constexpr std::uint64_t numericPad = 0x200000;
inline constexpr std::uint64_t help = 0x400000;
inline constexpr std::uint64_t secondaryFn = 0x800000;  // fn/Globe
// Device-dependent bit of the left Command key (NX_DEVICELCMDKEYMASK).
inline constexpr std::uint64_t deviceLeftCommand = 0x8;
}  // namespace event_flags

// Virtual key codes of the ANSI keyboard the host itself needs (the digits and the
// arithmetic keys for typing sums).
namespace virtual_keys {
inline constexpr std::uint16_t v = 9;
inline constexpr std::uint16_t c = 8;
inline constexpr std::uint16_t returnKey = 36;
inline constexpr std::uint16_t escape = 53;
inline constexpr std::uint16_t one = 18;
inline constexpr std::uint16_t two = 19;
inline constexpr std::uint16_t three = 20;
inline constexpr std::uint16_t four = 21;
inline constexpr std::uint16_t six = 22;
inline constexpr std::uint16_t five = 23;
inline constexpr std::uint16_t equal = 24;
inline constexpr std::uint16_t nine = 25;
inline constexpr std::uint16_t seven = 26;
inline constexpr std::uint16_t minus = 27;
inline constexpr std::uint16_t eight = 28;
inline constexpr std::uint16_t zero = 29;
inline constexpr std::uint16_t slash = 44;
inline constexpr std::uint16_t period = 47;
}  // namespace virtual_keys

// Core Graphics event types (CGEventType).
enum class InputEventType : std::uint32_t {
  leftMouseDown = 1,
  leftMouseUp = 2,
  rightMouseDown = 3,
  rightMouseUp = 4,
  keyDown = 10,
  keyUp = 11,
  flagsChanged = 12,
  scrollWheel = 22,
  otherMouseDown = 25,
  otherMouseUp = 26,
  tapDisabledByTimeout = 0xFFFFFFFE,
  tapDisabledByUserInput = 0xFFFFFFFF,
};

// The bit of an event type in an event tap's mask (CGEventMaskBit).
constexpr std::uint64_t eventMaskBit(InputEventType type) {
  return static_cast<std::uint32_t>(type) < 64
             ? std::uint64_t{1} << static_cast<std::uint32_t>(type)
             : 0;
}

// One keyboard, mouse or scroll event as a tap sees it or as it is posted.
struct InputEvent {
  InputEventType type = InputEventType::keyDown;
  std::uint16_t keyCode = 0;  // kCGKeyboardEventKeycode
  std::uint64_t flags = 0;
  bool autorepeat = false;
  QPointF location;              // Quartz global coordinates
  std::int32_t scrollLines = 0;  // wheel delta in lines, for scroll-wheel events

  static InputEvent key(InputEventType type, std::uint16_t keyCode, std::uint64_t flags,
                        bool autorepeat = false) {
    InputEvent event;
    event.type = type;
    event.keyCode = keyCode;
    event.flags = flags;
    event.autorepeat = autorepeat;
    return event;
  }
  static InputEvent flagsChange(std::uint64_t flags) {
    InputEvent event;
    event.type = InputEventType::flagsChanged;
    event.flags = flags;
    return event;
  }

  friend bool operator==(const InputEvent&, const InputEvent&) = default;
};

// What a tap's callback does with an event.
enum class TapDisposition { pass, swallow };

using EventTapCallback = std::function<TapDisposition(const InputEvent& event)>;

// A key press a tap's owner swallows: a virtual key code with its exact chord modifiers.
struct KeyClaim {
  std::uint16_t keyCode = 0;
  std::uint64_t flags = 0;

  friend bool operator==(const KeyClaim&, const KeyClaim&) = default;
};

// A running keyboard and mouse tap of the session (CGEventTap). It ends when destroyed.
class EventTap {
 public:
  virtual ~EventTap() = default;
  virtual void setEnabled(bool enabled) = 0;
  virtual bool isEnabled() const = 0;
  // Every key press the owner will swallow from now on, replacing the last list. A tap that
  // decides per event takes any list; one that must claim keys beforehand answers false when
  // another program holds one of them, and then keeps the claims it had.
  virtual bool claimKeys(const QList<KeyClaim>& keys) {
    Q_UNUSED(keys);
    return true;
  }
};

// One type of a pasteboard item with its data (NSPasteboardType and NSData).
struct PasteboardEntry {
  QString type;
  QByteArray data;

  friend bool operator==(const PasteboardEntry&, const PasteboardEntry&) = default;
};

// One pasteboard item: its types in the order the item offers them.
using PasteboardItem = QList<PasteboardEntry>;

// NSPasteboardTypeString.
inline const QString kPasteboardTypeString = QStringLiteral("public.utf8-plain-text");

// NSApplicationActivationPolicy.
enum class ActivationPolicy { regular, accessory, prohibited };

// A running application as the workspace lists it (NSRunningApplication).
struct RunningApp {
  std::int64_t pid = 0;
  QString bundleId;
  QString localizedName;
  ActivationPolicy activationPolicy = ActivationPolicy::regular;

  friend bool operator==(const RunningApp&, const RunningApp&) = default;
};

// One entry of the on-screen window list (CGWindowListCopyWindowInfo).
struct WindowInfo {
  std::uint32_t number = 0;
  std::int64_t ownerPid = 0;
  QString ownerName;
  int layer = 0;
  // Quartz global coordinates; none when the entry's bounds cannot be read.
  std::optional<QRectF> bounds;

  friend bool operator==(const WindowInfo&, const WindowInfo&) = default;
};

// One screen (NSScreen), in Cocoa global coordinates.
struct ScreenInfo {
  std::uint32_t id = 0;  // identity, as NSScreen objects compare
  QRectF frame;
  QRectF visibleFrame;  // without menu bar and Dock
  double backingScaleFactor = 1.0;

  friend bool operator==(const ScreenInfo&, const ScreenInfo&) = default;
};

// AVAuthorizationStatus.
enum class MicrophoneAuthorization : int {
  notDetermined = 0,
  restricted = 1,
  denied = 2,
  authorized = 3
};

// SMAppService.Status.
enum class LoginItemStatus : int {
  notRegistered = 0,
  enabled = 1,
  requiresApproval = 2,
  notFound = 3
};

// Automation permission answers (OSStatus of AEDeterminePermissionToAutomateTarget).
namespace automation_status {
inline constexpr std::int32_t granted = 0;
inline constexpr std::int32_t notRunning = -600;
inline constexpr std::int32_t denied = -1743;
inline constexpr std::int32_t wouldAsk = -1744;
}  // namespace automation_status

// A system sound (NSSound); it stops when destroyed.
class SystemSound {
 public:
  virtual ~SystemSound() = default;
  virtual void play() = 0;
  virtual void stop() = 0;
};

// The operating system the program runs on: "macOS" and its version on a Mac, else the
// distribution's own name ("Debian GNU/Linux", "12").
struct SystemInfo {
  QString name;
  QString version;
  bool isMac = false;

  friend bool operator==(const SystemInfo&, const SystemInfo&) = default;
};

}  // namespace tavisor
