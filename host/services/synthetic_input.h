#pragma once

#include "desktop/desktop_types.h"
#include "services/step_timer.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

class Desktop;
struct MethodCall;

// A character of a sum as a key of the ANSI keyboard.
struct SumKey {
  std::uint16_t keyCode = 0;
  bool shift = false;

  friend bool operator==(const SumKey&, const SumKey&) = default;
};

// The digits, ".", "-", "/", "=", Return ("\n"), Escape (U+001B) and, with Shift, "+", "*",
// "(" and ")"; none for anything else.
std::optional<SumKey> sumKey(QChar character);

// What "scrollApp" asks for: the application (none: the front one), how many wheel events,
// the lines of each (-3 down, +3 up) and the point as fractions of the window.
struct ScrollRequest {
  std::optional<QString> app;
  int amount = 5;
  std::int32_t lines = -3;
  double atX = 0.5;
  double atY = 0.5;

  // Missing and mistyped arguments take their defaults; the amount is clamped to 1..20 and
  // the fractions to 0..1, and a NaN fraction is the middle.
  static ScrollRequest fromCall(const MethodCall& call);

  friend bool operator==(const ScrollRequest&, const ScrollRequest&) = default;
};

// Typing a short sum into the application with the keyboard focus and scrolling another
// application's window, with synthetic events paced by a StepTimer. Each answers once,
// after its last step.
class SyntheticInput : public QObject {
  Q_OBJECT

 public:
  static constexpr std::chrono::milliseconds kKeyPause{12};
  // The slowest pace a caller may ask for; slower asks are held to it.
  static constexpr std::chrono::milliseconds kSlowestKeyPause{500};
  // How long a copy command is given to put something on the clipboard.
  static constexpr std::chrono::milliseconds kCopyLimit{1500};
  static constexpr std::chrono::milliseconds kCopyPoll{50};
  static constexpr std::chrono::milliseconds kScrollPause{60};
  static constexpr std::chrono::milliseconds kScrollSettle{400};
  static constexpr int kMaxTypedCharacters = 200;
  static constexpr int kMaxScrollAmount = 20;

  // An empty timer: QTimers.
  SyntheticInput(Desktop& desktop, StepTimer timer = {}, QObject* parent = nullptr);

  // True when every character was typed. Nothing is typed for a text longer than 200
  // characters, with a character that is no sum key, or without Accessibility trust; the
  // typing stops (false) when another application comes to the front meanwhile.
  void typeText(const std::optional<QString>& text, std::function<void(bool)> done,
                std::chrono::milliseconds pause = kKeyPause);

  // The front application's copy command (Command+C, Control+C on X): the text it put on
  // the clipboard, none when nothing came within kCopyLimit or without Accessibility trust.
  // The clipboard that was there before is put back.
  void copyFrontText(std::function<void(std::optional<QString>)> done);

  // True when every wheel event was posted to the application's largest window.
  void scroll(const ScrollRequest& request, std::function<void(bool)> done);

  // Running applications by exact name, regular ones only (they have a Dock icon).
  static std::optional<RunningApp> regularAppNamed(const Desktop& desktop, const QString& name);

 private:
  struct Typing;
  struct Scrolling;
  struct Copying;
  void copyStep(std::shared_ptr<Copying> copying);
  void typeStep(std::shared_ptr<Typing> typing);
  void scrollStep(std::shared_ptr<Scrolling> scrolling);

  Desktop& desktop_;
  StepTimer timer_;
};

}  // namespace tavisor
