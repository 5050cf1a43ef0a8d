// Prints the median and p99 of the controller's work from the second press to the paste
// request over 200 dictations, beside the floor measured in the same run (the cleanup
// request and the commit round trip made directly with QtNetwork against the same peers),
// and the audio path's cost per second of speech as a share of one core.
#include "common/spin_until.h"
#include "dictation_fakes.h"

#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/dictation/overlay_presenter.h"
#include "core/preferences_provider.h"
#include "core/speech/elevenlabs_realtime_provider.h"
#include "features/state/auth/auth_providers.h"
#include "features/state/auth/backend_connection.h"
#include "features/state/device/app_providers.h"
#include "features/state/dictation/dictation_controller.h"
#include "features/state/dictation/spectrum_analyzer.h"
#include "platform/hotkey/hotkey_service.h"

#include <async/wait.h>
#include <peers/backend/backend_peer.h>
#include <peers/speech/speech_peer.h>
#include <preferences/preferences.h>
#include <secure_storage/secure_store.h>
#include <state/provider_scope.h>
#include <tavisor_paste/tavisor_paste.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QWebSocket>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;

namespace {

const int kRuns = qEnvironmentVariableIntValue("DICTATION_BENCH_RUNS") > 0
                      ? qEnvironmentVariableIntValue("DICTATION_BENCH_RUNS")
                      : 200;
const QString kTranscript = QStringLiteral("hello from the bench");

using bench::spinUntil;

struct Figures {
  double median = 0;
  double p99 = 0;
};

Figures figuresOf(std::vector<double> samples) {
  std::sort(samples.begin(), samples.end());
  const auto at = [&](double q) {
    return samples[std::min(samples.size() - 1, std::size_t(std::ceil(q * samples.size())) - 1)];
  };
  return {at(0.5), at(0.99)};
}

// A paste plug-in that answers at once and notes when the request arrived.
class TimedPaste : public TavisorPastePlatform {
 public:
  QElapsedTimer* clock = nullptr;
  std::vector<qint64> arrivals;
  QCoro::Task<PasteResult> pasteText(QString, std::chrono::milliseconds) override {
    arrivals.push_back(clock->nsecsElapsed());
    co_return PasteResult::success();
  }
  QCoro::Task<void> openAccessibilitySettings() override { co_return; }
};

AudioFrame speechFrame(int index) {
  AudioFrame frame(1600);
  for (std::size_t i = 0; i < frame.size(); ++i)
    frame[i] = qint16(6000 * std::sin(0.07 * double(i + std::size_t(index) * 1600)));
  return frame;
}

// The same cleanup request the backend client makes, straight through QtNetwork.
double cleanupRequestNs(QNetworkAccessManager& network, const BackendPeer& peer,
                        const QString& accessToken) {
  QNetworkRequest request(QUrl(peer.url().toString() + QStringLiteral("/functions/v1/process")));
  request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
  request.setRawHeader("apikey", peer.publishableKey().toUtf8());
  request.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
  const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("transcript"), kTranscript},
                                                    {QStringLiteral("audio_seconds"), 0.5},
                                                    {QStringLiteral("deadline_ms"), 3048}})
                              .toJson(QJsonDocument::Compact);
  QElapsedTimer clock;
  clock.start();
  QNetworkReply* reply = network.post(request, body);
  spinUntil([reply] { return reply->isFinished(); });
  const double ns = double(clock.nsecsElapsed());
  reply->readAll();
  reply->deleteLater();
  return ns;
}

