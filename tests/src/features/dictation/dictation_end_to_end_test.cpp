// One whole dictation in one process through the real clients: the backend client against
// the backend peer, the realtime speech client against the speech peer, the hotkey, paste
// and overlay clients over channels answered by a stand-in host.

#include "features/state/dictation/dictation_controller.h"

#include "dictation_fakes.h"
#include "features/auth/auth_fixture.h"
#include "support/log_capture.h"

#include "core/backend/backend_provider.h"
#include "core/backend/supabase_backend.h"
#include "core/preferences_provider.h"
#include "features/state/device/app_providers.h"
#include "features/state/device/timer_source.h"
#include "platform/hotkey/hotkey_service.h"
#include "platform/overlay/native_overlay_presenter.h"
#include "platform/tray/tray_status_provider.h"

#include <channels/event_channel.h>
#include <channels/messenger.h>
#include <channels/method_channel.h>
#include <peers/backend/backend_peer.h>
#include <peers/speech/speech_peer.h>
#include <preferences/preferences.h>
#include <tavisor_hotkey/tavisor_hotkey.h>
#include <tavisor_paste/tavisor_paste.h>

#include <async/wait.h>

#include <QCborMap>
#include <QtTest>

#include <chrono>
#include <memory>

using namespace tavisor;
using namespace tavisor::testing;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;

namespace {

// The host's side of the hotkey, paste and overlay channels.
struct StandInHost {
  // Records what the clients ask for and answers with success, so a test reads the outcome from
  // bound, pasted and pill. The handlers capture this, so the object must stay at one address for
  // as long as its channels live.
  explicit StandInHost(BinaryMessenger* side)
      : hotkey(side, QStringLiteral("io.pemro.tavisor/hotkey")),
        hotkeyEvents(side, QStringLiteral("io.pemro.tavisor/hotkey/events")),
        paste(side, QStringLiteral("io.pemro.tavisor/paste")),
        overlay(side, QStringLiteral("io.pemro.tavisor/overlay")) {
    // Keeps bound equal to the ids registered at the moment. Other methods are answered with
    // success and leave no trace.
    hotkey.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      const QString id = call.text(QStringLiteral("id")).value_or(QString());
      if (call.method == QLatin1String("register"))
        bound.insert(id);
      else if (call.method == QLatin1String("unregister"))
        bound.remove(id);
      return MethodResponse::success();
    });
    // The sink exists only while a client listens to the stream. Cancelling puts an inactive one
    // in its place.
    hotkeyEvents.setStreamHandler([this](const QCborValue&, EventSink s) { sink = s; },
                                  [this](const QCborValue&) { sink = EventSink(); });
    paste.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      pasted << call.text(QStringLiteral("text")).value_or(QString());
      return MethodResponse::success();
    });
    overlay.setMethodCallHandler([this](MethodCall call) -> MethodResponse {
      if (call.method == QLatin1String("state")) {
        const auto state = OverlayViewState::tryFromMap(call.arguments);
        const QString phase = state ? pillPhaseName(state->pill().phase()) : QStringLiteral("?");
        // A new state arrives for each change of the levels, so only a change of phase is noted:
        // listening, listening, processing becomes two entries. A state that cannot be decoded is
        // noted as "?" and so fails the comparison.
        if (pill.isEmpty() || pill.last() != phase)
          pill << phase;
      } else if (call.method == QLatin1String("hide")) {
        pill << QStringLiteral("hidden");
      }
      return MethodResponse::success(QCborMap());
    });
  }

  // Plays a key press on the host's side. It needs an active sink, which listen() waits for before
  // the first tap.
  void tap(const QString& id) {
    QCborMap event;
    event.insert(QStringLiteral("id"), id);
    sink.success(event);
  }

  MethodChannel hotkey;
  EventChannel hotkeyEvents;
  MethodChannel paste;
  MethodChannel overlay;
  EventSink sink;
  QSet<QString> bound;
  QStringList pasted;
  QStringList pill;
};

}  // namespace

class DictationEndToEndTest : public QObject {
  Q_OBJECT

 private slots:
  // The hotkey plug-in's client is made once per process, over the messenger it finds
  // first: one host for every test.
  void initTestCase() {
    // The two ends of one connection: the host answers on second(), and the clients under test are
    // given first().
    messengers_ = std::make_unique<MessengerPair>();
    host_ = std::make_unique<StandInHost>(messengers_->second());
    TavisorHotkey::setDefaultMessenger(messengers_->first());
  }

