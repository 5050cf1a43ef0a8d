#pragma once

#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace tavisor {

// One registered shortcut: a key with an exact modifier set, or (without a key code) a
// chord of modifiers alone that fires on a tap or, for a hold binding, on a hold.
struct HotkeyBinding {
  QString id;
  std::optional<std::uint16_t> keyCode;
  std::uint64_t flags = 0;
  bool isHold = false;

  friend bool operator==(const HotkeyBinding&, const HotkeyBinding&) = default;
};

// What the application hears: "begin" for a tap, a key press or the start of a hold, "end"
// for the release of a hold.
struct ChordEvent {
  enum class Phase { begin, end };
  QString id;
  Phase phase = Phase::begin;

  static ChordEvent begin(QString id) { return {std::move(id), Phase::begin}; }
  static ChordEvent end(QString id) { return {std::move(id), Phase::end}; }
  friend bool operator==(const ChordEvent&, const ChordEvent&) = default;
};

// A hold timer to run: the chord it was started for and the ids of its hold bindings.
struct HoldRequest {
  std::uint64_t flags = 0;
  QStringList ids;

  friend bool operator==(const HoldRequest&, const HoldRequest&) = default;
};

// What the owner of the recogniser does after one input: post the events in order,
// swallow the input or pass it on, and cancel and perhaps start the hold timer.
struct ChordStep {
  QList<ChordEvent> events;
  bool swallow = false;
  bool cancelHold = false;
  std::optional<HoldRequest> startHold;

  friend bool operator==(const ChordStep&, const ChordStep&) = default;
};

// Recognises taps and holds of exact modifier chords and presses of keys with an exact
// modifier set, from the keyboard and mouse events of a tap. It keeps no time: the owner
// runs the hold timer that a step asks for and reports it back through holdElapsed.
//
// A chord fires when its last modifier is released; the chord that fires is the set that
// was down when it last grew (adding a modifier makes a new chord, releasing one keeps the
// old until all are up). A key or a mouse button pressed while the chord is held cancels
// its tap, and the "end" of a hold that had begun. Only the five chord modifiers count.
class ChordRecognizer {
 public:
  struct Pending {
    std::uint64_t flags = 0;
    std::optional<QStringList> holdFired;
    bool consumedByKey = false;

    friend bool operator==(const Pending&, const Pending&) = default;
  };

  // Adds a binding, replacing any of the same id; the new one goes to the end.
  void bind(HotkeyBinding binding);
  // False when no binding had that id.
  bool unbind(const QString& id);
  // Removes every binding and forgets the chord being pressed.
  void unbindAll();
  const QList<HotkeyBinding>& bindings() const { return bindings_; }
  bool hasBinding(const QString& id) const;

  ChordStep keyDown(std::uint16_t keyCode, std::uint64_t flags);
  ChordStep keyUp(std::uint16_t keyCode);
  ChordStep flagsChanged(std::uint64_t flags);
  ChordStep mouseDown();
  ChordStep holdElapsed(const HoldRequest& hold);

  const std::optional<Pending>& pending() const { return pending_; }

 private:
  QList<HotkeyBinding> bindings_;
  std::optional<Pending> pending_;
  // Keys whose last key-down was swallowed: their key-up is swallowed too, so the front
  // application never sees a release without its press.
  QSet<std::uint16_t> swallowedKeys_;
};

}  // namespace tavisor