// The commit round trip of the speech protocol: the last chunk with commit set, until the
// committed transcript comes back.
double commitRoundTripNs(const SpeechPeer& peer) {
  QWebSocket socket;
  bool started = false;
  bool committed = false;
  QObject::connect(&socket, &QWebSocket::textMessageReceived, [&](const QString& text) {
    if (text.contains(QLatin1String("session_started")))
      started = true;
    if (text.contains(QLatin1String("committed_transcript")))
      committed = true;
  });
  socket.open(peer.url());
  spinUntil([&] { return started; });
  const QByteArray audio = QByteArray(3200 * 2, '\x10').toBase64();
  const QString chunk = QStringLiteral(
      R"({"message_type":"input_audio_chunk","audio_base_64":"%1","commit":%2,"sample_rate":16000})");
  socket.sendTextMessage(chunk.arg(QString::fromLatin1(audio), QStringLiteral("false")));
  QElapsedTimer clock;
  clock.start();
  socket.sendTextMessage(chunk.arg(QString::fromLatin1(QByteArray(320 * 2, '\x10').toBase64()),
                                   QStringLiteral("true")));
  spinUntil([&] { return committed; });
  const double ns = double(clock.nsecsElapsed());
  socket.close();
  return ns;
}

// The in-memory secure store that keeps its item on reading.
class KeptSessionStore : public InMemorySecureStore {
 public:
  using InMemorySecureStore::InMemorySecureStore;
  QCoro::Task<std::optional<QString>> read() override {
    const std::optional<QString> kept = value();
    co_await InMemorySecureStore::read();
    if (kept)
      co_await InMemorySecureStore::write(*kept);
    co_return kept;
  }
};

