// Prints Google Benchmark's table, then the ratio of the analyser's frame path to the same
// work done straight on FFTW, and the audio path's share of one core at 16 kHz for each
// frame size.
#include "core/dictation/overlay_view_state.h"
#include "core/speech/elevenlabs_realtime_provider.h"
#include "features/state/dictation/spectrum_analyzer.h"

#include <async/stream.h>
#include <async/wait.h>

#include <QCoreApplication>

#include <benchmark/benchmark.h>
#include <fftw3.h>

#include <array>
#include <cmath>
#include <cstdio>
#include <map>
#include <numbers>
#include <random>
#include <string>
#include <vector>

using namespace tavisor;

namespace {

// Speech-like test frames: a few harmonics with noise, the same for every contender.
std::vector<std::vector<qint16>> makeFrames(int samples, int count) {
  std::mt19937 random(7);
  std::normal_distribution<double> noise(0.0, 600.0);
  std::vector<std::vector<qint16>> frames;
  int t = 0;
  for (int f = 0; f < count; ++f) {
    std::vector<qint16> frame(static_cast<std::size_t>(samples));
    for (auto& s : frame) {
      const double x = 2.0 * std::numbers::pi * t++ / 16000.0;
      const double v = 6000 * std::sin(180 * x) + 3000 * std::sin(360 * x) +
                       1500 * std::sin(1100 * x) + noise(random);
      s = qint16(std::clamp(v, -32768.0, 32767.0));
    }
    frames.push_back(std::move(frame));
  }
  return frames;
}

// The same measurement and smoothing as the analyser, with FFTW doing the transform.
class FftwAnalyzer {
 public:
  FftwAnalyzer() {
    in_ = fftw_alloc_real(512);
    out_ = fftw_alloc_complex(257);
    plan_ = fftw_plan_dft_r2c_1d(512, in_, out_, FFTW_MEASURE);
    for (int i = 0; i < 512; ++i)
      window_[i] = 0.5 - 0.5 * std::cos(2.0 * std::numbers::pi * i / 511);
    edges_ = SpectrumAnalyzer().bandEdges();
  }
  ~FftwAnalyzer() {
    fftw_destroy_plan(plan_);
    fftw_free(in_);
    fftw_free(out_);
  }

  QList<double> addFrame(const std::vector<qint16>& frame) {
    const std::size_t taken = std::min<std::size_t>(frame.size(), 512);
    const qint16* samples = frame.data() + (frame.size() - taken);
    std::fill(in_, in_ + 512, 0.0);
    for (std::size_t k = 0; k < taken; ++k)
      in_[k] = samples[k] / 32768.0 * window_[k];
    fftw_execute(plan_);
    for (int b = 0; b < 11; ++b) {
      double power = 0;
      for (int bin = edges_[b]; bin < edges_[b + 1]; ++bin) {
        power = std::max(power, out_[bin][0] * out_[bin][0] + out_[bin][1] * out_[bin][1]);
      }
      const double raw =
          std::clamp((20.0 * std::log10(std::sqrt(power) / 128.0 + 1e-9) + 60.0) / 60.0, 0.0, 1.0);
      levels_[b] += (raw - levels_[b]) * (raw > levels_[b] ? 0.6 : 0.22);
    }
    return QList<double>(levels_.begin(), levels_.end());
  }

 private:
  double* in_;
  fftw_complex* out_;
  fftw_plan plan_;
  std::array<double, 512> window_{};
  std::array<int, 12> edges_{};
  std::array<double, 11> levels_{};
};

// What the controller sends the overlay for every frame: the state message with the new
// levels, encoded as it goes on the channel.
QByteArray stateMessage(const PillModel& pill, const QList<double>& levels) {
  const OverlayViewState view(OverlayMode::pill, pill.copyWith({.levels = levels}));
  return QCborValue(view.toMap()).toCbor();
}

const PillModel kListening(PillPhase::listening, {},
                           LanguageChoice(QStringLiteral("ja"), QStringLiteral("Japanese"),
                                          QStringLiteral("日本語")));

// Both contenders take 512-sample frames, as the capture delivers them, and end each one
// with its state message.
template <typename Analyzer>
void framePath(benchmark::State& state) {
  const auto frames = makeFrames(int(state.range(0)), 64);
  Analyzer analyzer;
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(
        stateMessage(kListening, analyzer.addFrame(frames[i++ % frames.size()])));
  }
}