  void init() {
    backendPeer_ = std::make_unique<BackendPeer>();
    QVERIFY(backendPeer_->listen());
    backendPeer_->setClock(clock_.function());
    speechPeer_ = std::make_unique<SpeechPeer>();
    QVERIFY(speechPeer_->listen());
    speechPeer_->setDefaultScript(
        SpeechScript::transcribing(QStringLiteral("hello from the peer")));
    // No speech client is overridden in makeScope. The controller gets to the speech peer through
    // the address that the backend peer hands out.
    backendPeer_->setSpeechSocketUrl(speechPeer_->url());

    const QString id = backendPeer_->createUser(QStringLiteral("sam@example.com"));
    store_ = std::make_unique<SessionTestStore>(
        QString::fromStdString(backendPeer_->createSession(id).dump()));
    // Requests may wait as long as a test needs: the deadline under test is the
    // controller's, not the transport's.
    SupabaseOptions options = tuningFor(clock_);
    options.requestTimeout = 60s;
    connection_ =
        tavisor::waitFor(connectBackend(configFor(*backendPeer_), store_.get(), options), 5000ms);
    // Must hold before the next line, which takes a plain pointer to the connection's client.
    QVERIFY(connection_.connected());
    backend_ = std::make_shared<SupabaseBackend>(connection_.client.get());

    // The host lives through all the tests, so what the previous one recorded is cleared here.
    host_->bound.clear();
    host_->pasted.clear();
    host_->pill.clear();
    TavisorPastePlatform::setInstance(
        std::make_shared<MethodChannelTavisorPaste>(messengers_->first()));
    presenter_ = std::make_unique<NativeOverlayPresenter>(messengers_->first());
    platform_ = std::make_shared<DictationPlatform>();
    preferences_ = Preferences::inMemory();
    timeline_ = std::make_shared<FakeTimeline>();
    tray_.clear();
  }

  // Tears down from the user to the used. The scope goes first because its overrides hold plain
  // pointers to the presenter and the preferences. The backend goes before the connection whose
  // client it points to, and the connection before the store it was given. The peers go last.
  void cleanup() {
    scope_.reset();
    presenter_.reset();
    TavisorPastePlatform::setInstance(nullptr);
    backend_.reset();
    connection_ = {};
    store_.reset();
    speechPeer_.reset();
    backendPeer_.reset();
  }

  void tapFramesTapPastesTheCleanedText() {
    // As the service sends it: the language comes only with the timestamped twin, a moment
    // after the plain segment.
    speechPeer_->setDefaultScript(
        SpeechScript::transcribing(QStringLiteral("hello from the peer")).twinAfter(150));
    // Real time, because the speech peer delays the twin by a real 150 ms.
    makeScope(false);
    backendPeer_->setFunctionReply(QStringLiteral("process"), 200,
                                   Json{{"text", "Hello from the peer."}});
    listen();
    // Ten frames of 1600 samples are 16000 samples, the 1.0 second expected in audio_seconds.
    for (int i = 0; i < 10; ++i)
      platform_->sendFrame(AudioFrame(1600, qint16(i % 2 ? 4000 : -4000)));
    // Waits until audio has arrived at the peer, so the second tap ends a session that is
    // connected. The count is tested first, since last() needs a connection.
    QTRY_VERIFY(speechPeer_->connectionCount() == 1 && !speechPeer_->last().chunks.isEmpty());
    host_->tap(QStringLiteral("dictate"));

    QTRY_COMPARE(host_->pasted, QStringList{QStringLiteral("Hello from the peer.")});
    // value(2) gives an empty string while the list is shorter, so the wait can run before the
    // third status exists.
    QTRY_COMPARE(tray_.value(2), QStringLiteral("Idle"));
    QCOMPARE(tray_, (QStringList{QStringLiteral("Listening\u2026"),
                                 QStringLiteral("Processing\u2026"), QStringLiteral("Idle")}));
    // The pill hides a moment after the done face.
    QTRY_COMPARE(host_->pill,
                 (QStringList{QStringLiteral("listening"), QStringLiteral("processing"),
                              QStringLiteral("done"), QStringLiteral("hidden")}));
    QVERIFY(!host_->bound.contains(QStringLiteral("cancel")));
    QVERIFY(speechPeer_->last().violations.isEmpty());
    QVERIFY(speechPeer_->last().committed);

    const auto requests = backendPeer_->journalFor(QStringLiteral("/functions/v1/process"));
    // Points into the local list requests, which therefore has to outlive it. The loop passes over
    // requests of other methods on the same path.
    const PeerRequest* post = nullptr;
    for (const auto& request : requests) {
      if (request.method == "POST")
        post = &request;
    }
    QVERIFY(post);
    const Json body = post->json();
    QCOMPARE(QString::fromStdString(body["transcript"].get<std::string>()),
             QStringLiteral("hello from the peer"));
    QCOMPARE(body["audio_seconds"].get<double>(), 1.0);
    // Four words get 3048 ms here and two words get 3024 ms in the controller's own tests, which
    // fits 3000 ms plus 12 ms a word.
    QCOMPARE(body["deadline_ms"].get<qint64>(), 3048);
    QVERIFY(!body.contains("target_language"));
    // The default value turns a missing key into a failed comparison. "en" comes only with the
    // late twin, so it also shows that the transcript was not closed before the twin was in.
    QCOMPARE(body.value("detected_language", Json()), "en");
    // One token request serves the whole dictation.
    QCOMPARE(backendPeer_->journalFor(QStringLiteral("/functions/v1/token")).size(), 1);
  }