void audioPathShare() {
  // A second of speech in 100 ms frames: the analyser, the speech client's buffering and
  // one overlay state message (encoded as the channel would) per frame.
  std::vector<AudioFrame> frames;
  for (int i = 0; i < 10; ++i)
    frames.push_back(speechFrame(i));
  SpeechPeer peer;
  peer.listen();
  peer.setDefaultScript(SpeechScript::standard());
  ElevenLabsRealtimeProvider provider(
      [url = peer.url()]() -> QCoro::Task<DictationGrant> { co_return DictationGrant{url}; });
  tavisor::waitFor(provider.start(), 10s);
  SpectrumAnalyzer analyser;
  PillModel pill(PillPhase::listening, QList<double>(11, 0.0));
  const int seconds = 200;
  QElapsedTimer clock;
  clock.start();
  qint64 bytes = 0;
  for (int s = 0; s < seconds; ++s) {
    for (const auto& frame : frames) {
      provider.sendAudio(std::span<const qint16>(frame));
      pill = pill.copyWith({.levels = analyser.addFrame(std::span<const qint16>(frame))});
      bytes += OverlayViewState(OverlayMode::pill, pill).toMap().toCborValue().toCbor().size();
    }
  }
  const double perSecondNs = double(clock.nsecsElapsed()) / seconds;
  std::printf("audio path per second of speech: %.0f us, %.3f %% of one core (%lld state bytes)\n",
              perSecondNs / 1000.0, perSecondNs / 1e9 * 100.0, static_cast<long long>(bytes));
  tavisor::waitFor(provider.close(), 5s);
}

}  // namespace

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QGuiApplication app(argc, argv);

  BackendPeer backendPeer;
  backendPeer.listen();
  SpeechPeer speechPeer;
  speechPeer.listen();
  speechPeer.setDefaultScript(SpeechScript::transcribing(kTranscript));
  backendPeer.setSpeechSocketUrl(speechPeer.url());
  const QString userId = backendPeer.createUser(QStringLiteral("bench@example.com"));
  KeptSessionStore store(QString::fromStdString(backendPeer.createSession(userId).dump()));
  const AppConfig config(backendPeer.url().toString(), backendPeer.publishableKey(), QString(),
                         QStringLiteral("bench"));
  const BackendConnection connection = tavisor::waitFor(connectBackend(config, &store), 10s);
  if (!connection.connected()) {
    std::fprintf(stderr, "could not connect to the backend peer\n");
    return 1;
  }
  auto backend = std::make_shared<SupabaseBackend>(connection.client.get());

  QElapsedTimer clock;
  clock.start();
  auto paste = std::make_shared<TimedPaste>();
  paste->clock = &clock;
  TavisorPastePlatform::setInstance(paste);
  auto platform = std::make_shared<DictationPlatform>();
  auto keys = std::make_shared<FakeHotkeyBackend>();
  FakeOverlayPresenter overlay;
  auto preferences = Preferences::inMemory(
      {{QStringLiteral("settings.interactionSounds"), PreferenceValue(false)}});
  ProviderScope scope({
      preferencesProvider.overrideWithValue(preferences.get()),
      appPlatformProvider.overrideWithValue(std::shared_ptr<AppPlatform>(platform)),
      authServiceProvider.overrideWithValue(connection.authService),
      backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>(backend)),
      hotkeyServiceProvider.overrideWithValue(std::make_shared<HotkeyService>(keys)),
      overlayPresenterProvider.overrideWithValue(&overlay),
      pillTimingProvider.overrideWithValue(PillTiming{1ms, 1ms}),
  });
  auto& controller = scope.notifier(dictationControllerProvider);
  spinUntil([&] { return keys->bound.contains(QStringLiteral("dictate")); });

  QNetworkAccessManager network;
  const QString token =
      QString::fromStdString(backendPeer.createSession(userId)["access_token"].get<std::string>());
  // One dictation, then one floor round, in turn: each p99 then spans the same moments of
  // the machine.
  std::vector<double> client;
  std::vector<double> floor;
  for (int run = 0; run < kRuns + 5; ++run) {
    // This dictation's connection is the next one: until it exists, the last one is the
    // previous dictation's, which holds audio already.
    const int connection = speechPeer.connectionCount();
    keys->press(QStringLiteral("dictate"));
    if (!spinUntil([&] { return controller.escapeHeld() && !controller.starting(); })) {
      std::fprintf(stderr, "dictation %d did not start\n", run);
      return 1;
    }
    for (int i = 0; i < 5; ++i)
      platform->sendFrame(speechFrame(i));
    // The session is up and its audio on the peer before the second press, as it is after a
    // spoken sentence; otherwise the figure would hold the session's start (grant, handshake,
    // session_started), which the second press has to wait for.
    if (!spinUntil([&] {
          return speechPeer.connectionCount() > connection &&
                 !speechPeer.connections()[connection].chunks.isEmpty();
        })) {
      std::fprintf(stderr, "dictation %d sent no audio\n", run);
      return 1;
    }
    const std::size_t before = paste->arrivals.size();
    const qint64 pressed = clock.nsecsElapsed();
    keys->press(QStringLiteral("dictate"));
    if (!spinUntil([&] { return paste->arrivals.size() > before; })) {
      std::fprintf(stderr, "dictation %d was not delivered\n", run);
      return 1;
    }
    if (run >= 5)  // the first few warm the connections up
      client.push_back(double(paste->arrivals.back() - pressed));
    spinUntil([&] { return scope.read(dictationControllerProvider) == DictationStage::idle; });

    const double http = cleanupRequestNs(network, backendPeer, token);
    const double commit = commitRoundTripNs(speechPeer);
    if (run >= 5)
      floor.push_back(http + commit);
  }

  const Figures ours = figuresOf(client);
  const Figures base = figuresOf(floor);
  std::printf("second press to paste request over %d dictations, client and floor in turn:\n",
              kRuns);
  std::printf("  client  median %.2f ms, p99 %.2f ms\n", ours.median / 1e6, ours.p99 / 1e6);
  std::printf("  floor   median %.2f ms, p99 %.2f ms (cleanup request + commit round trip)\n",
              base.median / 1e6, base.p99 / 1e6);
  std::printf("  ratio   median %.2fx, p99 %.2fx\n", ours.median / base.median,
              ours.p99 / base.p99);
  audioPathShare();
  TavisorPastePlatform::setInstance(nullptr);
  return 0;
}