void analyzer(benchmark::State& state) {
  framePath<SpectrumAnalyzer>(state);
}
BENCHMARK(analyzer)->Arg(512)->Unit(benchmark::kNanosecond);

void fftw(benchmark::State& state) {
  framePath<FftwAnalyzer>(state);
}
BENCHMARK(fftw)->Arg(512)->Unit(benchmark::kNanosecond);

// A channel that is ready at once and drops what it is sent: the client's own cost only.
class NullChannel final : public WebSocketChannel {
 public:
  QCoro::Task<void> connected() override {
    messages_.add(
        WebSocketMessage{false, QStringLiteral(R"({"message_type":"session_started"})"), {}});
    co_return;
  }
  Stream<WebSocketMessage> messages() override { return messages_.stream(); }
  void sendText(const QString& text) override { sent_ += text.size(); }
  QCoro::Task<void> close() override { co_return; }

 private:
  StreamController<WebSocketMessage> messages_;
  qsizetype sent_ = 0;
};

QCoro::Task<DictationGrant> benchGrant() {
  co_return DictationGrant{QUrl(QStringLiteral("ws://127.0.0.1:1/"))};
}

// What the controller does for each microphone frame: the peak, the speech buffer (with a
// chunk sent every 100 ms) and the analyser.
void audioPath(benchmark::State& state) {
  const auto frames = makeFrames(int(state.range(0)), 64);
  RealtimeTimings timings;
  ElevenLabsRealtimeProvider provider([] { return benchGrant(); },
                                      [](const QUrl&) -> std::unique_ptr<WebSocketChannel> {
                                        return std::make_unique<NullChannel>();
                                      },
                                      timings);
  tavisor::waitFor(provider.start(), std::chrono::seconds(5));
  SpectrumAnalyzer analyzer;
  std::size_t i = 0;
  for (auto _ : state) {
    const auto& frame = frames[i++ % frames.size()];
    int peak = 0;
    for (qint16 s : frame)
      peak = std::max(peak, std::abs(int(s)));
    benchmark::DoNotOptimize(peak);
    provider.sendAudio(std::span<const qint16>(frame));
    benchmark::DoNotOptimize(analyzer.addFrame(frame));
  }
}
BENCHMARK(audioPath)->Arg(160)->Arg(320)->Arg(1600)->Unit(benchmark::kNanosecond);

class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
        cpu[run.benchmark_name()] = run.GetAdjustedCPUTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> cpu;  // nanoseconds per iteration
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();

  const auto& cpu = reporter.cpu;
  if (cpu.count("analyzer/512") && cpu.count("fftw/512")) {
    std::printf(
        "\nanalyser vs FFTW per 512-sample frame and its state message: %.0f ns vs %.0f ns, "
        "ratio %.2f\n",
        cpu.at("analyzer/512"), cpu.at("fftw/512"), cpu.at("analyzer/512") / cpu.at("fftw/512"));
  }
  for (int samples : {160, 320, 1600}) {
    const std::string name = "audioPath/" + std::to_string(samples);
    if (!cpu.count(name))
      continue;
    const double framesPerSecond = 16000.0 / samples;
    std::printf("audio path, %4d-sample frames: %.0f ns a frame, %.3f %% of one core at 16 kHz\n",
                samples, cpu.at(name), cpu.at(name) * framesPerSecond / 1e9 * 100.0);
  }
  return 0;
}