  void aSlowCleanupDeliversTheRawTranscriptAtItsDeadline() {
    // Fake time: the controller's deadline can pass only through advance(), however slowly the
    // real clients and sockets run.
    makeScope(true);
    backendPeer_->setDelay(QStringLiteral("/functions/v1/process"), 60s);
    listen();
    for (int i = 0; i < 5; ++i)
      platform_->sendFrame(AudioFrame(1600, qint16(3000)));
    QTRY_VERIFY(speechPeer_->connectionCount() == 1 && !speechPeer_->last().chunks.isEmpty());
    host_->tap(QStringLiteral("dictate"));
    // Tells whether the cleanup request has reached the peer. The clock may move only after that,
    // or part of the 3048 ms would pass before the deadline is being counted.
    auto posted = [this] {
      for (const auto& r : backendPeer_->journalFor(QStringLiteral("/functions/v1/process"))) {
        if (r.method == "POST")
          return true;
      }
      return false;
    };
    QTRY_VERIFY(posted());
    timeline_->advance(3047ms);
    // Real time for a paste sent too early to cross the channel and be recorded by the host.
    QTest::qWait(20);
    QVERIFY(host_->pasted.isEmpty());
    timeline_->advance(1ms);
    QTRY_COMPARE(host_->pasted, QStringList{QStringLiteral("hello from the peer")});
  }

 private:
  // Builds the controller's surroundings from real clients, with fakes for the platform and, if
  // asked for, time. It runs after init(), whose objects it passes on, some as plain pointers.
  void makeScope(bool fakeTime) {
    std::vector<Override> overrides{
        preferencesProvider.overrideWithValue(preferences_.get()),
        appPlatformProvider.overrideWithValue(std::shared_ptr<AppPlatform>(platform_)),
        authServiceProvider.overrideWithValue(connection_.authService),
        backendProvider.overrideWithValue(std::shared_ptr<TavisorBackend>(backend_)),
        hotkeyServiceProvider.overrideWithValue(std::make_shared<HotkeyService>(
            std::make_shared<TapHotkeyBackend>(TavisorHotkey::instance()))),
        overlayPresenterProvider.overrideWithValue(presenter_.get()),
        trayStatusProvider.overrideWithValue([this](const QString& status) { tray_ << status; }),
        // Short done and message faces: this test waits for them in real time.
        pillTimingProvider.overrideWithValue(PillTiming{20ms, 20ms}),
    };
    // Timers and clock are replaced together and follow one timeline, so the time read and the
    // timers that fire cannot drift apart. The lambda holds its own shared pointer to it.
    if (fakeTime) {
      overrides.push_back(timerSourceProvider.overrideWithValue(timeline_));
      overrides.push_back(clockProvider.overrideWithValue([tl = timeline_] { return tl->now(); }));
    }
    scope_ = std::make_unique<ProviderScope>(std::move(overrides));
  }

  // Needs makeScope() first. Returns when Escape is bound and the start is over, so that the next
  // tap finishes the dictation and does not interrupt its start.
  void listen() {
    auto& controller = scope_->notifier(dictationControllerProvider);
    // A bound shortcut is not enough: until the client listens to the event stream, a tap has
    // nowhere to go.
    QTRY_VERIFY(host_->bound.contains(QStringLiteral("dictate")) && host_->sink.isActive());
    host_->tap(QStringLiteral("dictate"));
    QTRY_VERIFY(controller.escapeHeld() && !controller.starting());
    QVERIFY(host_->bound.contains(QStringLiteral("cancel")));
  }

  // Declared before the peer, which is given a function made from it, so it is destroyed after the
  // peer.
  ManualClock clock_;
  std::unique_ptr<BackendPeer> backendPeer_;
  std::unique_ptr<SpeechPeer> speechPeer_;
  std::unique_ptr<SessionTestStore> store_;
  BackendConnection connection_;
  std::shared_ptr<SupabaseBackend> backend_;
  // Made once in initTestCase and kept to the end of the run, unlike the members that init() makes
  // anew. It is declared before host_, whose channels use it, and so is destroyed after it.
  std::unique_ptr<MessengerPair> messengers_;
  std::unique_ptr<StandInHost> host_;
  std::unique_ptr<NativeOverlayPresenter> presenter_;
  std::shared_ptr<DictationPlatform> platform_;
  std::unique_ptr<Preferences> preferences_;
  std::shared_ptr<FakeTimeline> timeline_;
  std::unique_ptr<ProviderScope> scope_;
  // The statuses in the order they were set, added to by the tray override in makeScope.
  QStringList tray_;
};

// The test object is built once for the run, so its members carry over from one test to the next
// unless init() or cleanup() resets them.
QTEST_MAIN(DictationEndToEndTest)
#include "dictation_end_to_end_test.moc"
