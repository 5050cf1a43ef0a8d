#pragma once

#include "core/backend/tavisor_backend.h"
#include "core/dictation/overlay_presenter.h"
#include "features/settings/fake_app_platform.h"
#include "features/state/device/timer_source.h"
#include "platform/hotkey/hotkey_backend.h"
#include "support/scripted_backend.h"

#include <async/completer.h>
#include <async/stream.h>
#include <tavisor_paste/tavisor_paste.h>

#include <qcoro/qcorotask.h>
#include <QStringList>

#include <QDateTime>
#include <QHash>
#include <QRandomGenerator>
#include <QSet>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tavisor::testing {

// Where the fakes' answers wait. An open gate answers on the next turn of the loop; a held
// one parks every answer of its kind until the test lets it through, in any order.
class Gates {
 public:
  struct Parked {
    QString kind;
    Completer<void> completer;
  };

  void hold(const QString& kind) { held_.insert(kind); }
  void open(const QString& kind) {
    held_.remove(kind);
    releaseAll(kind);
  }
  bool isHeld(const QString& kind) const { return held_.contains(kind); }

  QCoro::Task<void> pass(QString kind) {
    if (!held_.contains(kind)) {
      co_await nextTurn();
      co_return;
    }
    Completer<void> completer;
    parked_.push_back({kind, completer});
    co_await completer.future();
  }

  int parkedCount(const QString& kind = {}) const {
    return int(std::count_if(parked_.begin(), parked_.end(),
                             [&](const Parked& p) { return kind.isEmpty() || p.kind == kind; }));
  }
  // Lets one parked answer through: the oldest of its kind, or the one at `index`.
  bool release(const QString& kind) {
    for (auto it = parked_.begin(); it != parked_.end(); ++it) {
      if (it->kind == kind) {
        auto completer = it->completer;
        parked_.erase(it);
        completer.complete();
        return true;
      }
    }
    return false;
  }
  void releaseAt(int index) {
    auto completer = parked_.at(std::size_t(index)).completer;
    parked_.erase(parked_.begin() + index);
    completer.complete();
  }
  void releaseAll(const QString& kind = {}) {
    while (kind.isEmpty() ? !parked_.empty() : parkedCount(kind) > 0) {
      if (kind.isEmpty())
        releaseAt(0);
      else
        release(kind);
    }
  }

  static QCoro::Task<void> nextTurn() {
    QTimer timer;
    timer.setSingleShot(true);
    timer.start(std::chrono::milliseconds(0));
    co_await timer;
  }

 private:
  QSet<QString> held_;
  std::vector<Parked> parked_;
};

// A timeline of its own: time moves only when the test moves it, and the timers due on
// the way fire in order. Also the clock of the scope.
class FakeTimeline : public TimerSource {
 public:
  explicit FakeTimeline(QDateTime start = QDateTime(QDate(2026, 3, 2), QTime(9, 0)))
      : now_(std::move(start)) {}

  QDateTime now() const { return now_; }

  Subscription after(std::chrono::milliseconds delay, std::function<void()> fire) override {
    return add(delay, std::move(fire), std::chrono::milliseconds(0));
  }
  Subscription every(std::chrono::milliseconds period, std::function<void()> fire) override {
    return add(period, std::move(fire), period);
  }

  // Moves time on by `span`, firing what falls due on the way, earliest first.
  void advance(std::chrono::milliseconds span) {
    const QDateTime end = now_.addMSecs(span.count());
    for (;;) {
      auto next =
          std::min_element(timers_.begin(), timers_.end(), [](const auto& a, const auto& b) {
            return a.second.due < b.second.due ||
                   (a.second.due == b.second.due && a.first < b.first);
          });
      if (next == timers_.end() || next->second.due > end)
        break;
      now_ = std::max(now_, next->second.due);
      fire(next->first);
    }
    now_ = end;
  }

  // Fires the pending timer at `index` (in order of creation) at once, as if its time had
  // come: the random walk fires them out of order.
  void fireAt(int index) {
    auto it = timers_.begin();
    std::advance(it, index);
    now_ = std::max(now_, it->second.due);
    fire(it->first);
  }

