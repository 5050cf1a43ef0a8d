#pragma once

#include "platform/app/app_platform.h"

#include <async/failure.h>
#include <async/stream.h>

#include <QByteArrayView>
#include <QList>
#include <QString>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

namespace tavisor {

// The microphone could not be opened or stopped delivering.
TAVISOR_EXCEPTION(MicrophoneException, Exception);

// What a capture is asked for: 16-bit little-endian PCM, 16 kHz, mono, no processing.
struct AudioCaptureConfig {
  int sampleRate = 16000;
  int channels = 1;
  int bitRate = 128000;
  bool autoGain = false;
  bool echoCancel = false;
  bool noiseSuppress = false;
  // None: the system's default input.
  std::optional<QString> deviceId;

  friend bool operator==(const AudioCaptureConfig&, const AudioCaptureConfig&) = default;
};

// One use of the sound input: list the inputs, or record from one of them. Tests put a
// scripted capture behind the factory so that no sound card is needed.
class AudioCapture {
 public:
  struct Handlers {
    std::function<void(QByteArrayView chunk)> onChunk;
    std::function<void(std::exception_ptr error)> onError;
    std::function<void()> onEnd;
  };

  virtual ~AudioCapture();

  virtual QList<MicrophoneEntry> inputDevices() = 0;
  // Throws when recording cannot start. The handlers are called on the event loop and
  // never after stop().
  virtual void start(const AudioCaptureConfig& config, Handlers handlers) = 0;
  virtual void stop() = 0;
};

using AudioCaptureFactory = std::function<std::unique_ptr<AudioCapture>()>;

// Over QtMultimedia's QAudioSource and QMediaDevices.
std::unique_ptr<AudioCapture> makeQtAudioCapture();

// Turns byte chunks into whole 16-bit samples. A chunk may end in the middle of a
// sample: that byte waits for the next chunk, so a split never shifts later samples.
// Samples are handed out in frames of at least `minSamples`.
class Pcm16Framer {
 public:
  explicit Pcm16Framer(std::size_t minSamples = 512) : minSamples_(minSamples) {}

  // Calls `deliver` for every frame that is complete after `chunk`.
  void push(QByteArrayView chunk, const std::function<void(AudioFrame)>& deliver);
  // The samples still waiting (possibly fewer than the minimum), or none; a lone byte
  // left over has no partner any more and is dropped.
  std::optional<AudioFrame> finish();

  std::size_t pendingSamples() const { return pending_.size(); }
  bool hasCarriedByte() const { return carry_.has_value(); }

 private:
  std::size_t minSamples_;
  AudioFrame pending_;
  std::optional<std::uint8_t> carry_;
};

// The producer behind one microphoneFrames stream: opens a capture when the stream gets
// its listener and closes it when the listener leaves.
class MicrophoneFrameSession : public std::enable_shared_from_this<MicrophoneFrameSession> {
 public:
  MicrophoneFrameSession(AudioCaptureFactory factory, std::optional<QString> deviceId,
                         std::size_t minSamples = 512);
  ~MicrophoneFrameSession();

  // Installs the hooks; call once right after making the session.
  void arm(std::function<void()> onFinished = {});
  Stream<AudioFrame> stream() const { return controller_.stream(); }

 private:
  void onListen();
  void onCancel();
  void releaseCapture();

  AudioCaptureFactory factory_;
  std::optional<QString> deviceId_;
  Pcm16Framer framer_;
  StreamController<AudioFrame> controller_;
  std::unique_ptr<AudioCapture> capture_;
  std::function<void()> onFinished_;
};

}  // namespace tavisor
