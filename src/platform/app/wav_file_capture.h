#pragma once

#include "platform/app/microphone_capture.h"

#include <QByteArray>
#include <QString>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tavisor {

// A sound input that plays a WAV file (16 kHz, mono, 16-bit PCM) at the pace of a real
// microphone, one chunk every `chunk` of sound, and silence once the file has run out.
// For runs of the whole program without a sound card.
class WavFileCapture : public AudioCapture {
 public:
  explicit WavFileCapture(QString path,
                          std::chrono::milliseconds chunk = std::chrono::milliseconds(20));
  ~WavFileCapture() override;

  QList<MicrophoneEntry> inputDevices() override;
  // Throws MicrophoneException when the file cannot be read or is not that format.
  void start(const AudioCaptureConfig& config, Handlers handlers) override;
  void stop() override;

  // The PCM samples of a WAV file of that format; none otherwise.
  static std::optional<QByteArray> readPcm(const QByteArray& file);

 private:
  QString path_;
  std::chrono::milliseconds chunk_;
  std::unique_ptr<QTimer> timer_;
};

}  // namespace tavisor