  int activeCount() const { return int(timers_.size()); }
  // The delays of the timers now pending, in order of creation.
  QList<qint64> pendingDelays() const {
    QList<qint64> out;
    for (const auto& [id, timer] : timers_)
      out << timer.delay.count();
    return out;
  }

 private:
  struct Timer {
    QDateTime due;
    std::chrono::milliseconds delay;
    std::chrono::milliseconds period;
    std::function<void()> fire;
  };

  Subscription add(std::chrono::milliseconds delay, std::function<void()> fire,
                   std::chrono::milliseconds period) {
    const quint64 id = ++nextId_;
    timers_[id] = Timer{now_.addMSecs(delay.count()), delay, period, std::move(fire)};
    std::weak_ptr<char> life = life_;
    return Subscription([this, life, id] {
      if (!life.expired())
        timers_.erase(id);
    });
  }

  void fire(quint64 id) {
    auto it = timers_.find(id);
    auto callback = it->second.fire;
    if (it->second.period.count() > 0)
      it->second.due = now_.addMSecs(it->second.period.count());
    else
      timers_.erase(it);
    callback();
  }

  QDateTime now_;
  quint64 nextId_ = 0;
  std::map<quint64, Timer> timers_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

// A host for a dictation: permissions, the front application, the microphone and the
// window focus, each answered on a later turn of the loop.
class DictationPlatform : public FakeAppPlatform {
 public:
  explicit DictationPlatform(std::shared_ptr<Gates> gates = std::make_shared<Gates>())
      : gates_(std::move(gates)) {
    frames_.setOnListen([this] {
      ++microphoneListeners;
      ++captureStarts;
    });
    frames_.setOnCancel([this] { microphoneListeners = 0; });
  }

  MicrophoneAccess microphone = MicrophoneAccess::granted;
  bool failPermissions = false;
  std::optional<QString> frontApp = QStringLiteral("com.apple.TextEdit");
  std::optional<QString> frontName = QStringLiteral("TextEdit");
  std::optional<QString> selection;
  bool windowFocused = false;
  bool failWindowFocused = false;

  // The microphone: how many listen now, how often capture started, the device asked for.
  int microphoneListeners = 0;
  int captureStarts = 0;
  std::optional<QString> lastDevice;

  QCoro::Task<PlatformPermissions> permissions() override {
    calls << QStringLiteral("permissions");
    // What is answered is decided now: the fake may be gone when the answer goes out.
    const bool fails = failPermissions;
    const PlatformPermissions answer{true, microphone};
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("permissions"));
    if (fails)
      throw HostRefused(QStringLiteral("permissions refused"));
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> frontmostAppId() override {
    calls << QStringLiteral("frontmostAppId");
    const auto answer = frontApp;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("frontmostAppId"));
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> frontmostAppName() override {
    calls << QStringLiteral("frontmostAppName");
    const auto answer = frontName;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("frontmostAppName"));
    co_return answer;
  }
  QCoro::Task<std::optional<QString>> selectedText() override {
    calls << QStringLiteral("selectedText");
    const auto answer = selection;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("selectedText"));
    co_return answer;
  }
  Stream<AudioFrame> microphoneFrames(std::optional<QString> deviceId) override {
    lastDevice = deviceId;
    return frames_.stream();
  }
  QCoro::Task<bool> ownWindowFocused() override {
    calls << QStringLiteral("ownWindowFocused");
    const bool fails = failWindowFocused;
    const bool answer = windowFocused;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("ownWindowFocused"));
    if (fails)
      throw HostRefused(QStringLiteral("no window"));
    co_return answer;
  }

  void sendFrame(const AudioFrame& frame) { frames_.add(frame); }
  void failMicrophone() {
    frames_.addError(std::make_exception_ptr(HostRefused(QStringLiteral("device gone"))));
  }

 private:
  std::shared_ptr<Gates> gates_;
  StreamController<AudioFrame> frames_;
};

// The host's paste plug-in: records what it was asked to paste.
class FakePastePlatform : public TavisorPastePlatform {
 public:
  QStringList pasted;
  std::chrono::milliseconds restoreAfter{0};
  std::optional<PasteFailure> failure;
  bool throws = false;

