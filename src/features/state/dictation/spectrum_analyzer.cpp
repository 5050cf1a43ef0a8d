#include "features/state/dictation/spectrum_analyzer.h"

#include "core/logging.h"
#include "core/speech/pcm.h"

#include <fftw3.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <numbers>

#include <dlfcn.h>

namespace tavisor {

namespace {

constexpr double kSampleRate = 16000.0;
constexpr double kLowHz = 85.0;
constexpr double kHighHz = 4000.0;
constexpr double kBinHz = kSampleRate / SpectrumAnalyzer::kTransformSize;
// A full-scale sine under the window peaks at about this magnitude: level 1.
constexpr double kFullScale = 128.0;

// FFTW's planner is not reentrant; executing a plan is.
std::mutex& plannerLock() {
  static std::mutex lock;
  return lock;
}

// The calls of FFTW the analyser makes.
struct Fftw {
  decltype(&fftw_alloc_real) allocReal = nullptr;
  decltype(&fftw_alloc_complex) allocComplex = nullptr;
  decltype(&fftw_plan_dft_r2c_1d) planR2c = nullptr;
  decltype(&fftw_execute) execute = nullptr;
  decltype(&fftw_destroy_plan) destroyPlan = nullptr;
  decltype(&fftw_free) free = nullptr;
};

// FFTW is loaded with the first transform, so that a program that has not dictated yet
// does not load it at all, and kept for the life of the process; none (with one warning)
// when it cannot be.
const Fftw* fftw() {
  static const Fftw* const loaded = []() -> const Fftw* {
    static Fftw calls;
    void* library = ::dlopen("libfftw3.so.3", RTLD_NOW | RTLD_LOCAL);
    const auto bind = [library](auto& call, const char* name) {
      call = reinterpret_cast<std::remove_reference_t<decltype(call)>>(::dlsym(library, name));
      return call != nullptr;
    };
    if (!library || !bind(calls.allocReal, "fftw_alloc_real") ||
        !bind(calls.allocComplex, "fftw_alloc_complex") ||
        !bind(calls.planR2c, "fftw_plan_dft_r2c_1d") || !bind(calls.execute, "fftw_execute") ||
        !bind(calls.destroyPlan, "fftw_destroy_plan") || !bind(calls.free, "fftw_free")) {
      logWarn(QStringLiteral("dictation"), QStringLiteral("no FFTW: the spectrum stays flat (%1)")
                                               .arg(QString::fromLocal8Bit(::dlerror())));
      return nullptr;
    }
    return &calls;
  }();
  return loaded;
}

}  // namespace

class SpectrumAnalyzer::Transform {
 public:
  static constexpr int kBins = kTransformSize / 2 + 1;

  explicit Transform(const Fftw& fftw) : fftw_(fftw) {
    std::lock_guard guard(plannerLock());
    in_ = fftw_.allocReal(kTransformSize);
    out_ = fftw_.allocComplex(kBins);
    // Estimated, not measured: measuring took a tenth of a second of start-up, and at 512
    // points either plan runs in microseconds a frame.
    plan_ = fftw_.planR2c(kTransformSize, in_, out_, FFTW_ESTIMATE);
  }
  ~Transform() {
    std::lock_guard guard(plannerLock());
    fftw_.destroyPlan(plan_);
    fftw_.free(in_);
    fftw_.free(out_);
  }
  Transform(const Transform&) = delete;
  Transform& operator=(const Transform&) = delete;

  double* input() { return in_; }
  void run() { fftw_.execute(plan_); }
  double power(int bin) const { return out_[bin][0] * out_[bin][0] + out_[bin][1] * out_[bin][1]; }

 private:
  const Fftw& fftw_;
  double* in_ = nullptr;
  fftw_complex* out_ = nullptr;
  fftw_plan plan_ = nullptr;
};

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
}

SpectrumAnalyzer::~SpectrumAnalyzer() = default;

SpectrumAnalyzer::SpectrumAnalyzer(const SpectrumAnalyzer& other)
    : window_(other.window_), edges_(other.edges_), levels_(other.levels_), raw_(other.raw_) {}

SpectrumAnalyzer& SpectrumAnalyzer::operator=(const SpectrumAnalyzer& other) {
  window_ = other.window_;
  edges_ = other.edges_;
  levels_ = other.levels_;
  raw_ = other.raw_;
  return *this;
}

const std::array<double, SpectrumAnalyzer::kBandCount>& SpectrumAnalyzer::measure(
    std::span<const qint16> frame) {
  const std::size_t taken = std::min<std::size_t>(frame.size(), kTransformSize);
  const qint16* samples = frame.data() + (frame.size() - taken);
  // Made on the first frame: FFTW's planner touches megabytes of the library, which a
  // program that has not dictated yet need not keep resident.
  if (!transform_) {
    const Fftw* calls = fftw();
    if (!calls) {
      raw_.fill(0.0);
      return raw_;
    }
    transform_ = std::make_unique<Transform>(*calls);
  }
  double* in = transform_->input();
  for (std::size_t k = 0; k < taken; ++k)
    in[k] = samples[k] / 32768.0 * window_[k];
  std::fill(in + taken, in + kTransformSize, 0.0);
  transform_->run();
  for (int b = 0; b < kBandCount; ++b) {
    // The largest squared magnitude first: one square root a band, not one a bin.
    double power = 0.0;
    for (int bin = edges_[b]; bin < edges_[b + 1]; ++bin)
      power = std::max(power, transform_->power(bin));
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
