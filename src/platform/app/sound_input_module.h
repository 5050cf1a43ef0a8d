#pragma once

// The contract between the application library and its sound-input module,
// libtavisor_sound_input.so, which holds all of QtMultimedia: QtMultimedia and the sound
// server's client libraries are loaded when the microphone is first used, not at launch.
// Both sides are built from this header alone; everything in it is inline, and no
// exception crosses between them.

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <functional>

namespace tavisor::sound_input {

struct Device {
  QString id;
  QString description;
};

// One recording from one input.
class Source {
 public:
  struct Handlers {
    std::function<void(QByteArrayView chunk)> onChunk;
    // The input stopped without being asked; `failed` when it went away or failed.
    std::function<void(bool failed)> onStopped;
  };

  virtual ~Source() = default;
  // Records 16-bit PCM from the input of that id (empty: the default input). Returns an
  // empty text once recording runs, otherwise what kept it from starting. The handlers are
  // called on the event loop and never after stop().
  virtual QString start(const QString& deviceId, int sampleRate, int channels,
                        Handlers handlers) = 0;
  virtual void stop() = 0;
};

inline constexpr int kVersion = 1;

struct Module {
  int version;
  QList<Device> (*inputs)();
  Source* (*createSource)();
};

// The module's one exported function.
inline constexpr char kEntryPoint[] = "tavisorSoundInput";
using Entry = const Module* (*)();
inline constexpr char kFileName[] = "libtavisor_sound_input.so";

}  // namespace tavisor::sound_input