  QCoro::Task<PasteResult> pasteText(QString text, std::chrono::milliseconds restore) override {
    pasted << text;
    restoreAfter = restore;
    if (throws)
      throw HostRefused(QStringLiteral("paste refused"));
    co_return failure ? PasteResult(*failure) : PasteResult::success();
  }
  QCoro::Task<void> openAccessibilitySettings() override { co_return; }
};

// The host's keyboard tap: what is bound now, every call in order, and presses on demand.
class FakeHotkeyBackend : public HotkeyBackend {
 public:
  explicit FakeHotkeyBackend(std::shared_ptr<Gates> gates = std::make_shared<Gates>())
      : gates_(std::move(gates)) {}

  QStringList calls;
  QHash<QString, ShortcutBinding> bound;
  // What a registration of the id answers; registered when not listed.
  QHash<QString, HotkeyStatus> answers;

  QCoro::Task<HotkeyStatus> registerBinding(QString id, ShortcutBinding binding) override {
    calls << QStringLiteral("register ") + id;
    const HotkeyStatus status = answers.value(id, HotkeyStatus::registered);
    if (status == HotkeyStatus::registered)
      bound.insert(id, binding);
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("register"));
    co_return status;
  }
  QCoro::Task<void> unregister(QString id) override {
    calls << QStringLiteral("unregister ") + id;
    bound.remove(id);
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("unregister"));
  }
  Stream<HotkeyEvent> events() override { return events_.stream(); }

  void press(const QString& id, bool released = false) { events_.add(HotkeyEvent{id, released}); }

 private:
  std::shared_ptr<Gates> gates_;
  StreamController<HotkeyEvent> events_;
};

// The overlay: whether the pill is up (as the host sees it, in the order of the calls),
// every state sent, and actions on demand.
class FakeOverlayPresenter : public OverlayPresenter {
 public:
  explicit FakeOverlayPresenter(std::shared_ptr<Gates> gates = std::make_shared<Gates>())
      : gates_(std::move(gates)) {}

  bool visible = false;
  bool failShow = false;
  QList<OverlayViewState> states;
  QList<PillPhase> phases;  // each phase once, as it first appears after another

  QCoro::Task<void> show(OverlayViewState view) override {
    update(view);
    visible = true;
    ++shows;
    const bool fails = failShow;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("show"));
    if (fails)
      throw HostRefused(QStringLiteral("no panel"));
  }
  void update(const OverlayViewState& view) override {
    states << view;
    if (phases.isEmpty() || phases.last() != view.pill().phase())
      phases << view.pill().phase();
  }
  QCoro::Task<void> hide() override {
    visible = false;
    ++hides;
    co_await std::shared_ptr<Gates>(gates_)->pass(QStringLiteral("hide"));
  }
  Stream<OverlayAction> actions() const override { return actions_.stream(); }

  void act(OverlayAction action) { actions_.add(action); }
  const PillModel& pill() const { return states.last().pill(); }

  int shows = 0;
  int hides = 0;

 private:
  std::shared_ptr<Gates> gates_;
  StreamController<OverlayAction> actions_;
};

// What one speech session answers.
struct SpeechOutcome {
  std::optional<AsrFailure> startFailure;
  std::optional<AsrFailure> finishFailure;
  QString transcript = QStringLiteral("hello world");
  std::optional<QString> language = QStringLiteral("en");
};

// Speech sessions made by the controller: each takes the next queued outcome (or the
// default) and is counted while open.
class FakeSpeech {
 public:
  explicit FakeSpeech(std::shared_ptr<Gates> gates = std::make_shared<Gates>())
      : gates_(std::move(gates)) {}

  class Provider : public AsrProvider {
   public:
    Provider(FakeSpeech* owner, SpeechOutcome outcome)
        : owner_(owner), life_(owner->life_), outcome_(std::move(outcome)) {}

