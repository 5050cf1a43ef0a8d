#pragma once

#include <QByteArray>
#include <QList>

#include <array>
#include <memory>
#include <span>

namespace tavisor {

// Turns 16 kHz microphone frames into eleven band levels between 0 and 1, log-spaced
// from 85 Hz to 4000 Hz, smoothed so that bars rise fast and fall slowly.
class SpectrumAnalyzer {
 public:
  static constexpr int kBandCount = 11;
  static constexpr int kTransformSize = 512;
  static constexpr double kAttack = 0.6;
  static constexpr double kRelease = 0.22;

  SpectrumAnalyzer();
  ~SpectrumAnalyzer();
  // A copy has its own transform and starts from the copied levels.
  SpectrumAnalyzer(const SpectrumAnalyzer& other);
  SpectrumAnalyzer& operator=(const SpectrumAnalyzer& other);

  // Measures the frame's last 512 samples (zero-padded when shorter), smooths the levels
  // and returns them.
  QList<double> addFrame(std::span<const qint16> frame);
  // The same frame as little-endian bytes.
  QList<double> addFrame(const QByteArray& pcm);

  // A copy of the current levels: changing it changes nothing here.
  QList<double> levels() const;
  // All levels back to 0, as at the start of a dictation.
  void reset();

  // The twelve FFT bin indices that bound the bands.
  const std::array<int, kBandCount + 1>& bandEdges() const { return edges_; }

  // The raw (unsmoothed) level of each band for one frame; exposed for measurement.
  const std::array<double, kBandCount>& measure(std::span<const qint16> frame);

 private:
  // The real-input transform and its two working arrays, made on the first frame.
  class Transform;

  std::array<double, kTransformSize> window_{};
  std::array<int, kBandCount + 1> edges_{};
  std::array<double, kBandCount> levels_{};
  std::array<double, kBandCount> raw_{};
  std::unique_ptr<Transform> transform_;
};

}  // namespace tavisor
