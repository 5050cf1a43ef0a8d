#include "features/dictation/spectrum_analyzer.h"

#include "core/speech/pcm.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace tavisor {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kLowHz = 85.0;
constexpr double kHighHz = 4000.0;
constexpr double kBinHz = kSampleRate / SpectrumAnalyzer::kTransformSize;
// A full-scale sine under the window peaks at about this magnitude: level 1.
constexpr double kFullScale = 128.0;

}  // namespace

SpectrumAnalyzer::SpectrumAnalyzer() {
  constexpr int n = kTransformSize;
  for (int i = 0; i < n; ++i) {
    // Hann window whose last point is at n - 1.
    window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / (n - 1));
  }
  const double ratio = std::log(kHighHz / kLowHz) / kBandCount;
  for (int i = 0; i <= kBandCount; ++i) {
    int edge = int(std::lround(std::exp(ratio * i) * kLowHz / kBinHz));
    const int floor = i == 0 ? 1 : edges_[i - 1] + 1;
    edges_[i] = std::max(edge, floor);
  }
  for (int i = 0, j = 0; i < n; ++i) {
    reversed_[i] = j;
    int bit = n >> 1;
    for (; j & bit; bit >>= 1)
      j ^= bit;
    j ^= bit;
  }
  for (int stage = 0, size = 2; size <= n; ++stage, size <<= 1) {
    stepRe_[stage] = std::cos(-2.0 * std::numbers::pi / size);
    stepIm_[stage] = std::sin(-2.0 * std::numbers::pi / size);
  }
}

void SpectrumAnalyzer::transform() {
  constexpr int n = kTransformSize;
  for (int i = 0; i < n; ++i) {
    const int j = reversed_[i];
    if (i < j) {
      std::swap(re_[i], re_[j]);
      std::swap(im_[i], im_[j]);
    }
  }
  for (int stage = 0, size = 2; size <= n; ++stage, size <<= 1) {
    const int half = size / 2;
    const double stepRe = stepRe_[stage];
    const double stepIm = stepIm_[stage];
    for (int start = 0; start < n; start += size) {
      double wRe = 1.0;
      double wIm = 0.0;
      for (int k = 0; k < half; ++k) {
        const int a = start + k;
        const int b = a + half;
        const double tRe = wRe * re_[b] - wIm * im_[b];
        const double tIm = wRe * im_[b] + wIm * re_[b];
        re_[b] = re_[a] - tRe;
        im_[b] = im_[a] - tIm;
        re_[a] += tRe;
        im_[a] += tIm;
        const double next = wRe * stepRe - wIm * stepIm;
        wIm = wRe * stepIm + wIm * stepRe;
        wRe = next;
      }
    }
  }
}

const std::array<double, SpectrumAnalyzer::kBandCount>& SpectrumAnalyzer::measure(
    std::span<const qint16> frame) {
  const std::size_t taken = std::min<std::size_t>(frame.size(), kTransformSize);
  const qint16* samples = frame.data() + (frame.size() - taken);
  re_.fill(0.0);
  im_.fill(0.0);
  for (std::size_t k = 0; k < taken; ++k)
    re_[k] = samples[k] / 32768.0 * window_[k];
  transform();
  for (int b = 0; b < kBandCount; ++b) {
    // The largest squared magnitude first: one square root a band, not one a bin.
    double power = 0.0;
    for (int bin = edges_[b]; bin < edges_[b + 1]; ++bin) {
      power = std::max(power, re_[bin] * re_[bin] + im_[bin] * im_[bin]);
    }
    const double peak = std::sqrt(power);
    const double level = (20.0 * std::log10(peak / kFullScale + 1e-9) + 60.0) / 60.0;
    raw_[b] = std::clamp(level, 0.0, 1.0);
  }
  return raw_;
}

QList<double> SpectrumAnalyzer::addFrame(std::span<const qint16> frame) {
  measure(frame);
  for (int b = 0; b < kBandCount; ++b) {
    const double gap = raw_[b] - levels_[b];
    levels_[b] += gap * (gap > 0 ? kAttack : kRelease);
  }
  return levels();
}

QList<double> SpectrumAnalyzer::addFrame(const QByteArray& pcm) {
  QList<double> result;
  withPcmSamples(pcm, [&](std::span<const qint16> samples) { result = addFrame(samples); });
  return result;
}

QList<double> SpectrumAnalyzer::levels() const {
  return QList<double>(levels_.begin(), levels_.end());
}

void SpectrumAnalyzer::reset() {
  levels_.fill(0.0);
}

}  // namespace tavisor