    QCoro::Task<void> start() override {
      started = true;
      auto gates = owner_->gates_;
      std::weak_ptr<char> life = life_;
      const std::optional<AsrFailure> failure = outcome_.startFailure;
      co_await gates->pass(QStringLiteral("speechStart"));
      if (failure)
        throw AsrException(*failure, QStringLiteral("scripted"));
      if (!life.expired())
        ready = true;
    }
    void sendAudio(std::span<const qint16> frame) override {
      samples += qint64(frame.size());
      if (closed)
        ++audioAfterClose;
    }
    QCoro::Task<FinalTranscript> finish() override {
      finished = true;
      auto gates = owner_->gates_;
      const SpeechOutcome outcome = outcome_;
      co_await gates->pass(QStringLiteral("speechFinish"));
      if (outcome.finishFailure)
        throw AsrException(*outcome.finishFailure, QStringLiteral("scripted"));
      co_return FinalTranscript{outcome.transcript, outcome.language};
    }
    QCoro::Task<void> close() override {
      closed = true;
      co_return;
    }

    bool isOpen() const { return started && !closed; }

    bool started = false;
    bool ready = false;
    bool finished = false;
    bool closed = false;
    qint64 samples = 0;
    int audioAfterClose = 0;

   private:
    FakeSpeech* owner_;
    std::weak_ptr<char> life_;
    SpeechOutcome outcome_;
  };

  // The factory to put into the scope.
  std::function<std::shared_ptr<AsrProvider>(GrantSource)> factory() {
    return [this](GrantSource grants) -> std::shared_ptr<AsrProvider> {
      this->grants = std::move(grants);
      SpeechOutcome outcome = next;
      if (!queued.isEmpty())
        outcome = queued.takeFirst();
      auto provider = std::make_shared<Provider>(this, outcome);
      made.push_back(provider);
      return provider;
    };
  }

  int openCount() const {
    return int(std::count_if(made.begin(), made.end(), [](const auto& p) { return p->isOpen(); }));
  }
  Provider& last() const { return *made.back(); }

  SpeechOutcome next;
  QList<SpeechOutcome> queued;
  std::vector<std::shared_ptr<Provider>> made;
  GrantSource grants;

 private:
  std::shared_ptr<Gates> gates_;
  std::shared_ptr<char> life_ = std::make_shared<char>();
};

// The backend as far as a dictation reaches it: warm-up, grant, cleanup, the account's
// settings and activity.
class FakeDictationBackend : public ScriptedBackend {
 public:
  explicit FakeDictationBackend(std::shared_ptr<Gates> gates = std::make_shared<Gates>())
      : gates_(std::move(gates)) {}

  int warmUps = 0;
  int activityFetches = 0;
  QList<CleanupRequest> requests;
  // The cleaned text is the transcript with this in front; a failure throws instead.
  QString prefix = QStringLiteral("Clean: ");
  bool failProcess = false;
  // Called with each request as it arrives.
  std::function<void(const CleanupRequest&)> onProcess;
  AccountSettings settings;
  QList<nlohmann::ordered_json> settingsUpdates;

  QCoro::Task<void> warmUp() override {
    ++warmUps;
    co_return;
  }
  QCoro::Task<DictationGrant> fetchDictationGrant() override {
    co_return DictationGrant{QUrl(QStringLiteral("ws://127.0.0.1:9/speech"))};
  }
  QCoro::Task<QString> process(CleanupRequest request) override {
    requests << request;
    if (onProcess)
      onProcess(request);
    auto gates = gates_;
    const bool fails = failProcess;
    const QString cleaned = prefix + request.transcript;
    co_await gates->pass(QStringLiteral("process"));
    if (fails)
      throw SocketException(QStringLiteral("connection refused"));
    co_return cleaned;
  }
  QCoro::Task<QList<DayActivity>> fetchActivity(std::chrono::seconds) override {
    ++activityFetches;
    co_return {};
  }
  QCoro::Task<AccountSettings> fetchAccountSettings() override { co_return settings; }
  QCoro::Task<void> updateAccountSettings(nlohmann::ordered_json columns) override {
    settingsUpdates << columns;
    co_return;
  }

 private:
  std::shared_ptr<Gates> gates_;
};

}  // namespace tavisor::testing
